// RTF message bodies come straight from other users.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "icq/TextCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string plain = icq::RtfToPlainText(text);
  // Text that is not accepted as RTF must come back untouched.
  if (!text.starts_with("{\\rtf") && plain != text) __builtin_trap();
  return 0;
}
