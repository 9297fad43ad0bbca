// The login server named on a robot program's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

struct ServerAddress {
  std::string host;
  std::uint16_t port = 0;
};

// "HOST" or "HOST:PORT"; a missing port is the ICQ default, 5190. Empty for
// an empty host or a port that is not a decimal number from 1 to 65535.
std::optional<ServerAddress> ParseServerAddress(std::string_view text);

}  // namespace app
