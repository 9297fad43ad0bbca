/*
 * Checks the UCS-2 big-endian codecs through hex tables. DecodeUCS2BE and DecodeCharset2 must turn
 * each input into the listed Windows-1251 bytes. EncodeUCS2BE must agree with iconv byte by byte
 * and round-trip through DecodeUCS2BE. Bytes turns a hex row into raw bytes and Shown turns a
 * result back into hex, so each comparison is between hex texts.
 */
#include "icq/TextCodecs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/HexBytes.h"
#include "support/IconvOracle.h"

namespace icq {
namespace {

// Gives the raw bytes that a row's hex stands for, in the form the codecs take.
std::string Bytes(const char* hex) {
  const auto bytes = testsupport::FromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

// Renders a result as hex so that a failed row prints text comparable with the expected column;
// the cast only views the chars as unsigned bytes.
std::string Shown(const std::string& bytes) {
  return testsupport::BytesHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

struct Row {
  const char* what;
  const char* input;     // hex
  const char* expected;  // hex, Windows-1251
};

// Each pair of bytes is one code unit. A surrogate pair, a lone surrogate and any character the
// code page lacks each give one '?', while U+0000 and an odd last byte give nothing.
TEST(DecodeUCS2BE, ReadsCodeUnitsIntoTheSystemCodePage) {
  const Row rows[] = {
      {"ASCII", "00 48 00 69", "48 69"},
      {"привет", "04 3F 04 40 04 38 04 32 04 35 04 42", "EF F0 E8 E2 E5 F2"},
      {"Ё ё №", "04 01 04 51 21 16", "A8 B8 B9"},
      {"euro and no-break space from the upper half", "20 AC 00 A0", "88 A0"},
      {"a letter the page lacks", "00 E9", "3F"},
      {"TAB CR LF pass", "00 09 00 0D 00 0A", "09 0D 0A"},
      {"a surrogate pair is one character", "00 61 D8 3D DE 00 00 62", "61 3F 62"},
      {"a lone high surrogate", "D8 00 00 41", "3F 41"},
      {"a high surrogate at the end", "00 41 DB FF", "41 3F"},
      {"a lone low surrogate", "DC 00 00 41", "3F 41"},
      {"low before high: two lone ones", "DC 00 D8 00", "3F 3F"},
      {"two high surrogates, then a low", "D8 00 D8 01 DC 02", "3F 3F"},
      {"an odd last byte is dropped", "00 41 00", "41"},
      {"a single byte", "41", ""},
      {"U+0000 is dropped, inside and at the end", "00 41 00 00 00 42 00 00", "41 42"},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Shown(DecodeUCS2BE(Bytes(row.input))), testsupport::Hex(row.expected));
  }
}

// Input that is well-formed UTF-8 with no control byte other than TAB, CR and LF is read as UTF-8;
// anything else is read as UCS-2BE, so "D0 9F 01 41" gives two '?' for the units 0xD09F and
// 0x0141.
TEST(DecodeCharset2, WellFormedUtf8WithoutControlsStaysUtf8) {
  const Row rows[] = {
      {"UTF-8 Cyrillic as before", "D0 9F D1 80 D0 B8 D0 B2 D0 B5 D1 82", "CF F0 E8 E2 E5 F2"},
      {"UTF-8 with TAB, CR, LF", "61 09 D0 B1 0D 0A", "61 09 E1 0D 0A"},
      {"pure ASCII", "48 69 21", "48 69 21"},
      {"UCS-2BE Cyrillic", "04 3F 04 40 04 38 04 32 04 35 04 42", "EF F0 E8 E2 E5 F2"},
      {"UCS-2BE ASCII has zero bytes", "00 48 00 69", "48 69"},
      {"UTF-8 with another control byte goes the UCS-2 way", "D0 9F 01 41", "3F 3F"},
      {"ASCII with a control byte", "04 3F", "EF"},
      {"overlong UTF-8 is not well-formed", "C0 AF 00 41", "3F 41"},
      {"nor is an overlong three-byte form", "E0 80 AF 41", "3F 3F"},
      {"a UTF-8 surrogate is not well-formed", "ED A0 80 41", "3F 3F"},
      {"a cut UTF-8 sequence is not well-formed", "41 D0", "3F"},
      {"past U+10FFFF is not well-formed", "F4 90 80 80", "3F 3F"},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Shown(DecodeCharset2(Bytes(row.input))), testsupport::Hex(row.expected));
  }
}

TEST(EncodeUCS2BE, EveryByteAsIconvWritesItAndBackAgain) {
  std::string all;
  // Zero is left out because DecodeUCS2BE drops U+0000, and the round trip below would lose it.
  for (int byte = 1; byte <= 0xFF; ++byte) all.push_back(static_cast<char>(byte));
  const std::string encoded = EncodeUCS2BE(all);
  ASSERT_EQ(encoded.size(), 2 * all.size());
  for (std::size_t k = 0; k < all.size(); ++k) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(all[k])));
    // glibc leaves 0x98 undefined, where the code page keeps U+0098.
    const std::optional<std::string> reference = Iconv("UTF-16BE", "CP1251", all.substr(k, 1));
    // iconv gives no reference for a byte it cannot convert; that byte must still encode as 00 98.
    if (reference) {
      EXPECT_EQ(encoded.substr(2 * k, 2), *reference);
    } else {
      EXPECT_EQ(Shown(encoded.substr(2 * k, 2)), "00 98");
    }
  }
  // The decoder must undo the encoder for all 255 bytes, so both sides map each byte to the same
  // code unit.
  EXPECT_EQ(DecodeUCS2BE(encoded), all);
  EXPECT_EQ(Shown(EncodeUCS2BE("\xEF\xF0\xE8\xE2\xE5\xF2")),
            testsupport::Hex("04 3F 04 40 04 38 04 32 04 35 04 42"));
  EXPECT_EQ(EncodeUCS2BE(""), "");
}

}  // namespace
}  // namespace icq
