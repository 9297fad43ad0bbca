// HTML-wrapped message texts, as many clients send every line, to plain
// text; and the escaping that lets such clients show our texts as written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "icq/TextCodecs.h"
#include "platform/CodePage.h"

namespace icq {

namespace {

// The longest entity looked at, between '&' and ';': "&#x10FFFF;" and every
// named one fit, and the bound keeps each '&' a constant amount of work.
constexpr std::size_t kMaxEntityName = 10;
constexpr std::uint64_t kLastCodePoint = 0x10FFFF;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsAlnum(char c) {
  const char lower = Lower(c);
  return IsDigit(c) || (lower >= 'a' && lower <= 'z');
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  const char lower = Lower(c);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

bool EqualsIgnoreCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (Lower(text[k]) != lowerWord[k]) return false;
  }
  return true;
}

// Whether `text` starts with the tag name `lowerName`, followed by what may
// end a tag's name: its end, blanks before attributes, or '/'. `text` is
// what follows the '<'.
bool StartsWithTagName(std::string_view text, std::string_view lowerName, bool nameMayEndText) {
  if (text.size() < lowerName.size()) return false;
  if (!EqualsIgnoreCase(text.substr(0, lowerName.size()), lowerName)) return false;
  if (text.size() == lowerName.size()) return nameMayEndText;
  const char next = text[lowerName.size()];
  return next == '>' || next == '/' || IsBlank(next);
}

// A code point in the system code page; '?' for one that no text can hold.
char CodePointChar(std::uint64_t code) {
  if (code == 0 || code > kLastCodePoint || (code >= 0xD800 && code <= 0xDFFF)) return '?';
  return platform::FromUnicode(platform::SystemCodePage, static_cast<char32_t>(code));
}

// The character of a numeric entity's name ("#1087", "#x43F"), or 0 when
// the name is not a well-formed number.
char NumericEntity(std::string_view name) {
  std::string_view digits = name.substr(1);
  const bool hex = !digits.empty() && Lower(digits[0]) == 'x';
  if (hex) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  // The name is at most kMaxEntityName long, so the value cannot overflow.
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int digit = hex ? HexValue(c) : (IsDigit(c) ? c - '0' : -1);
    if (digit < 0) return 0;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
  }
  return CodePointChar(value);
}

// The character an entity's name stands for, or 0 for a name we do not
// know (it then stays as written).
char EntityChar(std::string_view name) {
  if (name.empty()) return 0;
  if (name[0] == '#') return NumericEntity(name);
  struct Named {
    std::string_view name;
    char value;
  };
  static constexpr Named kNamed[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '},
  };
  for (const Named& entry : kNamed) {
    if (EqualsIgnoreCase(name, entry.name)) return entry.value;
  }
  return 0;
}

void TrimBlanks(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  std::size_t start = 0;
  while (start < end && IsBlank(text[start])) ++start;
  text.erase(end);
  text.erase(0, start);
}

}  // namespace

bool IsHtmlText(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  if (start == text.size() || text[start] != '<') return false;
  const std::string_view tag = text.substr(start + 1);
  // "<HTML" with nothing after it is no tag yet.
  return StartsWithTagName(tag, "html", false) || StartsWithTagName(tag, "body", false);
}

std::string HtmlToPlainText(std::string_view text) {
  if (!IsHtmlText(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const char c = text[i];
    if (c == '<') {
      const std::size_t close = text.find('>', i + 1);
      if (close == std::string_view::npos) {
        // A tag that never ends: what follows is still the sender's text.
        out.append(text.substr(i));
        break;
      }
      if (StartsWithTagName(text.substr(i + 1, close - i - 1), "br", true)) out += "\r\n";
      i = close + 1;
    } else if (c == '&') {
      std::size_t end = i + 1;
      while (end < size && end - i - 1 < kMaxEntityName && (IsAlnum(text[end]) || text[end] == '#'))
        ++end;
      const char decoded =
          end < size && text[end] == ';' ? EntityChar(text.substr(i + 1, end - i - 1)) : 0;
      if (decoded != 0) {
        out.push_back(decoded);
        i = end + 1;
      } else {
        out.push_back(c);
        ++i;
      }
    } else {
      out.push_back(c);
      ++i;
    }
  }
  TrimBlanks(out);
  return out;
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out.push_back(c);
        break;
    }
  }
  return out;
}

}  // namespace icq
