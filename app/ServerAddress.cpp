/*
 * Parses HOST[:PORT]. The last colon splits the host from the port, and the port is kDefaultPort
 * when there is no colon. Any bad part makes the whole result empty.
 */
#include "app/ServerAddress.h"

namespace app {

namespace {

constexpr std::uint16_t kDefaultPort = 5190;

}  // namespace

std::optional<ServerAddress> ParseServerAddress(std::string_view text) {
  // Without a colon, substr(0, npos) keeps the whole text as the host.
  const std::size_t colon = text.rfind(':');
  ServerAddress address;
  address.host = std::string(text.substr(0, colon));
  address.port = kDefaultPort;
  if (colon != std::string_view::npos) {
    const std::string_view digits = text.substr(colon + 1);
    // Five digits at most keep value below 100000, so it cannot overflow before the range check.
    // "name:" fails here.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    address.port = static_cast<std::uint16_t>(value);
  }
  // A text like ":5191" passes the port checks but fails here.
  if (address.host.empty()) return std::nullopt;
  return address;
}

}  // namespace app
