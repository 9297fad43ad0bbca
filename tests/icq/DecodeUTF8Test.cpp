#include "icq/TextCodecs.h"

#include <string>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace icq
