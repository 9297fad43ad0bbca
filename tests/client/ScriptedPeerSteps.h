// Another ICQ client connecting to ours, step by step: its init, its init
// acknowledgement, its second init, a message; at one chosen step it does a
// fault instead of sending that packet.
//
// Runs on a thread of the test's own, like every TestPeer call.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "FaultSteps.h"
#include "support/PeerAnnouncement.h"
#include "support/TestPeer.h"

namespace faults {

enum class PeerStep {
  Init,     // the peer's init (0xFF)
  InitAck,  // its acknowledgement of our init (0x01)
  Init2,    // its second init (0x03)
  Message,  // a plain message after the handshake
  None,     // all of it, and the acknowledgement of the message
};

inline constexpr std::uint32_t kClientUIN = 1001;
inline constexpr std::uint32_t kPeerUIN = 5555;
inline constexpr std::uint32_t kPeerCookie = 0x1A2B3C4D;
inline constexpr std::uint16_t kPeerPort = 4321;
inline constexpr std::chrono::milliseconds kPeerDeadline{10'000};
inline constexpr const char* kPeerText = "hello directly";

// The init of a peer that the server announced with kPeerCookie: its own
// cookie goes into the init little-endian.
inline testsupport::Init GoodInit() {
  return testsupport::AnnouncedPeerInit(kClientUIN, kPeerUIN, kPeerPort, kPeerCookie);
}

// A peer connected to 127.0.0.1:port; with `abortive`, its close is a
// reset. Null when the connection cannot be made.
inline std::unique_ptr<testsupport::TestPeer> ConnectPeer(std::uint16_t port, bool abortive) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  if (abortive) {
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  return std::make_unique<testsupport::TestPeer>(fd);
}

inline std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> frame(body.size() + 2);
  frame[0] = static_cast<std::uint8_t>(body.size() & 0xFF);
  frame[1] = static_cast<std::uint8_t>(body.size() >> 8);
  std::copy(body.begin(), body.end(), frame.begin() + 2);
  return frame;
}

// Plays the peer up to `at`, where it does `fault` in place of that packet.
// A stalled peer keeps its connection open.
inline void PlayPeer(testsupport::TestPeer& peer, PeerStep at, Fault fault) {
  auto send = [&](PeerStep step, const std::vector<std::uint8_t>& body) {
    const std::vector<std::uint8_t> frame = Frame(body);
    if (step != at) {
      EXPECT_TRUE(peer.SendRaw(frame)) << peer.LastError();
      return true;
    }
    switch (fault) {
      case Fault::Fin:
      case Fault::Rst:
        peer.Close();
        break;
      case Fault::Stall:
        break;
      case Fault::CutHeader:
        peer.SendRaw({frame.front()});  // one byte of the length
        peer.Close();
        break;
      case Fault::CutShort:
        peer.SendRaw(std::vector<std::uint8_t>(frame.begin(), frame.end() - 1));
        peer.Close();
        break;
    }
    return false;
  };

  if (!send(PeerStep::Init, testsupport::InitBody(GoodInit()))) return;
  EXPECT_EQ(peer.ReceiveFrame(kPeerDeadline), testsupport::InitAckBody()) << peer.LastError();
  const auto ours = peer.ReceiveFrame(kPeerDeadline);
  EXPECT_TRUE(ours && testsupport::ParseInit(*ours)) << "the client's init; " << peer.LastError();
  if (!send(PeerStep::InitAck, testsupport::InitAckBody())) return;
  if (!send(PeerStep::Init2, testsupport::Init2Body())) return;
  const auto init2 = peer.ReceiveFrame(kPeerDeadline);
  EXPECT_TRUE(init2 && !init2->empty() && init2->front() == testsupport::kPeerInit2)
      << "the client's second init; " << peer.LastError();
  std::vector<std::uint8_t> message = testsupport::MessageBody(
      testsupport::kPeerCommandMessage, testsupport::kPeerTypePlain, 1, kPeerText);
  testsupport::Scramble(message, 17, 42);
  if (!send(PeerStep::Message, message)) return;
  const auto ack = peer.ReceiveMessage(kPeerDeadline);
  EXPECT_TRUE(ack && ack->command == testsupport::kPeerCommandAck && ack->sequence == 1)
      << "the acknowledgement of the message; " << peer.LastError();
}

}  // namespace faults
