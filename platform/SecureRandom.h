// Unguessable bytes for secrets: login cookies, login keys, tunnel session
// ids and direct-connection cookies. They come straight from the kernel's
// random source (getrandom), so that no number of observed values lets
// anyone predict the next one. Sequence numbers and other values that only
// need to look varied keep using platform::Random.
//
// Thread-safe: every call asks the kernel afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace platform {

// Fills `out` from the kernel's random source. Blocks only until the source
// is initialised at boot; aborts the process if the kernel refuses, since
// handing out a secret that can be guessed is worse than stopping.
void SecureRandomBytes(std::span<std::uint8_t> out);

// `count` bytes from the kernel's random source, in a string.
std::string SecureRandomString(std::size_t count);

// A uniform value over all 32 bits, or over all 64 bits.
std::uint32_t SecureRandomUInt32();
std::uint64_t SecureRandomUInt64();

}  // namespace platform
