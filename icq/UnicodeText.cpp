// UCS-2BE message texts (character set 2) to and from the system code page.
#include <cstddef>
#include <cstdint>

#include "icq/TextCodecs.h"
#include "icq/WireWord.h"
#include "platform/CodePage.h"

namespace icq {

namespace {

constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kHighSurrogateLast = 0xDBFF;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kLowSurrogateLast = 0xDFFF;

bool IsHighSurrogate(char32_t unit) {
  return unit >= kHighSurrogateFirst && unit <= kHighSurrogateLast;
}
bool IsLowSurrogate(char32_t unit) {
  return unit >= kLowSurrogateFirst && unit <= kLowSurrogateLast;
}

char32_t UnitAt(std::string_view bytes, std::size_t at) {
  return WordAt(bytes, at);
}

// Control bytes that a UTF-8 sender's text may hold; any other byte below
// 0x20 means the text is UCS-2BE after all.
bool IsTextControl(unsigned char byte) {
  return byte == '\t' || byte == '\r' || byte == '\n';
}

// Well-formed UTF-8 after Unicode's table 3-7 (no overlong forms, no
// surrogates, nothing past U+10FFFF), with no control byte but TAB, CR, LF.
bool IsPlainUtf8(std::string_view text) {
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if (lead < 0x20 && !IsTextControl(lead)) return false;
      ++i;
      continue;
    }
    std::size_t trail = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (size - i - 1 < trail) return false;
    for (std::size_t k = 1; k <= trail; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      // Only the first continuation byte has a narrowed range.
      const unsigned char min = k == 1 ? low : 0x80;
      const unsigned char max = k == 1 ? high : 0xBF;
      if (byte < min || byte > max) return false;
    }
    i += trail + 1;
  }
  return true;
}

}  // namespace

std::string DecodeUCS2BE(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  const std::size_t units = bytes.size() / 2;  // an odd last byte is dropped
  for (std::size_t k = 0; k < units; ++k) {
    const char32_t unit = UnitAt(bytes, 2 * k);
    if (unit == 0) continue;
    if (IsHighSurrogate(unit) && k + 1 < units && IsLowSurrogate(UnitAt(bytes, 2 * k + 2))) {
      // A character beyond the BMP: no 8-bit page has one.
      out.push_back('?');
      ++k;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      out.push_back('?');
    } else {
      out.push_back(platform::FromUnicode(platform::SystemCodePage, unit));
    }
  }
  return out;
}

std::string DecodeCharset2(std::string_view bytes) {
  if (IsPlainUtf8(bytes)) return DecodeUTF8(bytes);
  return DecodeUCS2BE(bytes);
}

std::string EncodeUCS2BE(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    const char32_t code = platform::ToUnicode(platform::SystemCodePage, static_cast<unsigned char>(c));
    out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
  }
  return out;
}

}  // namespace icq
