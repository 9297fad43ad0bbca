// Conversion between the 8-bit Windows code pages that the ICQ texts use and
// Unicode (UTF-8 at the program's edges). Every byte of each page has a code
// point, so bytes survive a round trip; a character that a page cannot hold
// becomes '?'.
//
// Thread-safe: pure functions over constant tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A value cast from any other number is treated as Cp1251, the system page.
enum class CodePage : std::uint16_t {
  Cp1250 = 1250,  // Central European (Hungarian error texts)
  Cp1251 = 1251,  // Cyrillic: the system code page of every robot text
  Cp1252 = 1252,  // Western European (English, Norwegian, German texts)
};

// The code page of every 8-bit text the program sends, shows or stores.
inline constexpr CodePage SystemCodePage = CodePage::Cp1251;

// The code point of one byte. Bytes that a page leaves undefined map to the
// C1 control of the same value (U+0080..U+009F), as Windows does, so that
// they come back unchanged.
char32_t ToUnicode(CodePage page, unsigned char byte);

// The byte for a code point, or '?' when the page has no such character.
char FromUnicode(CodePage page, char32_t code);

// 8-bit text in `page` to UTF-8.
std::string ToUtf8(std::string_view text, CodePage page = SystemCodePage);

// UTF-8 to 8-bit text in `page`. Characters the page lacks become '?'; each
// maximal ill-formed subsequence of the input (Unicode's recommended
// practice) also becomes one '?'.
std::string FromUtf8(std::string_view utf8, CodePage page = SystemCodePage);

// Appends the UTF-8 form of one code point (U+FFFD for a surrogate or a
// value above U+10FFFF).
void AppendUtf8(std::string& out, char32_t code);

}  // namespace platform
