#include "icq/client/MessagePackets.h"

namespace icq {

namespace {

// Starts a TLV whose length is not known yet; returns where its length goes.
std::uint16_t BeginTLV(TPacketBuffer& pkt, std::uint16_t type) {
  PktAddInt(pkt, type, 2);
  const std::uint16_t at = pkt.Len;
  PktAddInt(pkt, 0, 2);
  return at;
}

// Writes the length of the TLV begun at `at`: everything written since.
void EndTLV(TPacketBuffer& pkt, std::uint16_t at) {
  if (at + 2u > PKT_CAPACITY) return;
  const std::uint16_t length = static_cast<std::uint16_t>(pkt.Len - at - 2);
  pkt.Buf[at] = static_cast<std::uint8_t>(length >> 8);
  pkt.Buf[at + 1] = static_cast<std::uint8_t>(length & 0xFF);
}

}  // namespace

void BuildPlainMessage(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin,
                       const std::string& text, std::uint32_t cookie2) {
  PktInitFLAP(pkt, 2, seq);
  PktAddSNAC(pkt, 0x0004, 0x0006, 0, 0);
  PktAddInt(pkt, 0, 4);
  PktAddInt(pkt, cookie2, 4);
  PktAddInt(pkt, 0x0001, 2);  // message channel 1: plain text
  PktAddUINStr(pkt, uin);
  const std::uint16_t data = BeginTLV(pkt, 0x0002);
  PktAddTLVInt(pkt, 0x0501, 1, 0x01);  // required capabilities
  const std::uint16_t body = BeginTLV(pkt, 0x0101);
  PktAddInt(pkt, 0x0000, 2);  // character set
  PktAddInt(pkt, 0x0000, 2);  // character subset
  PktAddStr(pkt, text);
  EndTLV(pkt, body);
  EndTLV(pkt, data);
  PktAddTLVData(pkt, 0x0006, 0, nullptr);  // store while the recipient is offline
  PktFinalFLAP(pkt);
}

void BuildMessageAck(TPacketBuffer& pkt, std::uint16_t& seq,
                     std::span<const std::uint8_t, 10> cookieAndChannel, std::string_view senderUIN,
                     std::span<const std::uint8_t, 47> extHeader,
                     std::optional<std::string_view> autoReply) {
  PktInitFLAP(pkt, 2, seq);
  PktAddSNAC(pkt, 0x0004, 0x000B, 0, 0);
  PktAddData(pkt, cookieAndChannel.data(), cookieAndChannel.size());
  PktAddBStr(pkt, senderUIN);
  PktAddInt(pkt, 0x0003, 2);  // reason: channel-specific data follow
  PktAddData(pkt, extHeader.data(), extHeader.size());
  PktAddInt(pkt, 0, 4);  // status and priority
  if (autoReply) {
    PktAddLNTS(pkt, *autoReply);
  } else {
    // An empty text that still has its terminator (PktAddLNTS would write
    // the bare zero length), then the text and background colours.
    PktAddIntLE(pkt, 1, 2);
    PktAddInt(pkt, 0, 1);
    PktAddInt(pkt, 0x00000000, 4);
    PktAddInt(pkt, 0xFFFFFF00, 4);
  }
  PktFinalFLAP(pkt);
}

}  // namespace icq
