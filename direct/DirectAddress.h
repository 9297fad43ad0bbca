// The address the direct-connection manager listens on and announces, as an
// owner names it: one IPv4 address of this host in dotted form, "a.b.c.d".
//
// Thread-safe: a pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace direct {

// The address in network byte order; nullopt unless `text` is exactly four
// decimal numbers 0..255 joined by dots (no leading zeros, nothing around
// them) and names one host: 0.0.0.0 (every interface) and 255.255.255.255
// (broadcast) are refused.
std::optional<std::uint32_t> ParseDirectAddress(std::string_view text);

}  // namespace direct
