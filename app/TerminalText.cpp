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
  std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
  line += escaped;
}

}  // namespace

std::vector<std::string> TerminalLines(std::string_view cp1251Text) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < cp1251Text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(cp1251Text[i]);
    if (byte == '\r' || byte == '\n') {
      if (byte == '\r' && i + 1 < cp1251Text.size() && cp1251Text[i + 1] == '\n') ++i;
      lines.emplace_back();
      continue;
    }
    const char32_t code = platform::ToUnicode(platform::SystemCodePage, byte);
    if (IsControl(code)) {
      AppendEscaped(lines.back(), byte);
    } else {
      platform::AppendUtf8(lines.back(), code);
    }
  }
  return lines;
}

}  // namespace app
