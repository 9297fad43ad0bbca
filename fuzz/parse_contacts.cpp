// Contact-list messages are built by the sending client, not by us.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "icq/Conversions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  icq::ParseContacts(text, lines);
  for (const std::string& line : lines) {
    // Every line is "uin=nick" with both halves present.
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == line.size()) __builtin_trap();
  }
  return 0;
}
