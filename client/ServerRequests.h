// The ICQ-specific requests of SNAC family 0x0015: the envelope every one
// of them travels in, and the numbers of the requests and replies.
//
// A request is SNAC(0x15,0x02) holding TLV 0x0001, whose value is a
// little-endian block: its own length, the sender's UIN, the request type,
// the request sequence, then the request's data. The server answers in
// SNAC(0x15,0x03) with the same block form (ServerReplyReading.h).
//
// Thread-safe: free functions over the caller's records, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "icq/PacketBuffer.h"
#include "icq/SnacNumbers.h"

namespace icq {

// Request types.
enum : std::uint16_t {
  kRequestOfflineMessages = 0x003C,  // send what was kept while we were offline
  kDeleteOfflineMessages = 0x003E,   // forget what was sent
  kMetaRequest = 0x07D0,             // data: LE16 meta request subtype, then its fields
};

// Meta request subtypes (the first LE16 of a meta request's data).
enum : std::uint16_t {
  kMetaFullInfoRequest = 0x04B2,   // LE32 UIN: the full set of information replies
  kMetaShortInfoRequest = 0x04BA,  // LE32 UIN: the short-information reply
};

// Restarts `pkt` with a channel-2 FLAP carrying `seq` (then advanced) and
// builds one request. The SNAC's request id is 0x00010002 when
// `requestSeq` is 2 and 0 otherwise; the block carries `requestSeq`, which
// is then advanced. `dataLen` bytes of `data` follow the block's header
// (a null `data` adds none).
void BuildServerRequest(TPacketBuffer& pkt, std::uint32_t uin, std::uint16_t requestType,
                        const void* data, std::uint16_t dataLen, std::uint16_t& seq,
                        std::uint16_t& requestSeq);

}  // namespace icq
