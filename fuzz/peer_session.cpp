// A peer's packets after a handshake that succeeded, the way to the
// client's handler of peer messages: a peer session takes the peer's init,
// acknowledgement and second init first, then the input's packets, and
// every packet it passes on reaches the handler through the manager's
// OnPeerMessage, loaded as the connection loads it (LoadPeerMessage).
// No socket: every input runs on this thread alone, the same way each time.
//
// Input: a byte whose low six bits cut the stream into the pieces that are
// fed one by one (bit 7: ConvertToPlaintext), then packets as they go on the
// wire, a 16-bit little-endian length and the body, except that message
// bodies (command byte 0x02) are written in the clear: the harness
// scrambles each one as a peer does before it goes out, so that mutations
// reach the message handler instead of failing the check word. Other
// bodies, a length that runs past the input and whatever follows go as
// they are.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ListeningClient.h"
#include "OnePeer.h"
#include "RunPending.h"
#include "direct/DirectManager.h"
#include "direct/PeerPackets.h"
#include "direct/PeerScramble.h"

namespace {

constexpr std::uint32_t kOwnUIN = fuzzing::kSessionOwnUIN;
constexpr std::uint32_t kPeerUIN = fuzzing::kAnnouncedUIN;

// The peer's handshake as a v8 peer writes it, each packet behind its
// length: its init (version 8, to UIN 1001 from 5555, port 4321 twice,
// 127.0.0.1 both ways, flags 4, cookie 0x1A2B3C4D), its acknowledgement of
// ours, its second init.
constexpr std::uint8_t kHandshake[] = {
    0x30, 0x00, 0xFF, 0x08, 0x00, 0x2B, 0x00, 0xE9, 0x03, 0x00, 0x00, 0x00, 0x00,
    0xE1, 0x10, 0x00, 0x00, 0xB3, 0x15, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x01, 0x7F,
    0x00, 0x00, 0x01, 0x04, 0xE1, 0x10, 0x00, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x50,
    0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // init
    0x04, 0x00, 0x01, 0x00, 0x00, 0x00,                                // acknowledgement
    0x21, 0x00, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // second init
};

// The input's packets as a peer sends them: message bodies scrambled.
std::vector<std::uint8_t> Wire(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> wire(data, data + size);
  std::size_t at = 0;
  while (at + 2 <= wire.size()) {
    const std::size_t length = wire[at] | wire[at + 1] << 8;
    const std::size_t body = at + 2;
    if (length > wire.size() - body) break;
    if (length > 0 && wire[body] == direct::kPeerMessage) {
      // Any check position and table index will do; take them from the
      // packet so that they vary.
      direct::DCEncryptWith(wire.data() + body, length, direct::kPeerProtocolVersion,
                            static_cast<std::uint32_t>(length), wire[at]);
    }
    at = body + length;
  }
  return wire;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  icq::TICQClient& client = fuzzing::ListeningClient(kOwnUIN);
  direct::TicqDCM* manager = client.DirectManager();
  if (manager == nullptr || !manager->OnPeerMessage) return 0;
  client.ConvertToPlaintext = (data[0] & 0x80) != 0;

  const fuzzing::OnePeer directory;
  direct::PeerSession session(fuzzing::AcceptingFromLoopback(), directory);
  session.Feed(kHandshake);
  // A handshake that does not stand would leave the messages unread.
  if (!session.Established()) __builtin_trap();

  const std::vector<std::uint8_t> wire = Wire(data + 1, size - 1);
  const std::size_t piece = 1 + data[0] % 64;
  for (std::size_t at = 0; at < wire.size() && session.state() != direct::PeerState::Closed;
       at += piece) {
    const std::span<const std::uint8_t> bytes(wire);
    for (const direct::PeerEvent& event :
         session.Feed(bytes.subspan(at, std::min(piece, wire.size() - at)))) {
      if (event.kind != direct::PeerEvent::Kind::Packet) continue;
      icq::TPacketBuffer packet;
      const std::uint32_t cursor = direct::LoadPeerMessage(event.bytes, packet);
      manager->OnPeerMessage(nullptr, kPeerUIN, packet, cursor);
    }
  }
  fuzzing::RunPending();
  return 0;
}
