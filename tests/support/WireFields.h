// Protocol fields written out by hand for golden packets in tests: big- and
// little-endian integers and the length-prefixed text forms, as the peers
// on the other side of the wire write them. Nothing here uses the
// project's own packet code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/HexBytes.h"

namespace testsupport::wire {

inline std::string Bytes(std::string_view hex) {
  const auto bytes = FromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

inline std::string U8(std::uint32_t v) {
  return std::string(1, static_cast<char>(v & 0xFF));
}
inline std::string U16(std::uint32_t v) {
  return U8(v >> 8) + U8(v);
}
inline std::string U32(std::uint32_t v) {
  return U16(v >> 16) + U16(v);
}
inline std::string LE16(std::uint32_t v) {
  return U8(v) + U8(v >> 8);
}
inline std::string LE32(std::uint32_t v) {
  return LE16(v) + LE16(v >> 16);
}
inline std::string BStr(std::string_view s) {
  return U8(static_cast<std::uint32_t>(s.size())) + std::string(s);
}
inline std::string WStr(std::string_view s) {
  return U16(static_cast<std::uint32_t>(s.size())) + std::string(s);
}
inline std::string DWStrLE(std::string_view s) {
  return LE32(static_cast<std::uint32_t>(s.size())) + std::string(s);
}
// As senders write it: the length counts the terminator, also for "".
inline std::string LNTS(std::string_view s) {
  return LE16(static_cast<std::uint32_t>(s.size()) + 1) + std::string(s) + U8(0);
}
inline std::string TLV(std::uint16_t type, std::string_view value) {
  return U16(type) + U16(static_cast<std::uint32_t>(value.size())) + std::string(value);
}

}  // namespace testsupport::wire
