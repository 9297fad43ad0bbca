// Packets of outgoing instant messages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "icq/PacketBuffer.h"

namespace icq {

// SNAC(4,0x06): a plain message on message channel 1 to `uin`, with the
// cookie 0, `cookie2` and the empty TLV 0x0006 that asks the server to keep
// the message for a recipient who is offline. The text goes out unchanged.
// Each TLV's length is what was actually written into it, also when a long
// text is cut at the end of the buffer.
void BuildPlainMessage(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin,
                       const std::string& text, std::uint32_t cookie2);

// The same message with the text as UCS-2BE (character set 2, subset 0),
// converted from the system code page, for clients that announce they take
// it. A text too long for the buffer is cut at a whole UTF-16 code unit and
// leaves room for TLV 0x0006, so the packet stays well-formed.
void BuildUnicodeMessage(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin,
                         const std::string& text, std::uint32_t cookie2);

// SNAC(4,0x0B): our acknowledgement of a channel-2 message. It echoes the
// message's cookie and channel (the first ten bytes of its SNAC data), the
// sender and the extended header, and answers with `autoReply` as an LNTS
// when the message asked for our auto-message, or else with an empty text
// and the default colours.
void BuildMessageAck(TPacketBuffer& pkt, std::uint16_t& seq,
                     std::span<const std::uint8_t, 10> cookieAndChannel, std::string_view senderUIN,
                     std::span<const std::uint8_t, 47> extHeader,
                     std::optional<std::string_view> autoReply);

}  // namespace icq
