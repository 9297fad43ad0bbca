/*
 * Fills buffers from the kernel with getrandom, looping because one call may return fewer bytes
 * than asked or be interrupted, and builds strings and big-endian 32- and 64-bit integers on that
 * one loop.
 */
#include "platform/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

void SecureRandomBytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
      continue;
    }
    // Only an interrupted call (EINTR) is retried; a zero return or any other error aborts, since
    // the loop could make no progress.
    if (got < 0 && errno == EINTR) continue;
    std::fprintf(stderr, "getrandom failed: %s\n", std::strerror(errno));
    std::abort();
  }
}

std::string SecureRandomString(std::size_t count) {
  std::string bytes(count, '\0');
  SecureRandomBytes({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
  return bytes;
}

std::uint32_t SecureRandomUInt32() {
  std::uint8_t b[4];
  SecureRandomBytes(b);
  return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
         static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

std::uint64_t SecureRandomUInt64() {
  return static_cast<std::uint64_t>(SecureRandomUInt32()) << 32 | SecureRandomUInt32();
}

}  // namespace platform
