#include "direct/PeerScramble.h"

#include <gtest/gtest.h>

#include "platform/Random.h"
#include "support/HexBytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace direct {
namespace {

using testsupport::BytesHex;
using testsupport::FromHex;
using testsupport::Hex;

// Known-answer vectors. Every expected byte below was computed once by a
// separate Python model of the scrambling, written from the algorithm's
// description and the protocol's published table, not from this code. The
// first row was also worked out by hand: n = 11 so X = 10, Y = 3, check =
// (0A E5 03 8F) xor (14 16 14 16) = 1E F3 17 99, and the loop covers only
// the word at S[0], which the check then replaces.

struct Vector {
  const char* name;
  int version;
  std::uint32_t r1;
  std::uint32_t r2;
  const char* plain;
  const char* scrambled;
};

const Vector kShortVectors[] = {
    {"shortest S", 8, 7, 3, "02 10 11 12 13 14 15 16 17 18 19 1A",
     "02 99 17 F3 1E 14 15 16 17 18 19 1A"},
    {"acknowledgement", 8, 1234, 5678,
     "02 00 00 00 00 DA 07 0E 00 34 12 00 00 00 00 00 00 00 00 00"
     "00 00 00 01 00 00 00 00 00 01 00 00 00 00 00 00 FF FF FF 00",
     "02 83 68 F1 C0 66 D1 6B 81 FE C4 65 81 00 00 00 00 00 00 00"
     "00 00 00 01 00 00 00 00 00 01 00 00 00 00 00 00 FF FF FF 00"},
    // Below version 7 the command byte is part of S.
    {"version 6", 6, 100, 40, "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3",
     "2B 8C F3 AE 08 D9 46 65 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3"},
};

// Longer packets: body[0] = 0x02, S[k] = (k * mul + add) mod 256. Only the
// excerpts are listed; from `plainFrom` on (beyond the scrambled quarter)
// the body is left as it was.
struct Excerpt {
  std::size_t offset;  // in the body
  const char* hex;
};

struct LongVector {
  const char* name;
  std::size_t n;
  unsigned mul;
  unsigned add;
  std::uint32_t r1;
  std::uint32_t r2;
  std::vector<Excerpt> excerpts;
  std::size_t plainFrom;
  bool whole;  // the excerpts give every scrambled byte
};

const LongVector kLongVectors[] = {
    // n >= 255: X = 10 + 65534 mod 245; Y = 219, the last checked index.
    // (300 + 3) div 4 = 75: the words at S[0..72], body bytes 1 to 76.
    {"n = 300",
     300,
     7,
     3,
     65534,
     219,
     {{0,
       "02 BC C4 58 9E E2 F0 17 FD 30 95 73 99 53 89 5F A5 7C AD BB 41 9C 41 A7 6D 17 64 83 09 3A"
       "18 EF 15 ED 3D CB 31 F5 D1 37 DD 15 F5 13 F9 3F E9 7F 85 56 8D 5B A1 61 A1 47 4D 8E 45 A3"
       "69 5A 78 8F 75 CA 1D EB 11 DF 31 D7 3D 04 D4 33 D9 17 1E 25"}},
     77,
     true},
    // The largest S. The table index i mod 256 wraps (S[1024] uses T[0]);
    // the last scrambled word is S[2044..2047].
    {"n = 8189",
     8189,
     13,
     5,
     4321,
     100,
     {{0, "02 DA 5D DF 9F 3A 41 AF 77 7C 7D 7B 83 AB A9 47"},
      {1 + 1020, "D7 D9 17 EF E6 14 E3 3B 3A 41 AF 77 7C 7D 7B 83"},
      {1 + 2040, "88 AD 4B D3 D7 D9 17 EF 05 12 1F 2C 39 46 53 60"}},
     1 + 2048,
     false},
};

std::vector<std::uint8_t> LongPlain(const LongVector& v) {
  std::vector<std::uint8_t> body(v.n + 1);
  body[0] = 0x02;
  for (std::size_t k = 0; k < v.n; ++k) body[k + 1] = static_cast<std::uint8_t>(k * v.mul + v.add);
  return body;
}

std::string Range(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t count) {
  return BytesHex(bytes.data() + offset, count);
}

// After descrambling, all of S but the check word S[0..3] is as it was.
void ExpectRestored(const std::vector<std::uint8_t>& body, const std::vector<std::uint8_t>& plain,
                    int version) {
  const std::size_t from = (version > 6 ? 1 : 0) + 4;
  EXPECT_EQ(Range(body, from, body.size() - from), Range(plain, from, plain.size() - from));
  if (version > 6) {
    EXPECT_EQ(body[0], plain[0]);
  }
}

TEST(DCEncryptWithTest, MatchesIndependentlyComputedVectors) {
  for (const Vector& v : kShortVectors) {
    SCOPED_TRACE(v.name);
    auto body = FromHex(v.plain);
    DCEncryptWith(body.data(), body.size(), v.version, v.r1, v.r2);
    EXPECT_EQ(BytesHex(body.data(), body.size()), Hex(v.scrambled));
  }
  for (const LongVector& v : kLongVectors) {
    SCOPED_TRACE(v.name);
    const auto plain = LongPlain(v);
    auto body = plain;
    DCEncryptWith(body.data(), body.size(), 8, v.r1, v.r2);
    for (const Excerpt& e : v.excerpts) {
      const auto expected = FromHex(e.hex);
      EXPECT_EQ(Range(body, e.offset, expected.size()), Hex(e.hex)) << "at " << e.offset;
    }
    EXPECT_EQ(Range(body, v.plainFrom, body.size() - v.plainFrom),
              Range(plain, v.plainFrom, plain.size() - v.plainFrom));
  }
}

TEST(DCDecryptTest, RestoresIndependentlyScrambledPackets) {
  for (const Vector& v : kShortVectors) {
    SCOPED_TRACE(v.name);
    auto body = FromHex(v.scrambled);
    EXPECT_TRUE(DCDecrypt(body.data(), body.size(), v.version));
    ExpectRestored(body, FromHex(v.plain), v.version);
  }
  for (const LongVector& v : kLongVectors) {
    if (!v.whole) continue;
    SCOPED_TRACE(v.name);
    const auto plain = LongPlain(v);
    auto body = plain;
    for (const Excerpt& e : v.excerpts) {
      const auto bytes = FromHex(e.hex);
      std::copy(bytes.begin(), bytes.end(), body.begin() + static_cast<std::ptrdiff_t>(e.offset));
    }
    EXPECT_TRUE(DCDecrypt(body.data(), body.size(), 8));
    ExpectRestored(body, plain, 8);
  }
}

TEST(DCEncryptTest, DCDecryptRestoresEveryLengthOfS) {
  platform::SetRandomSeed(20240611);
  std::mt19937 contents(7);
  for (const int version : {8, 6}) {
    const std::size_t commandBytes = version > 6 ? 1 : 0;
    for (std::size_t n = 11; n <= 8189; ++n) {
      const std::size_t size = n + commandBytes;
      // Exactly `size` bytes on the heap, so that a sanitizer sees any
      // access beyond them.
      auto body = std::make_unique<std::uint8_t[]>(size);
      std::vector<std::uint8_t> plain(size);
      for (auto& byte : plain) byte = static_cast<std::uint8_t>(contents());
      std::copy(plain.begin(), plain.end(), body.get());

      DCEncrypt(body.get(), size, version);
      std::vector<std::uint8_t> scrambled(body.get(), body.get() + size);
      ASSERT_TRUE(DCDecrypt(body.get(), size, version)) << "version " << version << ", n " << n;
      std::vector<std::uint8_t> restored(body.get(), body.get() + size);
      const std::size_t s = commandBytes;
      // The check word stays; the rest of S is the original again.
      ASSERT_EQ(Range(restored, s, 4), Range(scrambled, s, 4)) << "n " << n;
      ASSERT_TRUE(std::equal(restored.begin() + static_cast<std::ptrdiff_t>(s + 4), restored.end(),
                             plain.begin() + static_cast<std::ptrdiff_t>(s + 4)))
          << "version " << version << ", n " << n;
      // The command byte stays in the clear.
      if (commandBytes == 1) {
        ASSERT_EQ(restored[0], plain[0]) << "n " << n;
        ASSERT_EQ(scrambled[0], plain[0]) << "n " << n;
      }
    }
  }
}

// The check word hides X in its top byte and Y in its third, each XORed with
// the content bytes S[4] and S[6]. Many draws must reach every position and
// every index, and nothing beyond.
TEST(DCEncryptTest, DrawsCheckPositionAndTableIndexOverTheirWholeRanges) {
  struct Row {
    std::size_t n;
    std::size_t lastX;
  };
  const Row rows[] = {{20, 19}, {254, 253}, {300, 254}};
  platform::SetRandomSeed(99);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    std::vector<std::uint8_t> plain(row.n + 1);
    for (std::size_t k = 0; k < plain.size(); ++k) plain[k] = static_cast<std::uint8_t>(k * 29 + 1);
    std::set<std::size_t> xs;
    std::set<std::uint32_t> ys;
    for (int draw = 0; draw < 30000; ++draw) {
      auto body = plain;
      DCEncrypt(body.data(), body.size(), 8);
      const std::uint8_t* s = body.data() + 1;
      const std::uint32_t check =
          s[0] | s[1] << 8 | s[2] << 16 | static_cast<std::uint32_t>(s[3]) << 24;
      xs.insert((check >> 24) ^ plain[1 + 4]);
      ys.insert(((check >> 8) & 0xFF) ^ plain[1 + 4]);
    }
    EXPECT_EQ(xs.size(), row.lastX - 10 + 1);
    EXPECT_EQ(*xs.begin(), 10u);
    EXPECT_EQ(*xs.rbegin(), row.lastX);
    EXPECT_EQ(ys.size(), 220u);
    EXPECT_EQ(*ys.rbegin(), 219u);
  }
}

