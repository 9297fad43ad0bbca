// How a message kept for an offline user reaches it in reply 0x0041 of
// family 0x0015: the kind and text that the old-style reply carries, read
// from the message TLVs as the sender wrote them.
//
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/ServerPackets.h"

namespace server {

// Message kinds of the ICQ-specific replies.
enum OfflineKind : std::uint16_t {
  kKindPlain = 0x0001,
  kKindUrl = 0x0004,
  kKindWebPager = 0x000D,
};

struct OfflineText {
  std::uint16_t kind = 0;
  std::string text;
};

// Channel 1: the text fragment (id 0x01) of TLV 0x0002, kind plain; UCS-2BE
// text (character set 0x0002) becomes ASCII with '?' for everything else.
// Channel 4: the kind byte and the LNTS of TLV 0x0005, the text as is.
// Nothing for channel 2, which the reply cannot carry, or for message TLVs
// that do not parse.
std::optional<OfflineText> ReadOfflineText(const OfflineMessage& message);

// The data of reply 0x0041: sender (u32 LE), the UTC year (u16 LE), month,
// day, hour and minute at which the server kept the message, the kind (u16
// LE), the text as LNTS, cut so that the reply fits in one FLAP.
std::string OfflineMessageData(const OfflineMessage& message, const OfflineText& text);

}  // namespace server
