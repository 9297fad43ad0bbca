#include "app/RobotError.h"

namespace app {

std::uint32_t UINFromText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::uint64_t value = 0;
  const std::size_t firstDigit = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (value > 0xFFFFFFFFu) break;
  }
  if (i == firstDigit || i != text.size() || value > 0xFFFFFFFFu) {
    throw RobotError("'" + std::string(text) + "' is not a valid integer value");
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace app
