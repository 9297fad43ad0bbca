// The bodies of family 0x0013 that the server reads and writes: the stored
// contact list it hands a client, and the authorisation requests and
// answers it passes between users. Every body the server sends carries
// flag 0x8000 and starts with the same 8-byte block (u16 6, then TLV 0x0001
// holding u16 2), and fits one FLAP together with its SNAC header.
//
// Thread-safe: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/Accounts.h"

namespace server {

// Item types and TLVs of a stored-list item.
enum StoredItemType : std::uint16_t {
  kItemContact = 0x0000,
  kItemGroup = 0x0001,
};
enum StoredItemTlv : std::uint16_t {
  kTlvAwaitingAuthorisation = 0x0066,  // empty
  kTlvItemNick = 0x0131,
};

// Names and nicks are cut to this many bytes, never inside a UTF-8
// sequence.
inline constexpr std::size_t kMaxItemText = 255;

struct StoredListReply {
  std::string body;
  std::size_t items = 0;  // items in the body, fewer than the list's when cut
};

// The body of SNAC(0x13,0x06): the leading block, list version 0, the item
// count, the groups in list order then the contacts in list order (item ids
// 1, 2, 3 ... in that order), and `changedAt` (Unix seconds). Group item:
// its name, its id, item id 0, type 0x0001, no TLVs. Contact item: its UIN
// in decimal, its group, its item id, type 0x0000, TLV 0x0131 with the nick
// when there is one, then an empty TLV 0x0066 while it awaits
// authorisation. The list ends before the first item that would take the
// SNAC past kMaxFlapData.
StoredListReply StoredListReplyBody(const StoredList& list, std::uint32_t changedAt);

// SNAC(0x13,0x18) from a client: the UIN asked (byte-length text), the
// reason (u16-length), then u16 0, which may be missing.
struct AuthRequest {
  std::uint32_t target = 0;
  std::string_view reason;  // into the body read
};
// Nothing when the body ends before the reason does or names no valid UIN.
std::optional<AuthRequest> ReadAuthRequest(std::string_view body);
// SNAC(0x13,0x19) for the user asked: the block, the sender's UIN
// (byte-length text), the reason (u16-length), u16 0. A reason too long for
// one FLAP is cut.
std::string AuthRequestToClientBody(std::uint32_t sender, std::string_view reason);

// SNAC(0x13,0x1A) from a client: the UIN answered (byte-length text), the
// answer byte (1 granted, 0 refused), the reason (u16-length), then u16 0,
// which may be missing.
struct AuthReply {
  std::uint32_t target = 0;
  std::uint8_t answer = 0;
  std::string_view reason;  // into the body read
};
std::optional<AuthReply> ReadAuthReply(std::string_view body);
// SNAC(0x13,0x1B) for the user who asked: the block, the sender's UIN
// (byte-length text), the answer byte as sent, the reason (u16-length, cut
// to fit one FLAP).
std::string AuthReplyToClientBody(std::uint32_t sender, std::uint8_t answer,
                                  std::string_view reason);

}  // namespace server
