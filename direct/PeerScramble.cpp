#include "direct/PeerScramble.h"

#include <algorithm>

#include "platform/Random.h"

namespace direct {

// The first 256 bytes of a fixed ASCII text of the peer protocol; kept as
// bytes, since only their values matter.
const std::array<std::uint8_t, 256> PeerScrambleTable = {
    0x41, 0x73, 0x20, 0x70, 0x61, 0x72, 0x74, 0x20, 0x6F, 0x66, 0x20, 0x74, 0x68, 0x69, 0x73, 0x20,
    0x73, 0x6F, 0x66, 0x74, 0x77, 0x61, 0x72, 0x65, 0x20, 0x62, 0x65, 0x74, 0x61, 0x20, 0x76, 0x65,
    0x72, 0x73, 0x69, 0x6F, 0x6E, 0x20, 0x4D, 0x69, 0x72, 0x61, 0x62, 0x69, 0x6C, 0x69, 0x73, 0x20,
    0x69, 0x73, 0x20, 0x67, 0x72, 0x61, 0x6E, 0x74, 0x69, 0x6E, 0x67, 0x20, 0x61, 0x20, 0x6C, 0x69,
    0x6D, 0x69, 0x74, 0x65, 0x64, 0x20, 0x61, 0x63, 0x63, 0x65, 0x73, 0x73, 0x20, 0x74, 0x6F, 0x20,
    0x74, 0x68, 0x65, 0x20, 0x49, 0x43, 0x51, 0x20, 0x6E, 0x65, 0x74, 0x77, 0x6F, 0x72, 0x6B, 0x2C,
    0x20, 0x73, 0x65, 0x72, 0x76, 0x65, 0x72, 0x73, 0x2C, 0x20, 0x64, 0x69, 0x72, 0x65, 0x63, 0x74,
    0x6F, 0x72, 0x69, 0x65, 0x73, 0x2C, 0x20, 0x6C, 0x69, 0x73, 0x74, 0x69, 0x6E, 0x67, 0x73, 0x2C,
    0x20, 0x69, 0x6E, 0x66, 0x6F, 0x72, 0x6D, 0x61, 0x74, 0x69, 0x6F, 0x6E, 0x20, 0x61, 0x6E, 0x64,
    0x20, 0x64, 0x61, 0x74, 0x61, 0x62, 0x61, 0x73, 0x65, 0x73, 0x20, 0x28, 0x22, 0x49, 0x43, 0x51,
    0x20, 0x53, 0x65, 0x72, 0x76, 0x69, 0x63, 0x65, 0x73, 0x20, 0x61, 0x6E, 0x64, 0x20, 0x49, 0x6E,
    0x66, 0x6F, 0x72, 0x6D, 0x61, 0x74, 0x69, 0x6F, 0x6E, 0x22, 0x29, 0x2E, 0x20, 0x54, 0x68, 0x65,
    0x20, 0x49, 0x43, 0x51, 0x20, 0x53, 0x65, 0x72, 0x76, 0x69, 0x63, 0x65, 0x20, 0x61, 0x6E, 0x64,
    0x20, 0x49, 0x6E, 0x66, 0x6F, 0x72, 0x6D, 0x61, 0x74, 0x69, 0x6F, 0x6E, 0x20, 0x6D, 0x61, 0x79,
    0x20, 0x64, 0x61, 0x74, 0x61, 0x62, 0x61, 0x73, 0x65, 0x73, 0x20, 0x28, 0x22, 0x49, 0x43, 0x51,
    0x20, 0x53, 0x65, 0x72, 0x76, 0x69, 0x63, 0x65, 0x73, 0x20, 0x61, 0x6E, 0x64, 0x20, 0x49, 0x6E,
};

namespace {

// Both random numbers are drawn from 0..65534, as other peers draw theirs.
constexpr std::uint32_t kRandomRange = 65535;
// Check positions lie from kFirstCheckPosition up to below n, and below
// kCheckPositionBound in long packets (the position must fit in a byte);
// table indexes lie below kTableIndexBound, and an index at or above it is
// not checked on reading.
constexpr std::size_t kFirstCheckPosition = 10;
constexpr std::size_t kCheckPositionBound = 255;
constexpr std::uint32_t kTableIndexBound = 220;

// S: the part of the body that is scrambled. Versions above 6 leave the
// command byte in the clear.
struct Span {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

Span Scrambled(std::uint8_t* buffer, std::size_t size, int version) {
  if (buffer == nullptr) return {};
  if (version > 6) {
    if (size == 0) return {};
    return {buffer + 1, size - 1};
  }
  return {buffer, size};
}

std::uint32_t WordAt(const std::uint8_t* s, std::size_t i) {
  return static_cast<std::uint32_t>(s[i]) | static_cast<std::uint32_t>(s[i + 1]) << 8 |
         static_cast<std::uint32_t>(s[i + 2]) << 16 | static_cast<std::uint32_t>(s[i + 3]) << 24;
}

void PutWordAt(std::uint8_t* s, std::size_t i, std::uint32_t word) {
  for (std::size_t k = 0; k < 4; ++k) s[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
}

// S[4] and S[6] spread over the check word; both sides mix them in with the
// content as it is before scrambling and after descrambling.
std::uint32_t ContentMix(const std::uint8_t* s) {
  const std::uint32_t a = s[4];
  const std::uint32_t b = s[6];
  return a << 24 | b << 16 | a << 8 | b;
}

// The length takes part in the key modulo 2^32, as a 32-bit peer computes it.
std::uint32_t KeyFor(std::size_t n, std::uint32_t check) {
  return static_cast<std::uint32_t>(n) * PeerKeyMultiplier + check;
}

// XORs the words at 4-byte steps from `first` while the offset stays below
// (n + 3) div 4 -- a count of words used as a byte offset, so about the
// first quarter of S; peers expect exactly that. The offset never passes
// n - 4 for n >= 11, and the bound check keeps it so for any n.
void XorWords(std::uint8_t* s, std::size_t n, std::size_t first, std::uint32_t key) {
  const std::size_t bound = n / 4 + (n % 4 != 0 ? 1 : 0);  // (n + 3) div 4 without overflow
  for (std::size_t i = first; i < bound && i + 4 <= n; i += 4) {
    PutWordAt(s, i, WordAt(s, i) ^ (key + PeerScrambleTable[i % 256]));
  }
}

}  // namespace

void DCEncryptWith(std::uint8_t* buffer, std::size_t size, int version, std::uint32_t r1,
                   std::uint32_t r2) {
  const Span span = Scrambled(buffer, size, version);
  std::uint8_t* const s = span.data;
  const std::size_t n = span.size;
  if (s == nullptr || n < kPeerScrambleMinLength) return;

  const std::size_t x =
      kFirstCheckPosition + r1 % (std::min(n, kCheckPositionBound) - kFirstCheckPosition);
  const std::uint32_t y = r2 % kTableIndexBound;
  const std::uint32_t check =
      (static_cast<std::uint32_t>(x) << 24 | static_cast<std::uint32_t>(s[x] ^ 0xFF) << 16 |
       y << 8 | static_cast<std::uint32_t>(PeerScrambleTable[y] ^ 0xFF)) ^
      ContentMix(s);

  XorWords(s, n, 0, KeyFor(n, check));
  PutWordAt(s, 0, check);
}

void DCEncrypt(std::uint8_t* buffer, std::size_t size, int version) {
  // Drawn into locals: the order of argument evaluation is unspecified, and
  // a seeded sequence must always give the same packet.
  const std::uint32_t r1 = platform::Random(kRandomRange);
  const std::uint32_t r2 = platform::Random(kRandomRange);
  DCEncryptWith(buffer, size, version, r1, r2);
}

bool DCDecrypt(std::uint8_t* buffer, std::size_t size, int version) {
  const Span span = Scrambled(buffer, size, version);
  std::uint8_t* const s = span.data;
  const std::size_t n = span.size;
  if (s == nullptr || n < kPeerScrambleMinLength) return false;

  const std::uint32_t check = WordAt(s, 0);
  XorWords(s, n, 4, KeyFor(n, check));

  const std::uint32_t c = check ^ ContentMix(s);
  const std::size_t x = c >> 24;
  if (x < kFirstCheckPosition || x >= n) return false;
  if (((c >> 16) & 0xFF) != static_cast<std::uint32_t>(s[x] ^ 0xFF)) return false;
  const std::uint32_t y = (c >> 8) & 0xFF;
  if (y < kTableIndexBound &&
      (c & 0xFF) != static_cast<std::uint32_t>(PeerScrambleTable[y] ^ 0xFF)) {
    return false;
  }
  return true;
}

}  // namespace direct
