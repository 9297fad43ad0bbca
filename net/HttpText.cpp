/*
 * Implements the text helpers declared in HttpText.h for the proxy and HTTP tunnel code.
 * Base64Encode packs each three input bytes into a 24-bit group and emits four alphabet
 * characters, padding a short last group. SplitHeaderLines feeds HTTPStatusText and
 * HTTPContentLength, which read only the split lines. AnsiLowerCase maps each byte through Unicode
 * and back, using the private ToLower.
 */
#include "net/HttpText.h"

#include <cstring>

#include "platform/CodePage.h"

namespace net {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::string_view kContentLengthPrefix = "Content-Length: ";
// The Content-Length value is cut to this many characters before parsing, so longer text is
// ignored.
constexpr std::size_t kContentLengthExamined = 255;

// The small letter of a Cyrillic or Latin capital; other code points stay.
char32_t ToLower(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;  // А..Я
  // Maps 0x0400..0x040F to 0x0450..0x045F, e.g. 0x0401 becomes 0x0451.
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;  // Ѐ..Џ
  if (c == 0x0490) return 0x0491;                   // Ґ
  return c;
}

}  // namespace

std::string Base64Encode(std::string_view text) {
  std::string out;
  // Four characters per started group of three, e.g. 4 bytes reserve (4+2)/3*4 = 8.
  out.reserve((text.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= text.size(); i += 3) {
    const std::uint32_t group =
        static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8 |
        static_cast<unsigned char>(text[i + 2]);
    out += kBase64Alphabet[group >> 18 & 0x3F];
    out += kBase64Alphabet[group >> 12 & 0x3F];
    out += kBase64Alphabet[group >> 6 & 0x3F];
    out += kBase64Alphabet[group & 0x3F];
  }
  // One leftover byte gives two characters and "==", two leftover bytes give three characters and
  // "=".
  const std::size_t rest = text.size() - i;
  if (rest > 0) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << 16;
    if (rest == 2)
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8;
    out += kBase64Alphabet[group >> 18 & 0x3F];
    out += kBase64Alphabet[group >> 12 & 0x3F];
    out += rest == 2 ? kBase64Alphabet[group >> 6 & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::vector<std::string> SplitHeaderLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(pos));
      break;
    }
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
    // A CR followed by LF counts as one line end; a lone CR does not swallow a following CR, so
    // "\r\r" gives two empty lines.
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}

std::string HTTPStatusText(const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  const std::string& first = lines.front();
  const std::size_t blank = first.find(' ');
  if (blank == std::string::npos) return {};
  return first.substr(blank + 1);
}

std::uint32_t HTTPContentLength(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (!line.starts_with(kContentLengthPrefix)) continue;
    const std::string_view value =
        std::string_view(line).substr(kContentLengthPrefix.size(), kContentLengthExamined);
    std::size_t i = 0;
    while (i < value.size() && value[i] == ' ') ++i;
    std::uint64_t number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
      number = number * 10 + static_cast<std::uint64_t>(value[i] - '0');
      // Stops as soon as the value passes 32 bits, so the 64-bit accumulator can never overflow.
      if (number > 0xFFFFFFFF) return 0xFFFFFFFF;
    }
    return static_cast<std::uint32_t>(number);
  }
  return 0;
}

std::string IPToStr(std::uint32_t address) {
  unsigned char bytes[4];
  // Copying the bytes in memory order reads the octets of a network-order address first to last.
  std::memcpy(bytes, &address, sizeof bytes);
  return std::to_string(bytes[0]) + '.' + std::to_string(bytes[1]) + '.' +
         std::to_string(bytes[2]) + '.' + std::to_string(bytes[3]);
}

std::string AnsiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const char32_t code =
        platform::ToUnicode(platform::SystemCodePage, static_cast<unsigned char>(c));
    const char32_t lower = ToLower(code);
    // Only bytes whose code changed are written back, so bytes without a small letter are never
    // round-tripped.
    if (lower != code) c = platform::FromUnicode(platform::SystemCodePage, lower);
  }
  return out;
}

}  // namespace net
