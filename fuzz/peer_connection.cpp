// A peer's bytes into a direct connection, through its real entry points:
// the framer of an accepted connection, its handshake with the checks
// against an announced peer, and behind it the client's handler of peer
// messages with every event assigned. The connection's socket is one end
// of a socket pair, so that its replies really leave; the first input byte
// cuts the rest into the pieces the socket hands over. fuzz/peer_listener.cpp
// comes in through the listener itself.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ListeningClient.h"
#include "RunPending.h"
#include "client/ICQClient.h"
#include "net/MySocket.h"
#include "platform/Dispatcher.h"

namespace {

constexpr std::uint32_t kOwnUIN = 1001;
constexpr std::uint32_t kPeerUIN = 5555;
constexpr std::uint32_t kCookie = 0x1A2B3C4D;

icq::TICQClient& Client() { return fuzzing::ListeningClient(kOwnUIN); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  icq::TICQClient& client = Client();
  direct::TicqDCM* manager = client.DirectManager();
  if (manager == nullptr) return 0;
  manager->AddOrUpdatePeer(kPeerUIN, kCookie, 0x0100007F, 0x0100007F, 4321);

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  auto socket = std::make_unique<net::TMySocket>();
  net::TMySocket* raw = socket.get();
  raw->Attach(pair[0]);
  manager->AcceptConnection(std::move(socket));
  direct::TicqBaseDC* connection = manager->LastAccepted;
  // A socket pair has no IPv4 address at its other end; this one stands
  // for a peer on loopback, where the peer was announced.
  connection->SourceAddress = htonl(INADDR_LOOPBACK);
  // The worker reports the adopted connection before anything may be sent.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!raw->IsConnected() && std::chrono::steady_clock::now() < until) {
    fuzzing::RunPending();
  }

  const std::size_t piece = 1 + data[0] % 64;
  for (std::size_t at = 1; at < size && connection != nullptr && !connection->Detached();
       at += piece) {
    const std::size_t length = size - at < piece ? size - at : piece;
    connection->SocketData(data + at, static_cast<std::uint32_t>(length));
  }
  if (connection != nullptr && !connection->Detached()) manager->CloseConnection(connection);
  ::close(pair[1]);
  fuzzing::RunPending();
  return 0;
}
