/*
 * Splits HOST[:PORT] text at its last ':' and checks the port part, writing a one-line reason into
 * `error` when either part is refused.
 */
#include "cli/HostPort.h"

namespace cli {

std::optional<std::uint16_t> ParsePort(std::string_view text, std::uint16_t lowest,
                                       std::string& error) {
  unsigned value = 0;
  // At most five characters keep `value` under 100000, so it cannot overflow; "00080" passes as
  // 80, while "65536" fails the range check.
  bool digits = !text.empty() && text.size() <= 5;
  for (const char c : text) {
    if (c < '0' || c > '9') digits = false;
    if (digits) value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (!digits || value < lowest || value > 65535) {
    error = "bad port '" + std::string(text) + "': a port is a number from " +
            std::to_string(lowest) + " to 65535";
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<HostPort> ParseHostPort(std::string_view text, std::uint16_t defaultPort,
                                      std::uint16_t lowestPort, std::string& error) {
  // With no ':', substr takes the whole text as the host; "srv:" reaches ParsePort with empty text
  // and is refused.
  const std::size_t colon = text.rfind(':');
  HostPort address{std::string(text.substr(0, colon)), defaultPort};
  if (address.host.empty()) {
    error = "no host in '" + std::string(text) + "': HOST or HOST:PORT";
    return std::nullopt;
  }
  if (colon != std::string_view::npos) {
    const auto port = ParsePort(text.substr(colon + 1), lowestPort, error);
    if (!port) return std::nullopt;
    address.port = *port;
  }
  return address;
}

}  // namespace cli
