// A stranger's bytes to the client's listening port for direct connections,
// the whole way in: a real TCP connection from 127.0.0.1 to the manager's
// listener, accepted by its thread and handed to the manager on the main
// thread, the socket's worker reading what arrives, the handshake checked
// against an announced peer (UIN 5555, cookie 0x1A2B3C4D, port 4321,
// 127.0.0.1 both ways), and behind it the client's handler of peer
// messages with every event assigned.
//
// Input: a byte whose low six bits cut the rest into the pieces that are
// sent one by one, then the bytes as they go on the wire (a 16-bit
// little-endian length before each body). After the last piece the
// connection is half-closed; the input ends when the manager has closed
// the connection in turn, which it must do within a few seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ListeningClient.h"
#include "RunPending.h"
#include "client/ICQClient.h"
#include "platform/Dispatcher.h"

namespace {

constexpr std::uint32_t kOwnUIN = 1001;
constexpr std::uint32_t kPeerUIN = 5555;
constexpr std::uint32_t kCookie = 0x1A2B3C4D;
constexpr std::uint16_t kPeerPort = 4321;
constexpr std::chrono::milliseconds kDeadline{4000};

icq::TICQClient& Client() { return fuzzing::ListeningClient(kOwnUIN); }

// A connection to the listener from 127.0.0.1; -1 when none can be made.
int ConnectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Each piece leaves as a segment of its own.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

bool Holds(const direct::TicqDCM& manager, const direct::TicqBaseDC* connection) {
  return std::any_of(manager.Connections.begin(), manager.Connections.end(),
                     [connection](const auto& held) { return held.get() == connection; });
}

[[noreturn]] void Stuck(const char* what) {
  std::fprintf(stderr, "peer_listener: %s\n", what);
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  icq::TICQClient& client = Client();
  direct::TicqDCM* manager = client.DirectManager();
  if (manager == nullptr || manager->ListenPort == 0) return 0;
  // Announced afresh: a connection of the peer left from before closes.
  manager->AddOrUpdatePeer(kPeerUIN, kCookie, htonl(INADDR_LOOPBACK), htonl(INADDR_LOOPBACK),
                           kPeerPort);
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  manager->LastAccepted = nullptr;

  const int fd = ConnectTo(manager->ListenPort);
  if (fd < 0) return 0;
  if (!dispatcher.runUntil([&] { return manager->LastAccepted != nullptr; }, kDeadline)) {
    Stuck("the listener never handed the connection over");
  }
  const direct::TicqBaseDC* const connection = manager->LastAccepted;

  const std::size_t piece = 1 + data[0] % 64;
  for (std::size_t at = 1; at < size; at += piece) {
    const std::size_t length = std::min(piece, size - at);
    // The manager may have closed the connection already; the rest is
    // refused by the kernel, which is as good as read.
    if (::send(fd, data + at, length, MSG_NOSIGNAL) < 0) break;
    fuzzing::RunPending();
  }
  ::shutdown(fd, SHUT_WR);
  if (!dispatcher.runUntil([&] { return !Holds(*manager, connection); }, kDeadline)) {
    Stuck("the connection outlived its peer's end");
  }
  ::close(fd);
  fuzzing::RunPending();
  return 0;
}
