#include "client/ServerListReading.h"

#include "icq/TextCodecs.h"

namespace icq {
namespace {

// The first word of a stored list, read as a TLV's type: the length of the
// optional block.
constexpr std::uint16_t kListStart = 6;
// After that TLV: the rest of the block and the list version.
constexpr std::size_t kListHeaderSkipped = 4;
// The optional block of flag 0x8000: a length word, then a TLV of 6 bytes.
constexpr std::size_t kOptionalBlockSize = 8;
constexpr std::size_t kBlockLengthSize = 2;
constexpr std::uint16_t kAddedYouTlv = 0x0001;
constexpr std::size_t kMaxItemText = 255;

enum : std::uint16_t {
  kTlvNickname = 0x0131,
  kTlvSMSNumber = 0x013A,
  kTlvAwaitingAuthorization = 0x0066,
};

bool IsKept(std::uint16_t type) {
  return type == kItemContact || type == kItemGroup || type == kItemVisible ||
         type == kItemInvisible || type == kItemIgnored;
}

std::string ItemText(const std::string& utf8) {
  std::string text = DecodeUTF8(utf8);
  if (text.size() > kMaxItemText) text.resize(kMaxItemText);
  return text;
}

// A name that is a UIN, else 0.
std::uint32_t NameAsNumber(const std::string& name) {
  if (name.empty() || name.size() > 10) return 0;
  std::uint64_t value = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(value);
}

// A reader that starts `skipped` bytes into the SNAC data: past the optional
// block, or past its length word where its TLV is read as a number.
ReplyReader AfterOptionalBlock(TPacketBuffer& pkt, std::size_t end, std::size_t skipped) {
  ReplyReader in(pkt, end);
  in.Skip(skipped);
  return in;
}

}  // namespace

bool ReadServerListItem(ReplyReader& in, std::vector<TServerListItem>& list) {
  TServerListItem item;
  const std::string name = in.ReadWStr();
  item.GroupId = static_cast<std::uint16_t>(in.ReadBE(2));
  item.ItemId = static_cast<std::uint16_t>(in.ReadBE(2));
  item.ItemType = static_cast<std::uint16_t>(in.ReadBE(2));
  std::uint32_t remaining = in.ReadBE(2);
  while (remaining != 0 && !in.cut()) {
    const auto type = static_cast<std::uint16_t>(in.ReadBE(2));
    const std::uint32_t length = in.ReadBE(2);
    switch (type) {
      case kTlvNickname:
        item.ItemName = ItemText(in.ReadText(length));
        break;
      case kTlvSMSNumber:
        item.SMSNumber = ItemText(in.ReadText(length));
        break;
      case kTlvAwaitingAuthorization:
        item.Authorized = 0;
        in.Skip(length);
        break;
      default:
        in.Skip(length);
        break;
    }
    // Lengths that do not add up end the item's TLVs where they overrun it.
    remaining = length + 4 < remaining ? remaining - (length + 4) : 0;
  }
  if (in.cut()) return false;
  if (!IsKept(item.ItemType)) return true;
  if (item.ItemType == kItemGroup) {
    item.ItemUIN = item.GroupId;
    item.ItemName = ItemText(name);
  } else {
    item.ItemUIN = NameAsNumber(name);
  }
  list.push_back(std::move(item));
  return true;
}

std::optional<std::vector<TServerListItem>> ReadServerList(TPacketBuffer& pkt, std::size_t end) {
  ReplyReader in(pkt, end);
  std::uint16_t type = 0;
  in.ReadTLVInt(type);
  if (type != kListStart) return std::nullopt;
  in.Skip(kListHeaderSkipped);
  const std::uint32_t count = in.ReadBE(2);
  if (count == 0 || in.cut()) return std::nullopt;
  std::vector<TServerListItem> list;
  std::uint32_t read = 0;
  while (read < count && ReadServerListItem(in, list)) ++read;
  // Cut short: the whole items stand, unless there were none.
  if (read == 0) return std::nullopt;
  return list;
}

std::optional<std::uint16_t> ReadListChangeAck(TPacketBuffer& pkt, std::size_t end) {
  ReplyReader in = AfterOptionalBlock(pkt, end, kBlockLengthSize);
  std::uint16_t type = 0;
  in.ReadTLVInt(type);
  const auto code = static_cast<std::uint16_t>(in.ReadBE(2));
  if (in.cut()) return std::nullopt;
  const bool known = code == 0x0000 || code == 0x0002 || code == 0x0003 || code == 0x000E;
  return known ? code : std::uint16_t{0x000A};
}

std::optional<TAuthRequestRec> ReadAuthRequest(TPacketBuffer& pkt, std::size_t end) {
  ReplyReader in = AfterOptionalBlock(pkt, end, kOptionalBlockSize);
  TAuthRequestRec request;
  request.UIN = in.ReadBStr();
  request.Reason = DecodeUTF8(in.ReadWStr());
  if (in.cut()) return std::nullopt;
  return request;
}

std::optional<TAuthReplyRec> ReadAuthReply(TPacketBuffer& pkt, std::size_t end) {
  ReplyReader in = AfterOptionalBlock(pkt, end, kBlockLengthSize);
  std::uint16_t type = 0;
  in.ReadTLVInt(type);
  TAuthReplyRec reply;
  reply.UIN = in.ReadBStr();
  reply.Granted = in.ReadBE(1) == 1;
  reply.Reason = in.ReadWStr();
  if (in.cut()) return std::nullopt;
  return reply;
}

std::optional<std::string> ReadAddedYou(TPacketBuffer& pkt, std::size_t end) {
  ReplyReader in = AfterOptionalBlock(pkt, end, kBlockLengthSize);
  std::uint16_t type = 0;
  in.ReadTLVInt(type);
  if (in.cut() || type != kAddedYouTlv) return std::nullopt;
  std::string uin = in.ReadBStr();
  if (in.cut()) return std::nullopt;
  return uin;
}

}  // namespace icq
