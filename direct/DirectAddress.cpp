#include "direct/DirectAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace direct {

namespace {

// "255.255.255.255"
constexpr std::size_t kLongestDotted = 15;

}  // namespace

std::optional<std::uint32_t> ParseDirectAddress(std::string_view text) {
  // inet_pton stops at a zero byte; whatever follows one must not pass.
  if (text.size() > kLongestDotted || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  in_addr address{};
  if (::inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) return std::nullopt;
  if (address.s_addr == htonl(INADDR_ANY) || address.s_addr == htonl(INADDR_BROADCAST)) {
    return std::nullopt;
  }
  return address.s_addr;
}

}  // namespace direct
