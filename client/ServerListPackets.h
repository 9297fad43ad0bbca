// What the client sends on SNAC family 0x0013: asking for the stored
// contact list and putting it to use, asking another user for
// authorisation, and answering such a request.
//
// Every builder restarts `pkt` with a channel-2 FLAP carrying the current
// `seq` and advances it; every SNAC has flags 0 and request id 0.
//
// Thread-safe: free functions over the caller's records, no shared state.
#pragma once

#include <cstdint>
#include <string_view>

#include "icq/PacketBuffer.h"
#include "icq/SnacNumbers.h"

namespace icq {

void BuildServerListRequest(TPacketBuffer& pkt, std::uint16_t& seq);
void BuildServerListActivate(TPacketBuffer& pkt, std::uint16_t& seq);
// The UIN as byte-length text, the reason as word-length text (UTF-8, the
// form the receiving client decodes), a 16-bit 0. Reasons are cut to 8,000
// bytes (a UTF-8 one before the character that would cross that).
void BuildAuthRequest(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin,
                      std::string_view utf8Reason);
// The UIN as byte-length text, 1 (granted) or 0, the reason as word-length
// text as given, a 16-bit 0.
void BuildAuthResponse(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin, bool granted,
                       std::string_view reason);

}  // namespace icq
