// The millisecond tick count that idle timeouts are measured with. Like the
// Windows tick count, it is 32 bits wide and wraps (after about 49.7 days), so
// elapsed time is always taken with TicksSince, never with a plain compare.
//
// Thread-safe.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of the steady clock (on Linux: since boot), truncated to 32
// bits.
std::uint32_t GetTickCount();

// Milliseconds from `then` to `now`, correct across one wrap of the counter.
constexpr std::uint32_t TicksSince(std::uint32_t now, std::uint32_t then) {
  return static_cast<std::uint32_t>(now - then);
}

}  // namespace platform
