// Reading the server-stored contact list and the authorisation traffic of
// SNAC family 0x0013: the stored list (0x06) item by item, the
// acknowledgement of a change to it (0x0E), another user's authorisation
// request (0x19) and answer (0x1B), and the notice that a user added us
// (0x1C).
//
// Most of these SNACs start with the 8-byte block that SNAC flag 0x8000
// announces (a length of 6 and one TLV); the readers step over it by its
// size without testing the flag.
//
// The readers only read; the events stay with the client component. Every
// field is checked against the end of the packet (ReplyReader.h): a record
// cut short gives nothing, and a list ends with its last whole item, so
// that no reading runs on past the packet, however the counts and lengths
// inside it are made up.
//
// Thread-safe: pure functions over the caller's record, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/ClientTypes.h"
#include "client/ReplyReader.h"
#include "icq/PacketBuffer.h"

namespace icq {

// Item types the stored list keeps; the others are read and dropped.
enum : std::uint16_t {
  kItemContact = 0x0000,
  kItemGroup = 0x0001,
  kItemVisible = 0x0002,
  kItemInvisible = 0x0003,
  kItemIgnored = 0x000E,
};

// Reads one item and appends it to `list` when its type is kept. False when
// the packet ended inside the item (nothing is appended then).
bool ReadServerListItem(ReplyReader& in, std::vector<TServerListItem>& list);

// SNAC(0x13,0x06) from `pkt.Len`: the items, or nothing when the list does
// not start as it must, holds no item, or is cut short before its first
// whole item. `end` is the number of bytes of the SNAC, header included.
std::optional<std::vector<TServerListItem>> ReadServerList(TPacketBuffer& pkt, std::size_t end);

// SNAC(0x13,0x0E): the first result code, any code but 0x0000, 0x0002,
// 0x0003 and 0x000E reported as 0x000A; nothing when cut short.
std::optional<std::uint16_t> ReadListChangeAck(TPacketBuffer& pkt, std::size_t end);

struct TAuthRequestRec {
  std::string UIN;
  std::string Reason;  // decoded from UTF-8
};
// SNAC(0x13,0x19).
std::optional<TAuthRequestRec> ReadAuthRequest(TPacketBuffer& pkt, std::size_t end);

struct TAuthReplyRec {
  std::string UIN;
  bool Granted = false;  // the answer byte is 1
  std::string Reason;    // as received
};
// SNAC(0x13,0x1B).
std::optional<TAuthReplyRec> ReadAuthReply(TPacketBuffer& pkt, std::size_t end);

// SNAC(0x13,0x1C): the UIN, when the block's TLV is of type 0x0001.
std::optional<std::string> ReadAddedYou(TPacketBuffer& pkt, std::size_t end);

}  // namespace icq
