// Golden bytes in tests are written as hex ("2A 02 00 10", spacing free) and
// compared in one spelling ("2A 02 00 10"), so that a mismatch shows the byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Hex digits to bytes; everything but hex digits is ignored.
inline std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (char c : hex) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

inline std::string BytesHex(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02X", bytes[i]);
    if (!out.empty()) out += ' ';
    out += cell;
  }
  return out;
}

inline std::string BytesHex(std::string_view bytes) {
  return BytesHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Loosely written hex in the comparison spelling.
inline std::string Hex(std::string_view hex) {
  const auto bytes = FromHex(hex);
  return BytesHex(bytes.data(), bytes.size());
}

// Bytes as printable text, the rest (and the backslash) as \xHH, for
// readable failure messages.
inline std::string Printable(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      text += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      text += hex;
    }
  }
  return text;
}

}  // namespace testsupport
