// A server's address on a command line: "HOST" or "HOST:PORT", the port
// split off at the last ':'. Every program reads addresses and ports with
// these two functions, so that a bad port is refused the same way, with the
// same words, everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// The port that ICQ servers listen on, taken when an address has none.
inline constexpr std::uint16_t kIcqPort = 5190;

struct HostPort {
  std::string host;
  std::uint16_t port = 0;

  std::string Text() const { return host + ":" + std::to_string(port); }
};

// A decimal port from `lowest` (1, or 0 where 0 means "any free port") to
// 65535. Empty, with `error` saying why, for anything else.
std::optional<std::uint16_t> ParsePort(std::string_view text, std::uint16_t lowest,
                                       std::string& error);

// HOST[:PORT] with `defaultPort` when the port is left out.
std::optional<HostPort> ParseHostPort(std::string_view text, std::uint16_t defaultPort,
                                      std::uint16_t lowestPort, std::string& error);

}  // namespace cli
