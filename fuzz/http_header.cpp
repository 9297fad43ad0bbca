// HTTP response headers come from proxies and tunnel gateways.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/HttpText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = net::SplitHeaderLines(text);
  const std::string status = net::HTTPStatusText(lines);
  // Traps if the status text comes out longer than the whole input it was read from.
  if (status.size() > size) __builtin_trap();
  // Both results are dropped: these two calls only run their code on the fuzzed lines and status.
  net::HTTPContentLength(lines);
  net::AnsiLowerCase(status);
  return 0;
}
