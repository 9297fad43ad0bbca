// The big-endian 16-bit number, as FLAP and SNAC headers, TLVs and UCS-2BE
// text carry it, read from two bytes the caller knows are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace icq {

constexpr std::uint16_t WordAt(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

constexpr std::uint16_t WordAt(std::string_view bytes, std::size_t at = 0) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) << 8 |
                                    static_cast<std::uint8_t>(bytes[at + 1]));
}

}  // namespace icq
