// Converters that turn message texts arriving in richer encodings (RTF,
// UTF-8, XML-style tagged replies) into the 8-bit Windows-1251 strings that
// the client's events carry. None of them fails: input that does not fit is
// passed through or converted as far as the rules go.
//
// Thread-safe: pure functions, no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace icq {

// The plain text of an RTF document: paragraph and line breaks become CR LF,
// \tab a TAB, \uN a Cyrillic letter (see UnicodeToCP1251), \'hh its byte;
// destination groups (\*) and groups that directly follow a control word are
// dropped, as are font and style table entries. A text that does not start
// with "{\rtf" or whose braces do not balance is returned unchanged. Any
// nesting depth is handled without deep recursion.
std::string RtfToPlainText(std::string_view text);

// Replaces every UTF-8 multi-byte sequence by its character in the system
// code page ('?' when the page lacks it, and one '?' per maximal ill-formed
// part of a broken sequence). A lead byte takes the next bytes as its
// continuation bytes whatever they are; a sequence cut off by the end of the
// text is dropped; ASCII and stray continuation bytes pass unchanged.
std::string DecodeUTF8(std::string_view text);

// The text between the first "<name>" and the first "</name>"; empty when
// either tag is missing or the closing tag comes first.
std::string GetTagValue(std::string_view name, std::string_view text);

// U+0410..U+044F (Cyrillic А..я) to 0xC0..0xFF; every other code point,
// Ё and ё included, to '?'. This is the RTF converter's own small table, not
// the full code page.
char UnicodeToCP1251(std::int64_t code);

}  // namespace icq
