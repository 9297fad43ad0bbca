/*
 * Tests the conversion helpers with tables of inputs and expected results. They cover byte
 * swapping, decimal and hex text, the password XOR scramble, splitting a 0xFE-separated contact
 * list, and turning Unix times and calendar dates into day counts from 1899-12-30. Each test loops
 * over its rows independently, and no state is shared between tests.
 */
#include "icq/Conversions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace icq {
namespace {

// A static_assert fails the build unless Swap16 and Swap32 can be evaluated at compile time.
static_assert(Swap16(0x1234) == 0x3412);
static_assert(Swap32(0x11223344) == 0x44332211);

TEST(Conversions, SwapReversesBytes) {
  EXPECT_EQ(Swap16(0xFF00), 0x00FF);
  EXPECT_EQ(Swap16(0x0001), 0x0100);
  EXPECT_EQ(Swap32(0x000000FFu), 0xFF000000u);
  EXPECT_EQ(Swap32(0x80FF0102u), 0x0201FF80u);
}

// 2147483648 is one above the largest 32-bit signed value, so it fails if the number is printed as
// signed.
TEST(Conversions, UIntToTextIsUnsignedDecimal) {
  struct Row {
    std::uint32_t value;
    const char* text;
  };
  const Row rows[] = {
      {0, "0"},
      {7, "7"},
      {1000000, "1000000"},
      {2147483648u, "2147483648"},
      {4294967295u, "4294967295"},
  };
  for (const auto& row : rows) EXPECT_EQ(UIntToText(row.value), row.text) << row.value;
}

// Leading whitespace is skipped and one optional sign is read, then digits up to the first
// non-digit. Text without digits after the sign gives 0, as "- 5" and "+-5" show.
TEST(Conversions, TextToIntTakesTheLeadingNumber) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Row {
    std::string text;
    std::int64_t value;
  };
  const Row rows[] = {
      {"", 0},
      {"123", 123},
      {"  -42x", -42},
      {"abc", 0},
      {"+7", 7},
      {"007", 7},
      {"\t 5", 5},
      {"12 34", 12},
      {"-", 0},
      {"- 5", 0},
      {"+-5", 0},
      {"4294967296", 4294967296},  // beyond 32 bits
      {"-0", 0},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      // Out of range: saturates instead of wrapping.
      {"9223372036854775808", kMax},
      {"-9223372036854775809", kMin},
      {"123456789012345678901234567890", kMax},
      {"-123456789012345678901234567890", kMin},
      {std::string(200, '9') + "x", kMax},
  };
  // The quotes around the text make leading whitespace visible in a failure message.
  for (const auto& row : rows) EXPECT_EQ(TextToInt(row.text), row.value) << '"' << row.text << '"';
}

// "123456789" has nine digits; a 32-bit result keeps the last eight, 0x23456789.
TEST(Conversions, HexToIntReadsBothCases) {
  struct Row {
    const char* text;
    std::uint32_t value;
  };
  const Row rows[] = {
      {"e9", 233},
      {"E9", 233},
      {"", 0},
      {"0", 0},
      {"ff", 255},
      {"1a2B", 0x1A2B},
      {"ffffffff", 0xFFFFFFFF},
      {"123456789", 0x23456789},  // more than eight digits: the last eight count
      // A character that is not a digit counts as 0 in its position.
      {"g1", 0x01},
      {"1g", 0x10},
      {"-1", 0x01},
  };
  for (const auto& row : rows) EXPECT_EQ(HexToInt(row.text), row.value) << row.text;
}

