// Converters that turn message texts arriving in richer encodings (RTF,
// UTF-8, UCS-2BE, HTML, XML-style tagged replies) into the 8-bit
// Windows-1251 strings that the client's events carry, and back into UCS-2BE
// and HTML for clients that want those. None of them fails: input that does
// not fit is passed through or converted as far as the rules go.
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

// UCS-2BE (UTF-16BE: surrogate pairs are read too) to the system code page.
// A character the page lacks becomes one '?', a surrogate pair included, as
// does a surrogate without its partner. U+0000 is dropped (some clients end
// their text with one, and a zero byte must never reach a relayed line), and
// so is an odd last byte, which is half a code unit and no character.
std::string DecodeUCS2BE(std::string_view bytes);

// A message text marked with character set 2. That set is UCS-2BE on the
// wire, but senders exist that put UTF-8 there: a text that is well-formed
// UTF-8 and holds no byte below 0x20 but TAB, CR and LF is read as UTF-8
// (DecodeUTF8), anything else as UCS-2BE. UCS-2BE of Cyrillic or of ASCII
// always holds bytes below 0x20, so it never passes for UTF-8.
std::string DecodeCharset2(std::string_view bytes);

// The system code page to UCS-2BE: two bytes per byte, every byte of the
// page being one character of the Basic Multilingual Plane.
std::string EncodeUCS2BE(std::string_view text);

// Whether the text is HTML as clients wrap their messages: after leading
// blanks (space, TAB, CR, LF) it opens with an <HTML> or <BODY> tag, in any
// case and with or without attributes.
bool IsHtmlText(std::string_view text);

// The plain text of an HTML-wrapped message (see IsHtmlText); any other text
// comes back unchanged. Tags are removed and <BR> becomes CR LF; the
// entities &lt; &gt; &amp; &quot; &apos; &nbsp; (a space) and numeric ones
// (&#1087; &#x43F;) are decoded into the system code page, '?' for a
// character it lacks and for a code of 0 or beyond Unicode; any other
// entity stays as written. A '<' without a closing '>' keeps the rest of the
// text as it stands. The blanks that the wrapping leaves around the text are
// trimmed. Linear in the text's length; the result is never longer.
std::string HtmlToPlainText(std::string_view text);

// '<', '>' and '&' as entities, for clients that read our texts as HTML;
// every other byte unchanged.
std::string EscapeHtml(std::string_view text);

}  // namespace icq
