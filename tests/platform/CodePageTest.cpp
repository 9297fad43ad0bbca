/*
 * Checks the Windows-1250, 1251 and 1252 converters in platform::CodePage against each other and
 * against iconv: single characters both ways through ToUnicode and FromUnicode, whole strings
 * through ToUtf8 and FromUtf8, and the UTF-8 encoder AppendUtf8. The small helpers build and read
 * the UTF-32LE byte strings that iconv takes and returns, so its answers can be compared with ours
 * one code point at a time. Bytes that iconv leaves undefined are expected to carry the C1 control
 * with the same number, and anything a page cannot hold is expected to come out as '?'.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include "support/IconvOracle.h"

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace {

using platform::CodePage;

struct PageName {
  CodePage page;
  const char* iconvName;
};

// Pairs each page with the name iconv knows it by; every table-driven test below loops over these
// three rows.
constexpr PageName kPages[] = {
    {CodePage::Cp1250, "CP1250"},
    {CodePage::Cp1251, "CP1251"},
    {CodePage::Cp1252, "CP1252"},
};

// Encodes a code point as four little-endian bytes, the UTF-32LE form iconv is asked to read: 0x41
// becomes 41 00 00 00.
std::string Utf32(char32_t code) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(code >> (8 * i));
  return bytes;
}

// Reads the bytes from the last to the first, shifting what it has so far up eight bits each time,
// so 41 00 00 00 gives back 0x41.
char32_t FromUtf32(const std::string& bytes) {
  char32_t code = 0;
  for (int i = 3; i >= 0; --i) {
    code = (code << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  }
  return code;
}

// The 256 byte values from 0 to 255 in order, as one string.
std::string AllBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  return bytes;
}

TEST(CodePageTest, EveryByteRoundTrips) {
  for (const auto& [page, name] : kPages) {
    SCOPED_TRACE(name);
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(b);
      const auto byte = static_cast<unsigned char>(b);
      // The same byte goes first through the single-character functions, then as a one-character
      // string through the UTF-8 path.
      EXPECT_EQ(platform::FromUnicode(page, platform::ToUnicode(page, byte)), static_cast<char>(b));
      const std::string one(1, static_cast<char>(b));
      EXPECT_EQ(platform::FromUtf8(platform::ToUtf8(one, page), page), one);
    }
    // All 256 bytes in one string, so a conversion that carried state from one character into the
    // next would show here even when every single byte passes.
    const std::string all = AllBytes();
    EXPECT_EQ(platform::FromUtf8(platform::ToUtf8(all, page), page), all);
  }
}

TEST(CodePageTest, TablesAgreeWithIconv) {
  for (const auto& [page, name] : kPages) {
    SCOPED_TRACE(name);
    for (int b = 0; b < 256; ++b) {
      SCOPED_TRACE(b);
      const std::string one(1, static_cast<char>(b));
      const auto byte = static_cast<unsigned char>(b);
      // An empty result means iconv refused the byte; the test then requires the byte to lie in
      // 0x80..0x9F and our table to map it to the code point with the same number, so 0x81 gives
      // U+0081.
      const auto expected = Iconv("UTF-32LE", name, one);
      if (!expected) {
        // glibc leaves the page's holes undefined; ours carry C1 controls.
        EXPECT_GE(b, 0x80);
        EXPECT_LE(b, 0x9F);
        EXPECT_EQ(platform::ToUnicode(page, byte), static_cast<char32_t>(b));
        continue;
      }
      EXPECT_EQ(platform::ToUnicode(page, byte), FromUtf32(*expected));
      // value_or supplies a string no one-byte conversion can produce, so an iconv failure here
      // counts as a mismatch.
      EXPECT_EQ(platform::ToUtf8(one, page), Iconv("UTF-8", name, one).value_or("<iconv>"));
    }
  }
}

// Covers every block the three pages draw from (Latin, Latin Extended,
// spacing modifiers, Cyrillic, punctuation, letterlike symbols), so a
// missing or wrong reverse entry shows up.
TEST(CodePageTest, FromUnicodeAgreesWithIconv) {
  for (const auto& [page, name] : kPages) {
    SCOPED_TRACE(name);
    // Every code point below 0x2200 is tried against every page.
    for (char32_t code = 0; code < 0x2200; ++code) {
      SCOPED_TRACE(static_cast<unsigned>(code));
      const char actual = platform::FromUnicode(page, code);
      const auto expected = Iconv(name, "UTF-32LE", Utf32(code));
      if (expected) {
        // A single-byte page must give exactly one byte; the ASSERT ends the test before
        // (*expected)[0] is read from an empty or longer result.
        ASSERT_EQ(expected->size(), 1u);
        EXPECT_EQ(actual, (*expected)[0]);
      } else if (code >= 0x80 && code <= 0x9F && actual != '?') {
        // Only a C1 control that stands in for an undefined byte maps back.
        EXPECT_EQ(static_cast<unsigned char>(actual), code);
        // Reading the byte back must give the same code, so FromUnicode accepts a C1 control only
        // where ToUnicode produces it.
        EXPECT_EQ(platform::ToUnicode(page, static_cast<unsigned char>(actual)), code);
      } else {
        // Everything else iconv rejects must become '?'; U+003F itself is mappable and so is
        // checked in the first branch.
        EXPECT_EQ(actual, '?');
      }
    }
  }
}

TEST(CodePageTest, KnownCharacters) {
  struct Row {
    CodePage page;
    char32_t code;
    char byte;
  };
  const Row rows[] = {
      {CodePage::Cp1251, U'А', '\xC0'},      {CodePage::Cp1251, U'я', '\xFF'},
      {CodePage::Cp1251, U'Ё', '\xA8'},      {CodePage::Cp1251, U'ё', '\xB8'},
      {CodePage::Cp1251, U'€', '\x88'},      {CodePage::Cp1251, U'№', '\xB9'},
      {CodePage::Cp1251, U'\u0098', '\x98'}, {CodePage::Cp1250, U'ő', '\xF5'},
      {CodePage::Cp1250, U'Ű', '\xDB'},      {CodePage::Cp1250, U'\u02D9', '\xFF'},
      {CodePage::Cp1250, U'€', '\x80'},      {CodePage::Cp1252, U'ø', '\xF8'},
      {CodePage::Cp1252, U'ü', '\xFC'},      {CodePage::Cp1252, U'€', '\x80'},
      {CodePage::Cp1252, U'Ÿ', '\x9F'},      {CodePage::Cp1252, U'\u0081', '\x81'},
      {CodePage::Cp1252, U'\u00A0', '\xA0'}, {CodePage::Cp1252, U'\u007F', '\x7F'},
      {CodePage::Cp1252, U'\0', '\0'},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<unsigned>(row.code));
    EXPECT_EQ(platform::FromUnicode(row.page, row.code), row.byte);
    EXPECT_EQ(platform::ToUnicode(row.page, static_cast<unsigned char>(row.byte)), row.code);
  }
}

TEST(CodePageTest, UnmappableCharactersBecomeQuestionMarks) {
  struct Row {
    CodePage page;
    char32_t code;
  };
  // Besides letters a page lacks, the rows cover a C1 control whose byte holds another character
  // (so it must not map back), a character beyond the BMP, U+FFFD, a lone surrogate, the first
  // value past U+10FFFF and the largest 32-bit value.
  const Row rows[] = {
      {CodePage::Cp1252, U'中'},         {CodePage::Cp1252, U'ő'},
      {CodePage::Cp1252, U'Я'},          {CodePage::Cp1252, U'\u0080'},  // 0x80 is €
      {CodePage::Cp1251, U'é'},          {CodePage::Cp1251, U'ő'},
      {CodePage::Cp1251, U'\u0081'},  // 0x81 is Ѓ
      {CodePage::Cp1250, U'ø'},          {CodePage::Cp1250, U'Ж'},
      {CodePage::Cp1250, U'\U0001F600'}, {CodePage::Cp1251, U'\uFFFD'},
      {CodePage::Cp1251, 0xD800},        {CodePage::Cp1251, 0x110000},
      {CodePage::Cp1251, 0xFFFFFFFF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<unsigned>(row.code));
    EXPECT_EQ(platform::FromUnicode(row.page, row.code), '?');
  }
  // Each unmappable character becomes one '?', however many UTF-8 bytes it took: a three-byte and
  // a two-byte sequence give "a?b?".
  EXPECT_EQ(platform::FromUtf8("a\xE4\xB8\xAD"
                               "b\xC5\x91",
                               CodePage::Cp1252),
            "a?b?");
  EXPECT_EQ(platform::FromUtf8("\xC5\x91\xC3\xB8", CodePage::Cp1250), "\xF5?");
  // Characters outside Latin-1 that Windows-1251 does hold convert to their single bytes with no
  // '?'.
  EXPECT_EQ(platform::FromUtf8("\xE2\x82\xAC\xD0\x81", CodePage::Cp1251), "\x88\xA8");
}

// One '?' per maximal ill-formed subpart, after Unicode's recommended
// practice (U+FFFD substitution, table 3-8), here with Windows-1251 output.
TEST(CodePageTest, MalformedUtf8) {
  struct Row {
    const char* what;
    std::string_view input;
    std::string_view expected;
  };
  using namespace std::string_view_literals;
  // A valid prefix of a sequence counts as one subpart, so a three-byte lead with one good
  // continuation, or a four-byte lead with two, gives a single '?'. C0, C1 and F5 and above never
  // start a sequence, and E0, ED, F0 and F4 narrow the allowed second byte, so in the overlong,
  // surrogate and out-of-range rows every byte is its own subpart and its own '?'. In "lead byte
  // cut by a lead byte" the second D0 starts a fresh, complete sequence.
  const Row rows[] = {
      {"empty", ""sv, ""sv},
      {"embedded zero", "a\0b"sv, "a\0b"sv},
      {"truncated at the end", "A\xE2\x82"sv, "A?"sv},
      {"truncated before ASCII",
       "\xE2\x82"
       "B"sv,
       "?B"sv},
      {"truncated four-byte", "\xF0\x9F\x98"sv, "?"sv},
      {"lead byte cut by a lead byte", "\xD0\xD0\xBF"sv, "?\xEF"sv},
      {"valid then truncated", "\xD0\xBF\xD0"sv, "\xEF?"sv},
      {"overlong C0 80", "\xC0\x80"sv, "??"sv},
      {"overlong C1 BF", "\xC1\xBF"sv, "??"sv},
      {"overlong three-byte", "\xE0\x80\x80"sv, "???"sv},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF"sv, "????"sv},
      {"surrogate ED A0 80", "\xED\xA0\x80"sv, "???"sv},
      {"last before surrogates", "\xED\x9F\xBF"sv, "?"sv},  // U+D7FF, not in the page
      {"above U+10FFFF", "\xF4\x90\x80\x80"sv, "????"sv},
      {"F5 lead", "\xF5\x80\x80\x80"sv, "????"sv},
      {"FE FF", "\xFE\xFF"sv, "??"sv},
      {"lone continuation", "\x80"sv, "?"sv},
      {"continuations after ASCII", "x\x80\xBFy"sv, "x??y"sv},
      {"Unicode's example",
       "a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d"sv,
       "a???b?c??d"sv},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(platform::FromUtf8(row.input, CodePage::Cp1251), row.expected);
  }
}

TEST(CodePageTest, AppendUtf8Encodings) {
  struct Row {
    char32_t code;
    std::string_view bytes;
  };
  using namespace std::string_view_literals;
  // The rows sit on each boundary where the encoded length changes, on both edges of the surrogate
  // range, and past U+10FFFF, where U+FFFD is written instead.
  const Row rows[] = {
      {0x0000, "\0"sv},
      {0x007F, "\x7F"sv},
      {0x0080, "\xC2\x80"sv},
      {0x07FF, "\xDF\xBF"sv},
      {0x0800, "\xE0\xA0\x80"sv},
      {0xD7FF, "\xED\x9F\xBF"sv},
      {0xD800, "\xEF\xBF\xBD"sv},  // surrogate -> U+FFFD
      {0xDFFF, "\xEF\xBF\xBD"sv},
      {0xE000, "\xEE\x80\x80"sv},
      {0xFFFF, "\xEF\xBF\xBF"sv},
      {0x10000, "\xF0\x90\x80\x80"sv},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"sv},
      {0x110000, "\xEF\xBF\xBD"sv},  // past Unicode -> U+FFFD
      {0xFFFFFFFF, "\xEF\xBF\xBD"sv},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<unsigned>(row.code));
    // Starting from "x" checks that AppendUtf8 appends and keeps what is already there.
    std::string out = "x";
    platform::AppendUtf8(out, row.code);
    EXPECT_EQ(out, "x" + std::string(row.bytes));
  }
}

TEST(CodePageTest, TextConversions) {
  // "Привет" in Windows-1251 and in UTF-8, both written out by hand.
  const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  // The one-argument forms convert with a default page; these checks pass only if it maps these
  // letters as Windows-1251 does.
  EXPECT_EQ(platform::ToUtf8(cp1251), utf8);
  EXPECT_EQ(platform::FromUtf8(utf8), cp1251);
  EXPECT_EQ(platform::ToUtf8("Gr\xFC\xDF"
                             "e",
                             CodePage::Cp1252),
            "Gr\xC3\xBC\xC3\x9F"
            "e");
  // 0x81 is a hole in Windows-1252, so it becomes U+0081, which takes two UTF-8 bytes.
  EXPECT_EQ(platform::ToUtf8("\x81", CodePage::Cp1252), "\xC2\x81");
  // Empty input gives empty output.
  EXPECT_EQ(platform::ToUtf8("", CodePage::Cp1250), "");
}

TEST(CodePageTest, ValueOutsideTheEnumUsesTheSystemPage) {
  // A number that names none of the enumerators.
  const auto odd = static_cast<CodePage>(437);
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    // Every byte must decode exactly as the system page decodes it.
    EXPECT_EQ(platform::ToUnicode(odd, byte), platform::ToUnicode(platform::SystemCodePage, byte));
  }
  // These agree with the Windows-1251 rows above, so they hold only while the system page maps я
  // to 0xFF.
  EXPECT_EQ(platform::FromUnicode(odd, U'я'), '\xFF');
  EXPECT_EQ(platform::FromUtf8("\xD1\x8F", odd), "\xFF");
}

}  // namespace
