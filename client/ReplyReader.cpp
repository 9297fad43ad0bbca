/*
 * Each read first asks Fits whether its bytes end at or before end_. The first field that does not
 * fit sets cut_ for good. Every later read then returns 0 or empty and leaves pkt.Len where it is,
 * so one short field marks the rest of the record as unreadable.
 */
#include "client/ReplyReader.h"

#include <algorithm>

namespace icq {

ReplyReader::ReplyReader(TPacketBuffer& pkt, std::size_t end)
    // The packet readers give nothing past their guard, so neither does this.
    : pkt_(pkt), end_(std::min<std::size_t>(end, std::size_t{PKT_READ_GUARD} + 1)) {}

bool ReplyReader::Fits(std::size_t count) {
  // Once cut_ is set, no later field passes, not even one that would fit or a read of zero bytes.
  if (!cut_ && std::size_t{pkt_.Len} + count > end_) cut_ = true;
  return !cut_;
}

std::uint32_t ReplyReader::ReadBE(int width) {
  return Fits(static_cast<std::size_t>(width)) ? PktReadInt(pkt_, width) : 0;
}

std::uint32_t ReplyReader::ReadLE(int width) {
  return Fits(static_cast<std::size_t>(width)) ? PktReadIntLE(pkt_, width) : 0;
}

std::string ReplyReader::ReadLNTS() {
  if (!Fits(2)) return {};
  const std::uint32_t length = std::uint32_t{pkt_.Buf[pkt_.Len]} |
                               (std::uint32_t{pkt_.Buf[pkt_.Len + 1]} << 8);
  // A zero length still takes its terminator byte, so at least 3 bytes must fit. A length of 0
  // needs 2 + 1; a length of 5 needs 2 + 5.
  if (!Fits(2 + std::max<std::uint32_t>(length, 1))) return {};
  return PktReadLNTS(pkt_);
}

std::string ReplyReader::ReadText(std::size_t count) {
  if (!Fits(count)) return {};
  return PktReadStr(pkt_, static_cast<int>(count));
}

std::string ReplyReader::ReadBStr() {
  return ReadText(ReadBE(1));
}

std::string ReplyReader::ReadWStr() {
  return ReadText(ReadBE(2));
}

std::uint32_t ReplyReader::ReadTLVInt(std::uint16_t& type) {
  type = static_cast<std::uint16_t>(ReadBE(2));
  return ReadBE(static_cast<int>(ReadBE(2) & 0xFF));
}

void ReplyReader::Skip(std::size_t count) {
  if (Fits(count)) pkt_.Len = static_cast<std::uint16_t>(pkt_.Len + count);
}

}  // namespace icq
