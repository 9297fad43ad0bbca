/*
 * Turns a kept offline message into the data of the old-style reply. ReadOfflineText parses the
 * stored message TLVs and picks the reader for the message's channel, giving a kind and a text.
 * OfflineMessageData takes that result and lays the text out after the sender, the UTC date the
 * server kept the message and the kind.
 */
#include "server/OfflinePackets.h"

#include <ctime>

#include "icq/WireWord.h"
#include "server/IcqPackets.h"

namespace server {
namespace {

constexpr std::uint8_t kTextFragment = 0x01;
constexpr std::uint16_t kCharsetUcs2 = 0x0002;
// Sender, date and kind, the LNTS length and its zero byte.
constexpr std::size_t kOfflineFixedData = 4 + 2 + 4 + 2 + 2 + 1;

// Keeps each two-byte unit below 0x80 as its ASCII character and turns every other unit into '?',
// so a unit of 0x00E9 becomes '?'.
std::string Ucs2ToAscii(std::string_view text) {
  std::string ascii;
  ascii.reserve(text.size() / 2);
  // An odd last byte is half a character, and dropped.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const unsigned unit = icq::WordAt(text, i);
    ascii.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return ascii;
}

// Walks the fragments (id, version, u16 length, value) and returns at the first one with id 0x01.
// Its value starts with the character set and subset, and the rest is the text. No text fragment,
// or a fragment cut short, gives nothing.
std::optional<OfflineText> ReadChannelOne(const std::vector<Tlv>& tlvs) {
  const std::optional<std::string_view> fragments = FindTlv(tlvs, kTlvMessageData);
  if (!fragments) return std::nullopt;
  ByteReader reader(*fragments);
  while (reader.left() > 0) {
    const std::uint8_t id = reader.u8();
    reader.u8();  // version
    const std::size_t length = reader.u16();
    ByteReader value(reader.bytes(length));
    if (!reader.ok()) return std::nullopt;
    if (id != kTextFragment) continue;
    const std::uint16_t charset = value.u16();
    value.u16();  // subset
    if (!value.ok()) return std::nullopt;
    const std::string_view text = value.bytes(value.left());
    return OfflineText{kKindPlain, charset == kCharsetUcs2 ? Ucs2ToAscii(text) : std::string(text)};
  }
  return std::nullopt;
}

std::optional<OfflineText> ReadChannelFour(const std::vector<Tlv>& tlvs) {
  const std::optional<std::string_view> block = FindTlv(tlvs, kTlvMessageBlock);
  if (!block) return std::nullopt;
  ByteReader reader(*block);
  reader.u32le();  // the sender as the sender wrote it; the server knows better
  const std::uint8_t type = reader.u8();
  reader.u8();  // flags
  const std::size_t length = reader.u16le();
  std::string_view text = reader.bytes(length);
  if (!reader.ok()) return std::nullopt;
  // The LNTS length counts the closing zero, so a length of 3 holding 'h', 'i' and a zero yields
  // "hi".
  if (text.ends_with('\0')) text.remove_suffix(1);
  return OfflineText{type, std::string(text)};
}

}  // namespace

std::optional<OfflineText> ReadOfflineText(const OfflineMessage& message) {
  ByteReader reader(message.messageTlvs);
  const std::vector<Tlv> tlvs = ReadTlvs(reader);
  switch (message.channel) {
    case 1:
      return ReadChannelOne(tlvs);
    case 4:
      return ReadChannelFour(tlvs);
    default:
      return std::nullopt;
  }
}

std::string OfflineMessageData(const OfflineMessage& message, const OfflineText& text) {
  const std::time_t keptAt = message.sentAt;
  std::tm utc{};
  ::gmtime_r(&keptAt, &utc);
  std::string data;
  AppendLe32(data, message.sender);
  AppendLe16(data, static_cast<std::uint16_t>(utc.tm_year + 1900));
  AppendU8(data, static_cast<std::uint8_t>(utc.tm_mon + 1));
  AppendU8(data, static_cast<std::uint8_t>(utc.tm_mday));
  AppendU8(data, static_cast<std::uint8_t>(utc.tm_hour));
  AppendU8(data, static_cast<std::uint8_t>(utc.tm_min));
  AppendLe16(data, text.kind);
  // The 15 fixed bytes leave the rest of the reply for the text: sender 4, date 6, kind 2, LNTS
  // length 2 and its zero 1.
  AppendLnts(data, std::string_view(text.text).substr(0, kMaxIcqReplyData - kOfflineFixedData));
  return data;
}

}  // namespace server
