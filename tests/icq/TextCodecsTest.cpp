#include "icq/TextCodecs.h"

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/CodePage.h"

namespace icq {
namespace {

TEST(GetTagValue, TakesTheTextBetweenTheFirstTags) {
  struct Row {
    const char* what;
    std::string name;
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"time", "time", "<time>12:00</time>", "12:00"},
      {"text around", "t", "ab<t>v</t>cd<t>w</t>", "v"},
      {"empty value", "t", "<t></t>", ""},
      {"empty name", "", "<>x</>", "x"},
      {"nested same tag ends at the first close", "b", "<b><b>x</b></b>", "<b>x"},
      {"other tags inside", "a", "<a><b>1</b></a>", "<b>1</b>"},
      {"missing open", "time", "12:00</time>", ""},
      {"missing close", "time", "<time>12:00", ""},
      {"both missing", "time", "12:00", ""},
      {"close before open", "time", "</time>12:00<time>", ""},
      {"first close before the open", "t", "</t><t>v</t>", ""},
      {"empty text", "t", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(GetTagValue(row.name, row.text), row.expected);
  }
}

TEST(GetTagValue, HandlesTextsBeyond16BitPositions) {
  const std::string value(70000, 'v');
  const std::string text = std::string(70000, 'x') + "<m>" + value + "</m>";
  EXPECT_EQ(GetTagValue("m", text), value);
}

TEST(UnicodeToCP1251, MapsTheBasicCyrillicLettersOnly) {
  // The 64 letters agree with the full code page.
  for (std::int64_t code = 0x410; code <= 0x44F; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(UnicodeToCP1251(code),
              platform::FromUnicode(platform::CodePage::Cp1251, static_cast<char32_t>(code)));
  }
  EXPECT_EQ(UnicodeToCP1251(0x410), '\xC0');
  EXPECT_EQ(UnicodeToCP1251(0x44F), '\xFF');

  // Everything else is '?', even letters the code page has.
  const std::int64_t outside[] = {0x40F,
                                  0x450,
                                  0x401,  // Ё: 0xA8 in the code page
                                  0x451,  // ё: 0xB8 in the code page
                                  'A',
                                  0,
                                  -1,
                                  0x410 + (std::int64_t{1} << 32),
                                  std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max()};
  for (std::int64_t code : outside) {
    SCOPED_TRACE(code);
    EXPECT_EQ(UnicodeToCP1251(code), '?');
  }
  EXPECT_EQ(platform::FromUnicode(platform::CodePage::Cp1251, 0x401), '\xA8');
}

TEST(TextCodecsRobustness, DeepNestingNeedsNoDeepStack) {
  // Far deeper than a call stack would take with one frame per group.
  constexpr int kDepth = 200000;
  const std::string open(kDepth, '{');
  const std::string close(kDepth, '}');
  EXPECT_EQ(RtfToPlainText("{\\rtf1 " + open + "x" + close + "}"), "x");

  // Each \par swallows the group after it; only the outermost one's line
  // break survives, as every inner one belongs to a discarded group.
  std::string swallowing = "{\\rtf1 ";
  for (int i = 0; i < kDepth; ++i) swallowing += "\\par{";
  swallowing += "x" + close + "}";
  EXPECT_EQ(RtfToPlainText(swallowing), "\r\n");

  const std::string unbalanced = "{\\rtf1 " + open + close;
  EXPECT_EQ(RtfToPlainText(unbalanced), unbalanced);
}

// Random texts made mostly of the characters that steer the parsers. The
// checks are bounds that each converter keeps on any input: no output byte
// comes from nothing.
TEST(TextCodecsRobustness, RandomTextsStayWithinBounds) {
  const std::string alphabet = "{}\\'*~-;? 0123456789abcdefu\r\n<>/\x80\xBF\xC3\xD0\xE2\xF0\xFC";
  std::mt19937 random(20240611u);
  std::uniform_int_distribution<int> lengthOf(0, 300);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
  std::uniform_int_distribution<int> anyByte(0, 255);
  std::bernoulli_distribution fromAlphabet(0.9);
  std::bernoulli_distribution rtfPrefix(0.7);

  for (int round = 0; round < 3000; ++round) {
    std::string text = rtfPrefix(random) ? "{\\rtf1" : "";
    const int length = lengthOf(random);
    for (int i = 0; i < length; ++i) {
      text.push_back(fromAlphabet(random) ? alphabet[static_cast<std::size_t>(pick(random))]
                                          : static_cast<char>(anyByte(random)));
    }
    SCOPED_TRACE(testing::PrintToString(text));

    // Every output byte stands for at least one input byte: \par, the one
    // two-byte output, is read from four.
    EXPECT_LE(RtfToPlainText(text).size(), text.size());
    // A sequence yields at most one '?' per byte it took.
    EXPECT_LE(DecodeUTF8(text).size(), text.size());

    const std::string name = text.substr(0, static_cast<std::size_t>(round % 3));
    const std::string value = GetTagValue(name, text);
    if (!value.empty()) {
      const std::size_t at = text.find("<" + name + ">");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(text.compare(at + name.size() + 2, value.size(), value), 0);
      EXPECT_EQ(text.find("</" + name + ">"), at + name.size() + 2 + value.size());
    }
  }
}

}  // namespace
}  // namespace icq
