#include "examples/EventLine.h"

#include <gtest/gtest.h>

namespace examples {
namespace {

TEST(EventLineTest, EscapesEverythingThatWouldBreakALine) {
  struct Row {
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"plain", "plain"},
      {"two words", "two\\x20words"},
      {"back\\slash", "back\\x5Cslash"},
      {"tab\tnew\r\n", "tab\\x09new\\x0D\\x0A"},
      {std::string("\0\x7F", 2), "\\x00\\x7F"},
      {"\xCF\xF0\xE8", "\\xCF\\xF0\\xE8"},  // Windows-1251 bytes
      {"a=b~", "a=b~"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(EscapeValue(row.in), row.out);
  }
}

TEST(EventLineTest, NameThenFieldsInOrder) {
  EXPECT_EQ(EventLine("MessageRecv").add("uin", "123").add("msg", "hi there").str(),
            "MessageRecv uin=123 msg=hi\\x20there");
  EXPECT_EQ(EventLine("Login").str(), "Login");
  EXPECT_EQ(EventLine("StatusChange").add("status", std::uint64_t{0xFFFFFFFF}).str(),
            "StatusChange status=4294967295");
  EXPECT_EQ(EventLine("X").add("ok", true).add("empty", "").str(), "X ok=true empty=");
}

}  // namespace
}  // namespace examples