// An S shorter than 11 bytes has no room for a check position: neither
// function touches it, and DCDecrypt calls it invalid.
TEST(DCDecryptTest, RejectsTooShortPacketsWithoutTouchingThem) {
  for (const int version : {8, 6}) {
    const std::size_t commandBytes = version > 6 ? 1 : 0;
    for (std::size_t size = 0; size < 11 + commandBytes; ++size) {
      SCOPED_TRACE(testing::Message() << "version " << version << ", size " << size);
      auto body = std::make_unique<std::uint8_t[]>(size);
      for (std::size_t k = 0; k < size; ++k) body[k] = static_cast<std::uint8_t>(0xA5 + k);
      EXPECT_FALSE(DCDecrypt(body.get(), size, version));
      DCEncryptWith(body.get(), size, version, 1, 1);
      for (std::size_t k = 0; k < size; ++k)
        EXPECT_EQ(body[k], static_cast<std::uint8_t>(0xA5 + k));
    }
  }
  EXPECT_FALSE(DCDecrypt(nullptr, 40, 8));
  DCEncryptWith(nullptr, 40, 8, 1, 1);
}

// Tampered check words and check bytes. In the shortest S nothing beyond
// the check word is scrambled, so each row's check word decodes exactly as
// written: c = check xor (14 16 14 16) = X, S[X] xor FF, Y, T[Y] xor FF.
TEST(DCDecryptTest, TellsTamperedPacketsFromGoodOnes) {
  struct Row {
    const char* name;
    const char* body;
    bool valid;
    // Bytes at the end of `body` that lie beyond the packet: they hold what
    // a reader that strays past S would find acceptable.
    std::size_t beyond = 0;
  };
  const Row rows[] = {
      {"untouched", "02 99 17 F3 1E 14 15 16 17 18 19 1A", true},
      {"X = 9, below the first position", "02 99 17 F3 1D 14 15 16 17 18 19 1A", false},
      {"X = 11 = n, the byte after S would match", "02 99 17 F3 1F 14 15 16 17 18 19 1A 1A", false,
       1},
      {"X = 255", "02 99 17 F3 EB 14 15 16 17 18 19 1A", false},
      {"S[X] changed", "02 99 17 F3 1E 14 15 16 17 18 19 1B", false},
      {"T[Y] byte changed", "02 98 17 F3 1E 14 15 16 17 18 19 1A", false},
      {"Y = 219 with its table byte", "02 87 CF F3 1E 14 15 16 17 18 19 1A", true},
      {"Y = 219, table byte changed", "02 86 CF F3 1E 14 15 16 17 18 19 1A", false},
      // Indexes from 220 on are never drawn, and their table byte is not
      // checked.
      {"Y = 220, any table byte", "02 16 C8 F3 1E 14 15 16 17 18 19 1A", true},
      {"Y = 255, any table byte", "02 54 EB F3 1E 14 15 16 17 18 19 1A", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto body = FromHex(row.body);
    EXPECT_EQ(DCDecrypt(body.data(), body.size() - row.beyond, 8), row.valid);
  }
}

// In a longer packet a changed check word also changes the key, so the
// content descrambles wrongly; these changes are caught (worked out with the
// same Python model). Not every one is: the key's top byte only reaches the
// top byte of each word, so some single-bit changes of X pass unnoticed.
TEST(DCDecryptTest, RejectsAcknowledgementWithChangedCheckOrContent) {
  struct Row {
    const char* name;
    std::size_t index;  // in the body
    std::uint8_t flip;
  };
  const Row rows[] = {
      {"check word byte 0, bit 0", 1, 0x01},
      {"check word byte 0, bit 7", 1, 0x80},
      {"check word byte 1, bit 7", 2, 0x80},
      {"check word byte 2, bit 7", 3, 0x80},
      {"check word byte 3, bit 7", 4, 0x80},
      {"S[4]", 5, 0x01},
      {"S[X], X = 26", 27, 0x01},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto body = FromHex(kShortVectors[1].scrambled);
    ASSERT_TRUE(DCDecrypt(body.data(), body.size(), 8));
    body = FromHex(kShortVectors[1].scrambled);
    body[row.index] ^= row.flip;
    EXPECT_FALSE(DCDecrypt(body.data(), body.size(), 8));
  }
}

}  // namespace
}  // namespace direct
