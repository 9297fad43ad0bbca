#include "client/MessagePackets.h"

namespace icq {

void BuildPlainMessage(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin,
                       const std::string& text, std::uint32_t cookie2) {
  PktInitFLAP(pkt, 2, seq);
  PktAddSNAC(pkt, 0x0004, 0x0006, 0, 0);
  PktAddInt(pkt, 0, 4);
  PktAddInt(pkt, cookie2, 4);
  PktAddInt(pkt, 0x0001, 2);  // message channel 1: plain text
  PktAddUINStr(pkt, uin);
  const std::uint16_t data = PktBeginTLV(pkt, 0x0002);
  PktAddTLVInt(pkt, 0x0501, 1, 0x01);  // required capabilities
  const std::uint16_t body = PktBeginTLV(pkt, 0x0101);
  PktAddInt(pkt, 0x0000, 2);  // character set
  PktAddInt(pkt, 0x0000, 2);  // character subset
  PktAddStr(pkt, text);
  PktEndTLV(pkt, body);
  PktEndTLV(pkt, data);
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
