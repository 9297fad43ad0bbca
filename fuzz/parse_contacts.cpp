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
    // Every line is "uin=nick" with both halves present (either half may
    // itself hold '=', so only the shortest form can be checked).
    if (line.size() < 3 || line.find('=') == std::string::npos) __builtin_trap();
  }
  return 0;
}