// Builds a byte string from ints, so bytes of 0x80 and above can be written without escape
// sequences.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// The all-zero rows expose the key bytes, because XOR with zero returns the key itself. The
// 20-byte row shows the key repeating after 16 bytes.
TEST(Conversions, ScramblePasswordXorsWithTheSignOnTable) {
  struct Row {
    const char* name;
    std::string password;
    std::string scrambled;
  };
  const Row rows[] = {
      {"abc", "abc", Bytes({0x61 ^ 0xF3, 0x62 ^ 0x26, 0x63 ^ 0x81})},
      {"empty", "", ""},
      {"zeros reveal the table", std::string(16, '\0'),
       Bytes({0xF3, 0x26, 0x81, 0xC4, 0x39, 0x86, 0xDB, 0x92, 0x71, 0xA3, 0xB9, 0xE6, 0x53, 0x7A,
              0x95, 0x7C})},
      {"20 bytes cycle the table", std::string(20, '\0'),
       Bytes({0xF3, 0x26, 0x81, 0xC4, 0x39, 0x86, 0xDB, 0x92, 0x71, 0xA3,
              0xB9, 0xE6, 0x53, 0x7A, 0x95, 0x7C, 0xF3, 0x26, 0x81, 0xC4})},
      {"high bytes", Bytes({0xFF, 0xF3}), Bytes({0xFF ^ 0xF3, 0xF3 ^ 0x26})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Copied because ScramblePassword changes its argument in place.
    std::string password = row.password;
    ScramblePassword(password);
    EXPECT_EQ(password, row.scrambled);
    // A second scramble must restore the input, because XOR with the same key byte cancels out.
    ScramblePassword(password);
    EXPECT_EQ(password, row.password) << "scrambling twice restores the password";
  }
}

// Fields end with 0xFE, and the first field is skipped; "shortest pair" leaves it empty. Each
// following uin and nick pair is appended as "uin=nick" only when both fields are non-empty and
// both have their closing separator.
TEST(Conversions, ParseContactsAppendsCompletePairs) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> added;
  };
  const Row rows[] = {
      {"two contacts",
       "2\xFE"
       "111\xFE"
       "Ann\xFE"
       "222\xFE"
       "Bob\xFE",
       {"111=Ann", "222=Bob"}},
      {"empty nick",
       "1\xFE"
       "111\xFE\xFE",
       {}},
      {"empty nick then a good pair",
       "2\xFE"
       "111\xFE\xFE"
       "222\xFE"
       "Bob\xFE",
       {"222=Bob"}},
      {"empty uin",
       "1\xFE\xFE"
       "Ann\xFE",
       {}},
      {"unclosed last pair dropped",
       "2\xFE"
       "111\xFE"
       "Ann\xFE"
       "222\xFE"
       "Bob",
       {"111=Ann"}},
      {"nick without its separator",
       "1\xFE"
       "111\xFE"
       "Ann",
       {}},
      {"no separator", "2 111 Ann", {}},
      {"separator is last", "2\xFE", {}},
      {"separator is next to last",
       "2\xFE"
       "x",
       {}},
      {"empty text", "", {}},
      {"shortest pair",
       "\xFE"
       "a\xFE"
       "b\xFE",
       {"a=b"}},
      {"Cyrillic nick",
       "1\xFE"
       "123\xFE"
       "\xC0\xED\xFF\xFE",
       {"123=\xC0\xED\xFF"}},
      {"text after the pairs",
       "1\xFE"
       "5\xFE"
       "E\xFE"
       "junk",
       {"5=E"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The list starts with an entry so the check proves ParseContacts appends rather than
    // replaces.
    std::vector<std::string> list = {"earlier"};
    ParseContacts(row.text, list);
    std::vector<std::string> expected = {"earlier"};
    expected.insert(expected.end(), row.added.begin(), row.added.end());
    EXPECT_EQ(list, expected);
  }
}

// The result is seconds / 86400 + 25569. For example, 946684800 / 86400 = 10957 days, plus 25569
// gives 36526; 43200 seconds adds half a day.
TEST(Conversions, UnixTimeCountsDaysFrom1899) {
  struct Row {
    std::int64_t seconds;
    TDateTime days;
  };
  const Row rows[] = {
      {0, 25569.0},         {86400, 25570.0},     {43200, 25569.5},
      {-86400, 25568.0},    {946684800, 36526.0},  // 2000-01-01 00:00
      {946728000, 36526.5},                        // 2000-01-01 12:00
      {-2209161600, 0.0},                          // 1899-12-30 00:00
  };
  for (const auto& row : rows)
    EXPECT_DOUBLE_EQ(UnixTimeToDateTime(row.seconds), row.days) << row.seconds;
}

// Day numbers worked out by hand from 1899-12-30 (day 0): whole years of
// 365 days plus one per leap day passed.
TEST(Conversions, CalendarDatesAndTimesBecomeDateTimes) {
  struct Row {
    int year, month, day, hour, minute, second;
    TDateTime expected;
  };
  // The time of day becomes the fraction of a day. For 10:05, that is 605 minutes out of 1440.
  const Row rows[] = {
      {1899, 12, 30, 0, 0, 0, 0.0},
      {1900, 1, 1, 0, 0, 0, 2.0},
      {1900, 3, 1, 0, 0, 0, 61.0},  // 1900 has no 29 February
      {2000, 1, 1, 12, 0, 0, 36526.5},
      {2004, 2, 29, 10, 5, 0, 38046.0 + 605.0 / 1440.0},
      {2004, 3, 1, 0, 0, 0, 38047.0},
      {1899, 12, 29, 18, 0, 0, -0.25},
      {1, 1, 1, 0, 0, 0, -693593.0},
      {9999, 12, 31, 23, 59, 59, 2958465.0 + 86399.0 / 86400.0},
  };
  for (const Row& r : rows) {
    const auto value = EncodeDateTime(r.year, r.month, r.day, r.hour, r.minute, r.second);
    ASSERT_TRUE(value) << r.year << "-" << r.month << "-" << r.day;
    EXPECT_DOUBLE_EQ(*value, r.expected) << r.year << "-" << r.month << "-" << r.day;
    // Decoding each encoded value must give back the same six fields, so encoding and decoding are
    // checked as a round trip.
    const TDateTimeParts back = DecodeDateTime(*value);
    EXPECT_EQ(std::vector<int>({back.Year, back.Month, back.Day, back.Hour, back.Minute,
                                back.Second}),
              std::vector<int>({r.year, r.month, r.day, r.hour, r.minute, r.second}));
  }
  // Each row breaks one rule: no 29 February in 2003 or 1900, day 31 in April, month, day or year
  // out of range, or an hour, minute or second past its limit.
  const int invalid[][6] = {
      {2003, 2, 29, 0, 0, 0}, {1900, 2, 29, 0, 0, 0}, {2004, 4, 31, 0, 0, 0},
      {2004, 13, 1, 0, 0, 0}, {2004, 0, 1, 0, 0, 0},  {2004, 1, 0, 0, 0, 0},
      {0, 1, 1, 0, 0, 0},     {10000, 1, 1, 0, 0, 0}, {2004, 1, 1, 24, 0, 0},
      {2004, 1, 1, -1, 0, 0}, {2004, 1, 1, 0, 60, 0}, {2004, 1, 1, 0, 0, 60},
  };
  for (const auto& d : invalid) {
    EXPECT_FALSE(EncodeDateTime(d[0], d[1], d[2], d[3], d[4], d[5]))
        << d[0] << "-" << d[1] << "-" << d[2] << " " << d[3] << ":" << d[4] << ":" << d[5];
  }
  // Called with five arguments, so the seconds parameter takes its default. 2000 is divisible by
  // 400, so its 29 February is accepted while 1900's is not.
  EXPECT_TRUE(EncodeDateTime(2000, 2, 29, 0, 0));
}

}  // namespace
}  // namespace icq
