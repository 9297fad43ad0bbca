// Packets of the v8 peer protocol that this system sends: the handshake
// (init, init acknowledgement, second init) and the message packets
// (acknowledgement, automatic away reply).
//
// Every builder starts the packet afresh and writes the body only, command
// byte first. The connection puts the 16-bit little-endian length (`Len`)
// before it when it sends, so a body must stay within kPeerMaxBody.
//
// Thread-safe: free functions over the caller's record; the message builders
// draw random numbers from platform::Random, which locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "icq/PacketBuffer.h"

namespace direct {

// The command byte that starts every peer packet body.
inline constexpr std::uint8_t kPeerInit = 0xFF;     // init
inline constexpr std::uint8_t kPeerInitAck = 0x01;  // init acknowledgement
inline constexpr std::uint8_t kPeerInit2 = 0x03;    // second init
inline constexpr std::uint8_t kPeerMessage = 0x02;  // scrambled message packet

// The command word of a message packet.
inline constexpr std::uint16_t kPeerMsgCancel = 2000;   // 0x07D0
inline constexpr std::uint16_t kPeerMsgAck = 2010;      // 0x07DA
inline constexpr std::uint16_t kPeerMsgMessage = 2030;  // 0x07EE

// The version this system speaks and announces in its init.
inline constexpr int kPeerProtocolVersion = 8;

// The largest body a peer packet may have: body and 2-byte length prefix
// fill the 8,192-byte packet buffer of the receiving connection.
inline constexpr std::uint16_t kPeerMaxBody = static_cast<std::uint16_t>(icq::PKT_CAPACITY - 2);

// Init (48 bytes): protocol version 8, the receiver's and the sender's UIN,
// the sender's listening port (twice), its addresses and connection flags 4,
// and the cookie of the receiver's online notification. `externalIP` and
// `internalIP` are in network byte order, as in in_addr, and go out as they
// lie in memory; `cookie` is written big-endian, so the four bytes appear in
// the reverse of their order in the notification.
void BuildInit(icq::TPacketBuffer& pkt, std::uint32_t receiverUIN, std::uint32_t senderUIN,
               std::uint32_t port, std::uint32_t externalIP, std::uint32_t internalIP,
               std::uint32_t cookie);
// Init acknowledgement (4 bytes).
void BuildInitAck(icq::TPacketBuffer& pkt);
// Second init (33 bytes), as this system answers the peer's.
void BuildInit2(icq::TPacketBuffer& pkt);

// The first 27 bytes of a message packet: command byte, a zero check code
// (DCEncrypt fills it in), `command`, `sequence`, `type` and status 0. The
// flags and the text follow.
void BuildMsgHeader(icq::TPacketBuffer& pkt, std::uint16_t command, std::uint16_t type,
                    std::uint16_t sequence);

// Acknowledgement of message `sequence` (40 bytes, scrambled): type 1, an
// empty text and the default colours.
void BuildAck(icq::TPacketBuffer& pkt, std::uint16_t sequence);
// The same with the two random numbers of the scrambling given (see
// DCEncryptWith), for a reproducible packet.
void BuildAckWith(icq::TPacketBuffer& pkt, std::uint16_t sequence, std::uint32_t r1,
                  std::uint32_t r2);

// Reply to a request for the away message: an acknowledgement of `sequence`
// with the request's `type` that carries `text` (scrambled). An empty text is
// the two zero bytes of an empty length. A text longer than
// kPeerMaxAutoReplyText is cut to that length, so that the reply stays one
// whole packet within kPeerMaxBody, its length field matching its bytes.
void BuildAutoReply(icq::TPacketBuffer& pkt, std::string_view text, std::uint16_t type,
                    std::uint16_t sequence);
void BuildAutoReplyWith(icq::TPacketBuffer& pkt, std::string_view text, std::uint16_t type,
                        std::uint16_t sequence, std::uint32_t r1, std::uint32_t r2);

// Header and flags (29 bytes), the text's length (2) and terminator (1).
inline constexpr std::size_t kPeerMaxAutoReplyText = kPeerMaxBody - 29 - 2 - 1;

}  // namespace direct
