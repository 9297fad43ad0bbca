#include "server/ServerListPackets.h"

#include <algorithm>

#include "server/ServerPackets.h"

namespace server {
namespace {

// Clients close the connection on a FLAP longer than kMaxFlapData.
constexpr std::size_t kMaxBody = kMaxFlapData - kSnacHeaderSize;

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// At most `max` bytes. A cut inside a UTF-8 sequence moves back to the
// sequence's lead byte, so that the client does not decode a broken
// character; with no lead byte within three bytes the text is not UTF-8,
// and is cut at `max`.
std::string_view CutText(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  for (int back = 0; back < 4 && end > 0; ++back, --end) {
    if (!IsContinuationByte(text[end])) return text.substr(0, end);
  }
  return text.substr(0, max);
}

void AppendWordString(std::string& out, std::string_view text) {
  AppendU16(out, static_cast<std::uint16_t>(text.size()));
  out.append(text);
}

std::string LeadingBlock() {
  std::string block;
  AppendU16(block, 6);
  AppendTlvU16(block, 0x0001, 0x0002);
  return block;
}

std::string Item(std::string_view name, std::uint16_t group, std::uint16_t id, std::uint16_t type,
                 std::string_view tlvs) {
  std::string item;
  AppendWordString(item, CutText(name, kMaxItemText));
  AppendU16(item, group);
  AppendU16(item, id);
  AppendU16(item, type);
  AppendWordString(item, tlvs);
  return item;
}

std::string ContactItem(const StoredContact& contact, std::uint16_t id) {
  std::string tlvs;
  if (!contact.nick.empty()) AppendTlv(tlvs, kTlvItemNick, CutText(contact.nick, kMaxItemText));
  if (contact.awaitingAuthorisation) AppendTlv(tlvs, kTlvAwaitingAuthorisation, {});
  return Item(std::to_string(contact.uin), contact.group, id, kItemContact, tlvs);
}

// The u16-length reason that the fixed fields of a relayed body leave room
// for.
void AppendReason(std::string& out, std::string_view reason, std::size_t after) {
  const std::size_t room = kMaxBody - std::min(kMaxBody, out.size() + 2 + after);
  AppendWordString(out, reason.substr(0, room));
}

}  // namespace

StoredListReply StoredListReplyBody(const StoredList& list, std::uint32_t changedAt) {
  constexpr std::size_t kFixed = 8 + 1 + 2 + 4;  // block, version, count, time
  StoredListReply reply;
  std::string items;
  bool full = false;
  // False once an item did not fit: the list ends there.
  const auto add = [&](const std::string& item) {
    full = full || kFixed + items.size() + item.size() > kMaxBody;
    if (full) return false;
    items += item;
    ++reply.items;
    return true;
  };
  for (const StoredGroup& group : list.groups) {
    if (!add(Item(group.name, group.id, 0, kItemGroup, {}))) break;
  }
  // The smallest item takes 10 bytes, so neither the count nor the item ids
  // come near 65,535.
  std::uint16_t contactId = 0;
  for (auto it = list.contacts.begin(); !full && it != list.contacts.end(); ++it) {
    add(ContactItem(*it, ++contactId));
  }
  reply.body = LeadingBlock();
  AppendU8(reply.body, 0);  // list version
  AppendU16(reply.body, static_cast<std::uint16_t>(reply.items));
  reply.body += items;
  AppendU32(reply.body, changedAt);
  return reply;
}

std::optional<AuthRequest> ReadAuthRequest(std::string_view body) {
  ByteReader reader(body);
  const std::optional<std::uint32_t> target = ParseUin(reader.byteString());
  AuthRequest request;
  request.reason = reader.bytes(reader.u16());
  if (!reader.ok() || !target) return std::nullopt;
  request.target = *target;
  return request;
}

std::string AuthRequestToClientBody(std::uint32_t sender, std::string_view reason) {
  std::string body = LeadingBlock();
  AppendByteString(body, std::to_string(sender));
  AppendReason(body, reason, 2);
  AppendU16(body, 0);
  return body;
}

std::optional<AuthReply> ReadAuthReply(std::string_view body) {
  ByteReader reader(body);
  const std::optional<std::uint32_t> target = ParseUin(reader.byteString());
  AuthReply reply;
  reply.answer = reader.u8();
  reply.reason = reader.bytes(reader.u16());
  if (!reader.ok() || !target) return std::nullopt;
  reply.target = *target;
  return reply;
}

std::string AuthReplyToClientBody(std::uint32_t sender, std::uint8_t answer,
                                  std::string_view reason) {
  std::string body = LeadingBlock();
  AppendByteString(body, std::to_string(sender));
  AppendU8(body, answer);
  AppendReason(body, reason, 0);
  return body;
}

}  // namespace server
