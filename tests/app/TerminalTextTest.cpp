#include "app/TerminalText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

using Lines = std::vector<std::string>;

TEST(TerminalTextTest, LineBreaksSplitAndOtherControlsAreWrittenOut) {
  struct Case {
    const char* what;
    std::string text;  // Windows-1251
    Lines lines;       // UTF-8
  };
  const Case cases[] = {
      {"plain", "hello", {"hello"}},
      {"empty", "", {""}},
      {"Cyrillic stays text", "\xEF\xF0\xE8\xE2\xE5\xF2", {"привет"}},
      {"CR LF", "one\r\ntwo", {"one", "two"}},
      {"lone LF and lone CR", "a\nb\rc", {"a", "b", "c"}},
      {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
      {"a trailing break leaves an empty line", "a\r\n", {"a", ""}},
      {"escape sequences", "\x1b[2J\x1b]0;title\x07", {"\\x1b[2J\\x1b]0;title\\x07"}},
      {"NUL, tab and DEL", std::string("a\0b\tc\x7F", 6), {"a\\x00b\\x09c\\x7f"}},
      // 0x98 is the one byte Windows-1251 leaves undefined: a C1 control.
      {"C1", "x\x98y", {"x\\x98y"}},
      {"the neighbours of 0x98 are letters", "\x97\x99", {"—™"}},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalLines(c.text), c.lines) << c.what;
}

}  // namespace
}  // namespace app
