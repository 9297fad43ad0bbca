// The envelope of the ICQ-specific requests of SNAC family 0x0015 and of
// the server's replies: the SNAC body is one TLV 0x0001 whose value is a
// block of little-endian fields,
//
//   length    u16 LE, the bytes of the block after this field
//   UIN       u32 LE, the asking client's own UIN
//   type      u16 LE, the request or reply type
//   sequence  u16 LE, the client's; a reply echoes it
//   data      what the type says
//
// and the texts inside the data are LNTS: a u16 LE length that counts a
// terminating zero byte, the bytes, the zero byte.
//
// Thread-safe: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/ServerPackets.h"

namespace server {

enum IcqRequestType : std::uint16_t {
  kOfflineMessagesRequest = 0x003C,  // send me what was kept while I was offline
  kDeleteOfflineMessages = 0x003E,   // the messages you sent me are read
  kOfflineMessageReply = 0x0041,     // one kept message
  kOfflineMessagesEnd = 0x0042,      // no further kept message
  kMetaRequest = 0x07D0,             // a directory request; a meta subtype leads its data
  kMetaReply = 0x07DA,               // a directory reply: meta subtype, result, fields
};

// The envelope's TLV type.
inline constexpr std::uint16_t kTlvIcqBlock = 0x0001;
// TLV header, then the block's length, UIN, type and sequence.
inline constexpr std::size_t kIcqReplyOverhead = 4 + 2 + 4 + 2 + 2;
// The most reply data that still fits in one FLAP.
inline constexpr std::size_t kMaxIcqReplyData = kMaxFlapData - kSnacHeaderSize - kIcqReplyOverhead;
// The most text bytes an LNTS holds: its length counts the zero byte too.
inline constexpr std::size_t kMaxLntsText = 0xFFFE;

struct IcqRequest {
  std::uint32_t uin = 0;
  std::uint16_t type = 0;
  std::uint16_t seq = 0;
  std::string_view data;  // into the SNAC body
};

// Nothing when the body holds no TLV 0x0001, or the block in it is cut
// short of its sequence or of the length it declares. Bytes after the
// declared block are not looked at.
std::optional<IcqRequest> ReadIcqRequest(std::string_view body);
// The body of SNAC(0x15,0x03). Data beyond kMaxIcqReplyData is cut, so that
// the reply always fits in one FLAP.
std::string IcqReplyBody(std::uint32_t uin, std::uint16_t type, std::uint16_t seq,
                         std::string_view data);

// Texts longer than kMaxLntsText are cut.
void AppendLnts(std::string& out, std::string_view text);

}  // namespace server
