// SMS replies carry XML written by a gateway we do not control. The first
// input byte picks how much of the rest is the tag name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "icq/TextCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t nameLen = data[0] % 16;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view name = rest.substr(0, nameLen);
  const std::string_view text = rest.substr(name.size());
  if (icq::GetTagValue(name, text).size() > text.size()) __builtin_trap();
  return 0;
}
