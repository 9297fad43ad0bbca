#include "client/MessagePackets.h"

#include <cstddef>

#include "icq/SnacNumbers.h"
#include "icq/TextCodecs.h"

namespace icq {

namespace {

// Character sets of a channel-1 text.
enum : std::uint16_t {
  kCharsetAscii = 0x0000,
  kCharsetUcs2 = 0x0002,
};
constexpr std::uint16_t kCharSubset = 0x0000;
constexpr std::size_t kUcs2UnitSize = 2;
// TLV 0x0006 after the text: type, length, no value.
constexpr std::size_t kStoreOfflineTlvSize = 4;

// How the text bytes go into TLV 0x0101 once the buffer's room is known.
enum class TextCut {
  AtBufferEnd,  // as many bytes as fit (the plain message always did this)
  AtWholeUnit,  // whole UCS-2 code units, with room left for TLV 0x0006
};

void BuildChannel1Message(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin,
                          std::uint16_t charset, std::string_view text, TextCut cut,
                          std::uint32_t cookie2) {
  PktInitFLAP(pkt, 2, seq);
  PktAddSNAC(pkt, kFamilyMessaging, kSendMessage, 0, 0);
  PktAddInt(pkt, 0, 4);
  PktAddInt(pkt, cookie2, 4);
  PktAddInt(pkt, 0x0001, 2);  // message channel 1: plain text
  PktAddUINStr(pkt, uin);
  const std::uint16_t data = PktBeginTLV(pkt, 0x0002);
  PktAddTLVInt(pkt, 0x0501, 1, 0x01);  // required capabilities
  const std::uint16_t body = PktBeginTLV(pkt, 0x0101);
  PktAddInt(pkt, charset, 2);
  PktAddInt(pkt, kCharSubset, 2);
  if (cut == TextCut::AtWholeUnit) {
    const std::size_t used = pkt.Len + kStoreOfflineTlvSize;
    const std::size_t room = used < PKT_CAPACITY ? PKT_CAPACITY - used : 0;
    if (text.size() > room) text = text.substr(0, room - room % kUcs2UnitSize);
  }
  PktAddStr(pkt, text);
  PktEndTLV(pkt, body);
  PktEndTLV(pkt, data);
  PktAddTLVData(pkt, 0x0006, 0, nullptr);  // store while the recipient is offline
  PktFinalFLAP(pkt);
}

}  // namespace

void BuildPlainMessage(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin,
                       const std::string& text, std::uint32_t cookie2) {
  BuildChannel1Message(pkt, seq, uin, kCharsetAscii, text, TextCut::AtBufferEnd, cookie2);
}

void BuildUnicodeMessage(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin,
                         const std::string& text, std::uint32_t cookie2) {
  BuildChannel1Message(pkt, seq, uin, kCharsetUcs2, EncodeUCS2BE(text), TextCut::AtWholeUnit,
                       cookie2);
}

void BuildMessageAck(TPacketBuffer& pkt, std::uint16_t& seq,
                     std::span<const std::uint8_t, 10> cookieAndChannel, std::string_view senderUIN,
                     std::span<const std::uint8_t, 47> extHeader,
                     std::optional<std::string_view> autoReply) {
  PktInitFLAP(pkt, 2, seq);
  PktAddSNAC(pkt, kFamilyMessaging, kClientAck, 0, 0);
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
