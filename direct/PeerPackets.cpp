#include "direct/PeerPackets.h"

#include "direct/PeerScramble.h"

namespace direct {

namespace {

using icq::PktAddData;
using icq::PktAddInt;
using icq::PktAddIntLE;
using icq::PktAddLNTS;
using icq::TPacketBuffer;

// What follows the length field of an init: 48 bytes in all.
constexpr std::uint16_t kInitRestLength = 43;
// Connection flags of our init; a peer accepts 1, 2 or 4.
constexpr std::uint8_t kInitFlags = 4;
constexpr std::uint16_t kMsgFixedWord = 14;  // after the command, in every message packet
constexpr std::uint16_t kMsgTypePlain = 1;

// The address bytes as they lie in memory: in_addr order is wire order.
void AddAddress(TPacketBuffer& pkt, std::uint32_t address) {
  PktAddData(pkt, &address, sizeof address);
}

// Header and flags of the two message packets this system sends, both
// acknowledgements: of a message, or of a request for the away message.
void AddAckHeader(TPacketBuffer& pkt, std::uint16_t type, std::uint16_t sequence) {
  BuildMsgHeader(pkt, kPeerMsgAck, type, sequence);
  PktAddIntLE(pkt, 0, 2);  // flags
}

void AddAck(TPacketBuffer& pkt, std::uint16_t sequence) {
  AddAckHeader(pkt, kMsgTypePlain, sequence);
  // An empty text that still carries its terminator, unlike PktAddLNTS's.
  PktAddIntLE(pkt, 1, 2);
  PktAddInt(pkt, 0, 1);
  PktAddInt(pkt, 0, 4);           // foreground colour
  PktAddInt(pkt, 0xFFFFFF00, 4);  // background colour
}

// Cut so that the reply stays within kPeerMaxBody: a longer one would not fit
// the receiver's buffer, or be cut by the writers with a length field that
// promises more than follows.
void AddAutoReply(TPacketBuffer& pkt, std::string_view text, std::uint16_t type,
                  std::uint16_t sequence) {
  AddAckHeader(pkt, type, sequence);
  PktAddLNTS(pkt, text.substr(0, kPeerMaxAutoReplyText));
}

}  // namespace

void BuildInit(TPacketBuffer& pkt, std::uint32_t receiverUIN, std::uint32_t senderUIN,
               std::uint32_t port, std::uint32_t externalIP, std::uint32_t internalIP,
               std::uint32_t cookie) {
  icq::PktReset(pkt);
  PktAddInt(pkt, kPeerInit, 1);
  PktAddIntLE(pkt, kPeerProtocolVersion, 2);
  PktAddIntLE(pkt, kInitRestLength, 2);
  PktAddIntLE(pkt, receiverUIN, 4);
  PktAddInt(pkt, 0, 2);
  PktAddIntLE(pkt, port, 4);
  PktAddIntLE(pkt, senderUIN, 4);
  AddAddress(pkt, externalIP);
  AddAddress(pkt, internalIP);
  PktAddInt(pkt, kInitFlags, 1);
  PktAddIntLE(pkt, port, 4);
  PktAddInt(pkt, cookie, 4);
  PktAddIntLE(pkt, 0x50, 4);
  PktAddIntLE(pkt, 3, 4);
  PktAddInt(pkt, 0, 4);
}

void BuildInitAck(TPacketBuffer& pkt) {
  icq::PktReset(pkt);
  PktAddInt(pkt, kPeerInitAck, 1);
  PktAddInt(pkt, 0, 3);
}

void BuildInit2(TPacketBuffer& pkt) {
  icq::PktReset(pkt);
  PktAddInt(pkt, kPeerInit2, 1);
  for (const std::uint32_t value : {10u, 1u, 1u, 0u, 0u}) PktAddIntLE(pkt, value, 4);
  constexpr std::uint8_t kTail[] = {1, 0, 4, 0};
  PktAddData(pkt, kTail, sizeof kTail);
  PktAddInt(pkt, 0, 4);
  PktAddInt(pkt, 0, 4);
}

void BuildMsgHeader(TPacketBuffer& pkt, std::uint16_t command, std::uint16_t type,
                    std::uint16_t sequence) {
  icq::PktReset(pkt);
  PktAddInt(pkt, kPeerMessage, 1);
  PktAddInt(pkt, 0, 4);  // check code
  PktAddIntLE(pkt, command, 2);
  PktAddIntLE(pkt, kMsgFixedWord, 2);
  PktAddIntLE(pkt, sequence, 2);
  PktAddInt(pkt, 0, 12);
  PktAddIntLE(pkt, type, 2);
  PktAddIntLE(pkt, 0, 2);  // status
}

void BuildAckWith(TPacketBuffer& pkt, std::uint16_t sequence, std::uint32_t r1, std::uint32_t r2) {
  AddAck(pkt, sequence);
  DCEncryptWith(pkt.Buf, pkt.Len, kPeerProtocolVersion, r1, r2);
}

void BuildAck(TPacketBuffer& pkt, std::uint16_t sequence) {
  AddAck(pkt, sequence);
  DCEncrypt(pkt.Buf, pkt.Len, kPeerProtocolVersion);
}

void BuildAutoReplyWith(TPacketBuffer& pkt, std::string_view text, std::uint16_t type,
                        std::uint16_t sequence, std::uint32_t r1, std::uint32_t r2) {
  AddAutoReply(pkt, text, type, sequence);
  DCEncryptWith(pkt.Buf, pkt.Len, kPeerProtocolVersion, r1, r2);
}

void BuildAutoReply(TPacketBuffer& pkt, std::string_view text, std::uint16_t type,
                    std::uint16_t sequence) {
  AddAutoReply(pkt, text, type, sequence);
  DCEncrypt(pkt.Buf, pkt.Len, kPeerProtocolVersion);
}

}  // namespace direct
