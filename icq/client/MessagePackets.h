// Packets of outgoing instant messages.
#pragma once

#include <cstdint>
#include <string>

#include "icq/PacketBuffer.h"

namespace icq {

// SNAC(4,0x06): a plain message on message channel 1 to `uin`, with the
// cookie 0, `cookie2` and the empty TLV 0x0006 that asks the server to keep
// the message for a recipient who is offline. The text goes out unchanged.
// Each TLV's length is what was actually written into it, also when a long
// text is cut at the end of the buffer.
void BuildPlainMessage(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin,
                       const std::string& text, std::uint32_t cookie2);

}  // namespace icq
