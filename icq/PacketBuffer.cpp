/*
 * Builds and parses packets through one 16-bit cursor. Every writer ends in PktAddData or the
 * integer writers, which clamp to Room and move Len through Advance. Every reader passes
 * IntReadBlocked or the guard in PktReadStr, and fetches bytes through ByteAt. Strings, TLVs and
 * headers are built from these, so cutting at the buffer end happens in one place. A FLAP packet
 * is made by PktInitFLAP, then the SNAC and fields, then PktFinalFLAP. PktBeginTLV and PktEndTLV
 * bracket a TLV in the same way.
 */
#include "icq/PacketBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "icq/Conversions.h"

namespace icq {

namespace {

// The first byte of every FLAP header that PktInitFLAP writes.
constexpr std::uint8_t kFlapStartMarker = 0x2A;

// The largest counts that a one-byte or two-byte length prefix can hold; the string writers cut
// text to these.
constexpr std::size_t kMaxByteLength = 0xFF;
constexpr std::size_t kMaxWordLength = 0xFFFF;
// The LNTS length field also counts the terminating zero.
constexpr std::size_t kMaxLntsText = kMaxWordLength - 1;

// Room left in `Buf` at the cursor; 0 when a caller has put `Len` at or past
// the end.
std::size_t Room(const TPacketBuffer& pkt) {
  // For example, Len 8190 leaves 2 bytes, so a 4-byte write keeps only 2 of them.
  return pkt.Len >= PKT_CAPACITY ? 0 : PKT_CAPACITY - pkt.Len;
}

// A byte of the packet, or 0 for a position beyond `Buf`: the SNAC reader
// and wide integer reads may reach there when the caller moved `Len`.
std::uint8_t ByteAt(const TPacketBuffer& pkt, std::size_t index) {
  return index < PKT_CAPACITY ? pkt.Buf[index] : 0;
}

// `Len` is a 16-bit cursor and wraps like one; the sum is formed unsigned so
// that a large width cannot overflow a signed int first.
void Advance(TPacketBuffer& pkt, std::size_t count) {
  // For example, Len 8000 advanced by 70000 gives 78000 - 65536 = 12464.
  pkt.Len = static_cast<std::uint16_t>(pkt.Len + count);
}

// Byte `index` (0 = least significant) of value seen as a number of any
// width: bytes above the fourth are zero.
std::uint8_t ValueByte(std::uint32_t value, std::size_t index) {
  // ValueByte(0x12345678, 0) is 0x78, and index 4 or above gives 0, so a width-6 write starts with
  // two zero bytes.
  return index < 4 ? static_cast<std::uint8_t>(value >> (index * 8)) : 0;
}

std::uint32_t ReadBigEndianAt(const TPacketBuffer& pkt, std::size_t pos, std::size_t width) {
  // Only the last four bytes survive in 32 bits.
  std::uint32_t result = 0;
  // With width 6, k starts at 2: bytes pos+2..pos+5 form the value and the first two are passed
  // over.
  for (std::size_t k = width > 4 ? width - 4 : 0; k < width; ++k) {
    result = (result << 8) | ByteAt(pkt, pos + k);
  }
  return result;
}

bool IntReadBlocked(const TPacketBuffer& pkt, int width) {
  // Len 8100 may still read; at 8101 every integer read gives 0. An allowed read may still run
  // past Buf, and those bytes read as 0 through ByteAt.
  return width <= 0 || pkt.Len > PKT_READ_GUARD;
}

int ClampCount(std::uint32_t count) {
  // A 32-bit length above INT_MAX would turn negative as an int; clamping keeps the count
  // non-negative.
  return static_cast<int>(std::min<std::uint32_t>(count, INT_MAX));
}

}  // namespace

void PktReset(TPacketBuffer& pkt) {
  pkt.Len = 0;
}

void PktAddData(TPacketBuffer& pkt, const void* data, std::size_t count) {
  if (data == nullptr) return;
  // Len 8190 with count 5 copies 2 bytes, and the other 3 are lost without notice.
  count = std::min(count, Room(pkt));
  if (count == 0) return;
  std::memcpy(pkt.Buf + pkt.Len, data, count);
  Advance(pkt, count);
}

void PktAddInt(TPacketBuffer& pkt, std::uint32_t value, int width) {
  if (width <= 0) return;
  const std::size_t count = std::min(static_cast<std::size_t>(width), Room(pkt));
  for (std::size_t k = 0; k < count; ++k) {
    // Value 0x1234, width 2 and Room 1 give count 1, so the single byte written is 0x34.
    pkt.Buf[pkt.Len + k] = ValueByte(value, count - 1 - k);
  }
  Advance(pkt, count);
}

void PktAddIntLE(TPacketBuffer& pkt, std::uint32_t value, int width) {
  if (width <= 0) return;
  const std::size_t count = std::min(static_cast<std::size_t>(width), Room(pkt));
  // With the same cut, the little-endian order keeps 0x34 as well.
  for (std::size_t k = 0; k < count; ++k) pkt.Buf[pkt.Len + k] = ValueByte(value, k);
  Advance(pkt, count);
}

void PktAddStr(TPacketBuffer& pkt, std::string_view text) {
  PktAddData(pkt, text.data(), text.size());
}

void PktAddBStr(TPacketBuffer& pkt, std::string_view text) {
  text = text.substr(0, kMaxByteLength);
  PktAddInt(pkt, static_cast<std::uint32_t>(text.size()), 1);
  PktAddStr(pkt, text);
}

void PktAddUINStr(TPacketBuffer& pkt, std::uint32_t uin) {
  PktAddBStr(pkt, UIntToText(uin));
}

void PktAddWStr(TPacketBuffer& pkt, std::string_view text) {
  text = text.substr(0, kMaxWordLength);
  PktAddInt(pkt, static_cast<std::uint32_t>(text.size()), 2);
  PktAddStr(pkt, text);
}

void PktAddLNTS(TPacketBuffer& pkt, std::string_view text) {
  // An empty text gets no terminator byte: the zero length alone marks it.
  if (text.empty()) {
    PktAddInt(pkt, 0, 2);
    return;
  }
  text = text.substr(0, kMaxLntsText);
  // The length counts the terminator, so "abc" becomes 04 00 61 62 63 00.
  PktAddIntLE(pkt, static_cast<std::uint32_t>(text.size() + 1), 2);
  PktAddStr(pkt, text);
  PktAddInt(pkt, 0, 1);
}

void PktAddTLVInt(TPacketBuffer& pkt, std::uint16_t type, std::uint16_t width,
                  std::uint32_t value) {
  PktAddInt(pkt, type, 2);
  PktAddInt(pkt, width, 2);
  // Width 0 writes the type and a zero length only, because PktAddInt writes nothing for width 0.
  PktAddInt(pkt, value, width);
}

void PktAddTLVStr(TPacketBuffer& pkt, std::uint16_t type, std::string_view text) {
  text = text.substr(0, kMaxWordLength);
  PktAddInt(pkt, type, 2);
  PktAddInt(pkt, static_cast<std::uint32_t>(text.size()), 2);
  PktAddStr(pkt, text);
}

void PktAddTLVData(TPacketBuffer& pkt, std::uint16_t type, std::uint16_t count, const void* data) {
  PktAddInt(pkt, type, 2);
  PktAddInt(pkt, count, 2);
  PktAddData(pkt, data, count);
}

void PktInitFLAP(TPacketBuffer& pkt, std::uint8_t channel, std::uint16_t& seq) {
  pkt.Len = 0;
  PktAddInt(pkt, kFlapStartMarker, 1);
  PktAddInt(pkt, channel, 1);
  // The current seq is written before the increment, so the first packet carries the caller's
  // starting number.
  PktAddInt(pkt, seq, 2);
  PktAddInt(pkt, 0, 2);  // data length, filled in by PktFinalFLAP
  seq = static_cast<std::uint16_t>(seq + 1);
}

void PktAddSNAC(TPacketBuffer& pkt, std::uint16_t family, std::uint16_t subtype,
                std::uint16_t flags, std::uint32_t reqId) {
  PktAddInt(pkt, family, 2);
  PktAddInt(pkt, subtype, 2);
  PktAddInt(pkt, flags, 2);
  PktAddInt(pkt, reqId, 4);
}

TPacketBuffer& PktFinalFLAP(TPacketBuffer& pkt) {
  // For example, Len 26 gives a data length of 20, stored big-endian in bytes 4 and 5 whatever Len
  // is.
  const std::uint16_t dataLen =
      pkt.Len > FLAP_HDR_SIZE ? static_cast<std::uint16_t>(pkt.Len - FLAP_HDR_SIZE) : 0;
  pkt.Buf[4] = static_cast<std::uint8_t>(dataLen >> 8);
  pkt.Buf[5] = static_cast<std::uint8_t>(dataLen);
  return pkt;
}

std::uint32_t PktReadInt(TPacketBuffer& pkt, int width) {
  if (IntReadBlocked(pkt, width)) return 0;
  const auto count = static_cast<std::size_t>(width);
  const std::uint32_t result = ReadBigEndianAt(pkt, pkt.Len, count);
  Advance(pkt, count);
  return result;
}

std::uint16_t PktReadWord(TPacketBuffer& pkt) {
  return static_cast<std::uint16_t>(PktReadInt(pkt, 2));
}

std::uint32_t PktReadIntLE(TPacketBuffer& pkt, int width) {
  if (IntReadBlocked(pkt, width)) return 0;
  const auto count = static_cast<std::size_t>(width);
  // Bytes past the fourth would land above bit 31.
  std::uint32_t result = 0;
  for (std::size_t k = 0; k < std::min<std::size_t>(count, 4); ++k) {
    result |= static_cast<std::uint32_t>(ByteAt(pkt, pkt.Len + k)) << (k * 8);
  }
  Advance(pkt, count);
  return result;
}

std::string PktReadStr(TPacketBuffer& pkt, int count) {
  std::string result;
  if (count <= 0 || pkt.Len > PKT_READ_GUARD) return result;
  // PKT_READ_GUARD + 1 - Len is how many bytes the loop below can still take.
  result.reserve(
      std::min<std::size_t>(static_cast<std::size_t>(count), PKT_READ_GUARD + 1u - pkt.Len));
  // Len 8095 with count 10 reads indices 8095..8100, 6 bytes, and leaves Len at 8101.
  while (count > 0 && pkt.Len <= PKT_READ_GUARD) {
    result.push_back(static_cast<char>(pkt.Buf[pkt.Len]));
    ++pkt.Len;
    --count;
  }
  return result;
}

std::string PktReadBStr(TPacketBuffer& pkt) {
  const std::uint32_t n = PktReadInt(pkt, 1);
  return PktReadStr(pkt, ClampCount(n));
}

std::string PktReadWStr(TPacketBuffer& pkt) {
  const std::uint32_t n = PktReadInt(pkt, 2);
  return PktReadStr(pkt, ClampCount(n));
}

std::string PktReadDWStrLE(TPacketBuffer& pkt) {
  // A length beyond INT_MAX still means "as much as there is", not a
  // negative count.
  const std::uint32_t n = PktReadIntLE(pkt, 4);
  return PktReadStr(pkt, ClampCount(n));
}

std::string PktReadLNTS(TPacketBuffer& pkt) {
  // A length of 4 reads 3 bytes. A length of 0 gives a count of -1, so the text is empty, and the
  // terminator is still skipped.
  const int n = ClampCount(PktReadIntLE(pkt, 2));
  std::string result = PktReadStr(pkt, n - 1);
  Advance(pkt, 1);  // the terminator, skipped even for a zero length
  return result;
}

std::string PktReadTLVStr(TPacketBuffer& pkt, std::uint16_t& type) {
  type = static_cast<std::uint16_t>(PktReadInt(pkt, 2));
  const std::uint32_t n = PktReadInt(pkt, 2);
  return PktReadStr(pkt, ClampCount(n));
}

std::uint32_t PktReadTLVInt(TPacketBuffer& pkt, std::uint16_t& type) {
  type = static_cast<std::uint16_t>(PktReadInt(pkt, 2));
  const std::uint32_t n = PktReadInt(pkt, 2);
  // Only the low byte of the length is the width: 0x0104 reads 4 bytes, and a length of 0 returns
  // 0 without moving Len.
  return PktReadInt(pkt, static_cast<int>(n & 0xFF));
}

void PktReadSNAC(TPacketBuffer& pkt, TSNACHeader& snac) {
  const std::size_t pos = pkt.Len;
  // No guard here: positions past Buf read as 0 through ByteAt.
  snac.Family = static_cast<std::uint16_t>(ReadBigEndianAt(pkt, pos, 2));
  snac.SubType = static_cast<std::uint16_t>(ReadBigEndianAt(pkt, pos + 2, 2));
  snac.Flags = static_cast<std::uint16_t>(ReadBigEndianAt(pkt, pos + 4, 2));
  snac.ReqID = ReadBigEndianAt(pkt, pos + 6, 4);
  Advance(pkt, SNAC_HDR_SIZE);
}

std::uint16_t PktBeginTLV(TPacketBuffer& pkt, std::uint16_t type) {
  // The start returned is where the type begins, so the value starts at start + 4.
  const std::uint16_t start = pkt.Len;
  PktAddInt(pkt, type, 2);
  PktAddInt(pkt, 0, 2);
  return start;
}

void PktEndTLV(TPacketBuffer& pkt, std::uint16_t start) {
  const std::size_t header = std::size_t{start} + 4;
  // Nothing is patched when the header lies outside Buf or the cursor has moved back before it.
  // For example, start 10 and Len 30 store 16 in bytes 12 and 13.
  if (header > PKT_CAPACITY || pkt.Len < header) return;
  const auto length = static_cast<std::uint16_t>(pkt.Len - header);
  pkt.Buf[start + 2] = static_cast<std::uint8_t>(length >> 8);
  pkt.Buf[start + 3] = static_cast<std::uint8_t>(length & 0xFF);
}

}  // namespace icq
