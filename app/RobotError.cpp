/*
 * Turns text into UINs and builds the error for text that is not one. UINFromText combines
 * ParseUIN with NotAUIN to raise RobotError.
 */
#include "app/RobotError.h"

namespace app {

namespace {

// Enough to recognise a mistyped UIN; a whole line of junk would bury the
// message.
constexpr std::size_t kQuotedTextMax = 40;

}  // namespace

std::optional<std::uint32_t> ParseUIN(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::uint64_t value = 0;
  const std::size_t firstDigit = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Stopping once past 32 bits keeps the 64-bit value from overflowing however many digits
    // follow. "4294967296" stops at 4294967296 and is refused.
    if (value > 0xFFFFFFFFu) break;
  }
  // "  42" gives 42. Trailing blanks, "42x", "" and blanks alone all give empty.
  if (i == firstDigit || i != text.size() || value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::string NotAUIN(std::string_view text) {
  std::string quoted(text.substr(0, kQuotedTextMax));
  // "..." marks only text longer than the 40 bytes quoted.
  if (text.size() > kQuotedTextMax) quoted += "...";
  return "'" + quoted + "' is not a UIN";
}

std::uint32_t UINFromText(std::string_view text) {
  const std::optional<std::uint32_t> uin = ParseUIN(text);
  if (!uin) throw RobotError(NotAUIN(text));
  return *uin;
}

}  // namespace app
