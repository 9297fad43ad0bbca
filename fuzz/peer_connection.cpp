// A peer's bytes into a peer session, handshake included: the framing, the
// init's reading and checks against an announced peer (UIN 5555, cookie
// 0x1A2B3C4D, 127.0.0.1 both ways, where the bytes come from) and the
// states after it. No socket: fuzz/peer_listener.cpp comes in through the
// listener, fuzz/peer_session.cpp reaches the client's message handler.
//
// Input: a byte whose low six bits cut the rest into the pieces that are
// fed one by one, then the bytes as they go on the wire (a 16-bit
// little-endian length before each body). What the pieces lead to must be
// what the whole input leads to in one piece, and every event must be one
// the session's state allows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "OnePeer.h"
#include "direct/PeerSession.h"

namespace {

constexpr std::uint32_t kPeerUIN = fuzzing::kAnnouncedUIN;

bool Same(const direct::PeerEvent& a, const direct::PeerEvent& b) {
  return a.kind == b.kind && a.bytes == b.bytes && a.uin == b.uin && a.reason == b.reason &&
         a.answersInit == b.answersInit;
}

// Packets carry their own length first, and only what the state allows
// happens: nothing after the end, packets for the client only once the
// handshake is done.
void Check(const direct::PeerEvent& event, bool& established, bool& closed) {
  using Kind = direct::PeerEvent::Kind;
  if (closed) __builtin_trap();
  const std::vector<std::uint8_t>& bytes = event.bytes;
  const bool framed =
      bytes.size() >= 2 && static_cast<std::size_t>(bytes[0] | bytes[1] << 8) == bytes.size() - 2;
  switch (event.kind) {
    case Kind::Named:
      if (event.uin != kPeerUIN || established) __builtin_trap();
      break;
    case Kind::Heard:
    case Kind::Send:
      if (!framed) __builtin_trap();
      break;
    case Kind::Established:
      established = true;
      break;
    case Kind::Packet:
      if (!framed || !established) __builtin_trap();
      break;
    case Kind::Closed:
      closed = true;
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const fuzzing::OnePeer directory;
  const std::span<const std::uint8_t> wire(data + 1, size - 1);

  direct::PeerSession whole(fuzzing::AcceptingFromLoopback(), directory);
  const std::vector<direct::PeerEvent> expected = whole.Feed(wire);

  direct::PeerSession session(fuzzing::AcceptingFromLoopback(), directory);
  const std::size_t piece = 1 + data[0] % 64;
  std::size_t seen = 0;
  bool established = false;
  bool closed = false;
  for (std::size_t at = 0; at < wire.size(); at += piece) {
    for (const direct::PeerEvent& event :
         session.Feed(wire.subspan(at, std::min(piece, wire.size() - at)))) {
      Check(event, established, closed);
      if (seen >= expected.size() || !Same(event, expected[seen])) __builtin_trap();
      ++seen;
    }
  }
  if (seen != expected.size() || session.state() != whole.state()) __builtin_trap();
  return 0;
}
