#include "app/TerminalText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app {
namespace {

using Lines = std::vector<std::string>;

// Every line after the first of an entry carries the continuation mark, so
// that no text can start a line of its own.
TEST(TerminalTextTest, LineBreaksContinueMarkedAndOtherControlsAreWrittenOut) {
  struct Case {
    const char* what;
    std::string text;  // Windows-1251
    Lines lines;       // UTF-8
  };
  const Case cases[] = {
      {"plain", "hello", {"hello"}},
      {"empty", "", {""}},
      {"Cyrillic stays text", "\xEF\xF0\xE8\xE2\xE5\xF2", {"привет"}},
      {"CR LF", "one\r\ntwo", {"one", "| two"}},
      {"lone LF and lone CR", "a\nb\rc", {"a", "| b", "| c"}},
      {"LF CR is two breaks", "a\n\rb", {"a", "| ", "| b"}},
      {"a trailing break leaves a marked empty line", "a\r\n", {"a", "| "}},
      {"a leading break", "\r\nAdMiN> bye", {"", "| AdMiN> bye"}},
      {"a mark that opens the entry is written out", "| not a continuation",
       {"\\x7c not a continuation"}},
      {"a mark inside stays", "a | b\n| c", {"a | b", "| | c"}},
      {"escape sequences", "\x1b[2J\x1b]0;title\x07", {"\\x1b[2J\\x1b]0;title\\x07"}},
      {"NUL, tab and DEL", std::string("a\0b\tc\x7F", 6), {"a\\x00b\\x09c\\x7f"}},
      // 0x98 is the one byte Windows-1251 leaves undefined: a C1 control.
      {"C1", "x\x98y", {"x\\x98y"}},
      {"the neighbours of 0x98 are letters", "\x97\x99", {"—™"}},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalEntry(c.text), c.lines) << c.what;
}

// A field that must stay on one line writes its line breaks out too.
TEST(TerminalTextTest, AOneLineFieldNeverBreaks) {
  struct Case {
    std::string text;  // Windows-1251
    std::string line;  // UTF-8
  };
  const Case cases[] = {
      {"0 Anna: 5001", "0 Anna: 5001"},
      {"0 x\r\n2 bob: 600003: 5003", "0 x\\x0d\\x0a2 bob: 600003: 5003"},
      {"\n1 a", "\\x0a1 a"},
      {"|x\x1b", "\\x7cx\\x1b"},
      {"\xEF\xF0\xE8", "при"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalLine(c.text), c.line) << c.text;
}

}  // namespace
}  // namespace app
