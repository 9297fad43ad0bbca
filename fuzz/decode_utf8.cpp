// UTF-8 message texts and SMS bodies come straight from the network.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "icq/TextCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Every input byte yields at most one output byte.
  if (icq::DecodeUTF8(text).size() > size) __builtin_trap();
  return 0;
}
