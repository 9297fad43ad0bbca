#include "platform/SecureRandom.h"

#include "platform/Random.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>

namespace platform {
namespace {

// Seeding the ordinary generator, as a test or a replay does, must not make
// the secrets repeat: they never come from it.
TEST(SecureRandomTest, SecretsDoNotFollowTheSeededGenerator) {
  SetRandomSeed(1234);
  const std::string first = SecureRandomString(32);
  SetRandomSeed(1234);
  const std::string second = SecureRandomString(32);
  EXPECT_NE(first, second);

  std::set<std::uint64_t> values;
  for (int i = 0; i < 1000; ++i) values.insert(SecureRandomUInt64());
  EXPECT_EQ(values.size(), 1000u);
}

// A coarse check that would catch a constant, a counter or a byte stuck at
// zero: bit balance within 4.5 sigma and a byte histogram whose chi-square
// (255 degrees of freedom) stays far below what a skewed source gives.
TEST(SecureRandomTest, BytesLookUniform) {
  const std::string bytes = SecureRandomString(1 << 16);
  std::array<int, 256> histogram{};
  long ones = 0;
  for (unsigned char c : bytes) {
    ++histogram[c];
    ones += std::popcount(c);
  }
  const double bits = 8.0 * static_cast<double>(bytes.size());
  const double sigma = 0.5 * std::sqrt(bits);
  EXPECT_LT(std::abs(static_cast<double>(ones) - bits / 2), 4.5 * sigma);

  const double expected = static_cast<double>(bytes.size()) / 256.0;
  double chiSquare = 0;
  for (int count : histogram) chiSquare += (count - expected) * (count - expected) / expected;
  EXPECT_LT(chiSquare, 400.0) << "255 degrees of freedom: about 255 expected";
}

TEST(SecureRandomTest, FillsEveryByteOfALongBuffer) {
  // Larger than one getrandom call is guaranteed to return at once.
  std::string bytes(1 << 20, '\0');
  SecureRandomBytes({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
  // No 4 KiB page left untouched (all zeros) anywhere in it.
  for (std::size_t page = 0; page < bytes.size(); page += 4096) {
    EXPECT_NE(bytes.substr(page, 4096), std::string(4096, '\0')) << "page at " << page;
  }
}

}  // namespace
}  // namespace platform
