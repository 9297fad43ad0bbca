/*
 * Checks which texts UINFromText reads as a UIN and how it refuses the rest, by throwing a
 * RobotError whose message NotAUIN words.
 */
#include "app/RobotError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace app {
namespace {

// Leading blanks and leading zeros are taken, so the limit is on the value, not the digit count:
// all thirteen characters of 0004294967295 still read as 4294967295.
TEST(UINFromTextTest, TakesDecimalNumbersAfterOptionalBlanks) {
  const struct {
    std::string text;
    std::uint32_t uin;
  } rows[] = {{"0", 0},
              {"7", 7},
              {"007", 7},
              {"   42", 42},
              {"12345678", 12345678},
              {"4294967295", 4294967295u},
              {"0004294967295", 4294967295u}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(UINFromText(row.text), row.uin);
  }
}

TEST(UINFromTextTest, AnythingElseIsNotAUIN) {
  for (const std::string text : {"", " ", "12a", "a12", "12 ", "1 2", "-1", "+1", "0x10", "$10",
                                 "1.0", "4294967296", "99999999999", "18446744073709551617"}) {
    SCOPED_TRACE("'" + text + "'");
    try {
      UINFromText(text);
      ADD_FAILURE() << "taken as a number";
    } catch (const RobotError& error) {
      EXPECT_EQ(std::string(error.what()), "'" + text + "' is not a UIN");
    }
  }
}

// A line of junk is quoted in part: enough to recognise it.
TEST(UINFromTextTest, ALongTextIsQuotedInPart) {
  // Forty characters are quoted whole; with 42, the quote keeps the first 40 and adds an ellipsis.
  EXPECT_EQ(NotAUIN(std::string(40, 'x')), "'" + std::string(40, 'x') + "' is not a UIN");
  EXPECT_EQ(NotAUIN(std::string(41, 'x') + "\n"), "'" + std::string(40, 'x') + "...' is not a UIN");
}

}  // namespace
}  // namespace app
