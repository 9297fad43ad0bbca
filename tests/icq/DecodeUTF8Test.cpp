#include "icq/TextCodecs.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "support/IconvOracle.h"

namespace icq {
namespace {

// Expected bytes are Windows-1251, written by hand from the code page table.
struct Row {
  const char* what;
  std::string input;
  std::string expected;
};

void CheckRows(std::initializer_list<Row> rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(DecodeUTF8(row.input), row.expected);
  }
}

TEST(DecodeUTF8, ConvertsWellFormedText) {
  CheckRows({
      {"empty", "", ""},
      {"ASCII", "abc", "abc"},
      {"ASCII zero passes", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"small pe", "\xD0\xBF", "\xEF"},
      {"Privet", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {"mixed with ASCII", "a\xD0\x90z", "a\xC0z"},
      // Unlike the RTF converter's 64-letter table, the whole page is used.
      {"capital Yo", "\xD0\x81", "\xA8"},
      {"euro sign, three bytes", "\xE2\x82\xAC", "\x88"},
      {"not in the page", "\xC3\xA9", "?"},
      {"outside the BMP is one character", "\xF0\x9F\x98\x80", "?"},
  });
}

TEST(DecodeUTF8, FollowsTheLeadByteLength) {
  CheckRows({
      {"lone lead at the end is dropped", "\xD0", ""},
      {"lead cut off after text", "ab\xD0", "ab"},
      {"three-byte lead cut off", "a\xE2\x82", "a"},
      {"complete, then cut off", "\xD0\xBF\xD0", "\xEF"},
      {"stray continuation bytes pass", "\x80z\xBF", "\x80z\xBF"},
      // The lead takes the 'A' as its continuation byte; the conversion
      // replaces the broken lead alone, so the 'A' survives.
      {"lead before ASCII", "\xC3\x41", "?A"},
      {"three-byte lead before ASCII", "\xE0\x41\x42z", "?ABz"},
      {"lead takes a lead", "\xD0\xD0\xBF", "??\xBF"},
      {"overlong form", "\xC0\x80", "??"},
      {"surrogate", "\xED\xA0\x80", "???"},
      // F8..FF start no well-formed sequence, and each following byte is a
      // stray continuation byte: six maximal ill-formed parts.
      {"six-byte lead with five continuation bytes", "\xFC\x80\x80\x80\x80\x80", "??????"},
      {"five-byte lead with four continuation bytes", "\xF8\x88\x80\x80\x80z", "?????z"},
      // The converted sequence is read as a zero-terminated wide string.
      {"zero inside a sequence ends its text", std::string("\xC3\0A", 3), "?A"},
      {"zero inside a longer sequence", std::string("\xE0\x41\0B", 4), "?AB"},
  });
}

TEST(DecodeUTF8, HandlesTextsBeyond16BitPositions) {
  std::string input;
  std::string expected;
  for (int i = 0; i < 40000; ++i) {
    input += "\xD0\xBF";
    expected += '\xEF';
  }
  input += "x";
  expected += 'x';
  EXPECT_EQ(DecodeUTF8(input), expected);
}

// ASCII goes eight bytes at a time: runs of every length around that step,
// with a letter, a stray continuation byte or a cut-off lead at each place
// a word can begin or end.
TEST(DecodeUTF8, AsciiRunsOfEveryLengthAroundTheEightByteStep) {
  for (std::size_t n = 0; n <= 24; ++n) {
    SCOPED_TRACE("run of " + std::to_string(n));
    const std::string run(n, 'a');
    EXPECT_EQ(DecodeUTF8(run), run);
    EXPECT_EQ(DecodeUTF8(run + "\xD0\xBF" + run), run + "\xEF" + run);
    EXPECT_EQ(DecodeUTF8("\xD0\xBF" + run), "\xEF" + run);
    EXPECT_EQ(DecodeUTF8(run + "\xD0"), run);
    for (std::size_t at = 0; at < n; ++at) {
      std::string stray = run;
      stray[at] = '\x80';
      EXPECT_EQ(DecodeUTF8(stray), stray) << "stray byte at " << at;
      std::string lead = run;
      lead[at] = '\xD0';
      // The lead takes the next 'a' as its continuation byte (see
      // "lead before ASCII"); at the very end it is cut off.
      const std::string expected =
          at + 1 < n ? run.substr(0, at) + "?" + run.substr(at + 1) : run.substr(0, at);
      EXPECT_EQ(DecodeUTF8(lead), expected) << "lead at " << at;
    }
  }
}

// Pairs are looked up in a table of their own; glibc's iconv is the
// reference for each of them, alone and inside a run of letters.
TEST(DecodeUTF8, EveryTwoByteSequenceAsIconvConvertsIt) {
  for (char32_t code = 0x80; code < 0x800; ++code) {
    std::string utf8;
    platform::AppendUtf8(utf8, code);
    ASSERT_EQ(utf8.size(), 2u);
    const std::optional<std::string> reference = Iconv("CP1251", "UTF-8", utf8);
    // Where iconv refuses, the page lacks the character, with one exception:
    // 0x98, which 1251 leaves undefined, stands for U+0098 both ways.
    const std::string expected = reference ? *reference : code == 0x98 ? "\x98" : "?";
    SCOPED_TRACE("U+" + std::to_string(static_cast<unsigned>(code)));
    EXPECT_EQ(DecodeUTF8(utf8), expected);
    EXPECT_EQ(DecodeUTF8("\xD0\xB0" + utf8 + "\xD1\x8F"), "\xE0" + expected + "\xFF");
  }
}

TEST(DecodeUTF8, ARunOfPairsEndsAtTheFirstByteThatIsNoPair) {
  CheckRows({
      {"ASCII after a word", "\xD0\xBF\xD0\xB0x", "\xEF\xE0x"},
      {"lead without a continuation byte", "\xD0\xBF\xD0\x41\xD0\xB0", "\xEF?A\xE0"},
      {"overlong lead inside a word", "\xD0\xBF\xC1\xBF\xD0\xB0", "\xEF??\xE0"},
      {"three-byte sequence inside a word", "\xD0\xBF\xE2\x82\xAC\xD0\xB0", "\xEF\x88\xE0"},
      {"word cut off inside its last letter", "\xD0\xBF\xD0\xB0\xD0", "\xEF\xE0"},
      {"stray continuation byte after a word", "\xD0\xBF\xBF", "\xEF\xBF"},
  });
}

// The decoder's contract, sequence by sequence: the lead byte's length,
// each sequence through the general converter, cut at a zero, a sequence
// cut off at the end dropped. Random texts of the bytes that steer the fast
// paths must decode exactly so.
std::string DecodeSequenceBySequence(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0xC0   ? 1
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF8 ? 4
                               : lead < 0xFC ? 5
                                             : 6;
    if (length > text.size() - i) break;
    if (length == 1) {
      out.push_back(text[i]);
    } else {
      const std::string converted = platform::FromUtf8(text.substr(i, length));
      out += converted.substr(0, converted.find('\0'));
    }
    i += length;
  }
  return out;
}

TEST(DecodeUTF8, AgreesWithTheGeneralConverterSequenceBySequence) {
  const std::string alphabet =
      std::string("ab ,\0\x7F\x80\xBF\xC0\xC1\xC2\xD0\xD0\xD0\xD1\xD1\xDF\xE2\xED\xF0\xF8\xFC", 22);
  std::mt19937 random(20261217u);
  std::uniform_int_distribution<int> lengthOf(0, 64);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> continuation(0x80, 0xBF);
  std::bernoulli_distribution pair(0.4);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = lengthOf(random);
    for (int i = 0; i < length; ++i) {
      text.push_back(alphabet[pick(random)]);
      // Mostly well-formed letters, so that runs of pairs are common.
      if (pair(random)) text.push_back(static_cast<char>(continuation(random)));
    }
    ASSERT_EQ(DecodeUTF8(text), DecodeSequenceBySequence(text))
        << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace icq
