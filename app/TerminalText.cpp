/*
 * Turns Windows-1251 text into UTF-8 terminal output one byte at a time. Each byte is either
 * decoded through the system code page or escaped as \xHH. TerminalEntry splits the text into
 * lines at its breaks, while TerminalLine escapes the breaks and keeps one line.
 */
#include "app/TerminalText.h"

#include <cstdio>

#include "platform/CodePage.h"

namespace app {

namespace {

bool IsControl(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

void AppendEscaped(std::string& line, unsigned char byte) {
  char escaped[5];
  // Five bytes hold "\x", two hex digits and the terminating NUL.
  std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
  line += escaped;
}

// Appends one byte of text that is not a line break.
void AppendByte(std::string& line, unsigned char byte) {
  const char32_t code = platform::ToUnicode(platform::SystemCodePage, byte);
  if (IsControl(code)) {
    AppendEscaped(line, byte);
  } else {
    platform::AppendUtf8(line, code);
  }
}

// A "|" that opens an entry would read as the mark of a continuation.
bool OpensWithMark(std::size_t index, unsigned char byte) {
  // Only index 0 of the whole entry counts. A "|" that follows a break already comes after the
  // continuation mark.
  return index == 0 && byte == static_cast<unsigned char>(kContinuationMark.front());
}

}  // namespace

std::vector<std::string> TerminalEntry(std::string_view cp1251Text) {
  // Starts with one empty line, so an empty text gives exactly one empty line.
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < cp1251Text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(cp1251Text[i]);
    if (byte == '\r' || byte == '\n') {
      // A CR directly followed by LF is one break: "a\r\nb" gives "a" and "| b", not an extra
      // empty continuation line.
      if (byte == '\r' && i + 1 < cp1251Text.size() && cp1251Text[i + 1] == '\n') ++i;
      lines.emplace_back(kContinuationMark);
    } else if (OpensWithMark(i, byte)) {
      AppendEscaped(lines.back(), byte);
    } else {
      AppendByte(lines.back(), byte);
    }
  }
  return lines;
}

std::string TerminalLine(std::string_view cp1251Text) {
  std::string line;
  for (std::size_t i = 0; i < cp1251Text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(cp1251Text[i]);
    // Here CR and LF are escaped like the other controls instead of starting a new line.
    if (byte == '\r' || byte == '\n' || OpensWithMark(i, byte)) {
      AppendEscaped(line, byte);
    } else {
      AppendByte(line, byte);
    }
  }
  return line;
}

}  // namespace app
