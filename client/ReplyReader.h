// Reading the fields of one server SNAC in order without ever going past the
// end of the packet: a field that would run past it reads as 0 or empty,
// and the reader is `cut()` from then on, so that the caller can drop a
// record that was cut short instead of passing on what lies beyond.
//
// The packet readers of PacketBuffer.h do the reading; this only checks
// each field's room first. Bytes past their read guard count as outside.
//
// Thread-safe: works on the caller's record only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "icq/PacketBuffer.h"

namespace icq {

class ReplyReader {
 public:
  // Reads from `pkt.Len` on; `end` is the number of bytes of the SNAC
  // (header included) in `pkt`.
  ReplyReader(TPacketBuffer& pkt, std::size_t end);

  std::uint32_t ReadBE(int width);
  std::uint32_t ReadLE(int width);
  // A little-endian length that counts a terminating zero, the text and
  // the zero; a zero length still has its terminator byte.
  std::string ReadLNTS();
  // A 1-byte length, then the text.
  std::string ReadBStr();
  // A 16-bit big-endian length, then the text.
  std::string ReadWStr();
  // A TLV holding a number: type, length, and a big-endian value as wide as
  // the low byte of the length (its low 32 bits).
  std::uint32_t ReadTLVInt(std::uint16_t& type);
  std::string ReadText(std::size_t count);
  void Skip(std::size_t count);
  bool cut() const { return cut_; }

 private:
  bool Fits(std::size_t count);

  TPacketBuffer& pkt_;
  std::size_t end_;
  bool cut_ = false;
};

}  // namespace icq
