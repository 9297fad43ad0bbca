#include "app/TerminalText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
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

// Every control code around the edges of the two control ranges, each byte
// between two letters: C0 (0x00-0x1F) and DEL are written out, and of
// 0x80-0x9F only 0x98, which Windows-1251 leaves undefined and so stands for
// the C1 control U+0098; the rest are letters and signs of the code page.
TEST(TerminalTextTest, EveryControlByteIsWrittenOutAndEveryCharacterIsNot) {
  struct Case {
    unsigned char byte;
    const char* shown;  // UTF-8
  };
  std::vector<Case> cases;
  for (unsigned byte = 0x00; byte < 0x20; ++byte) {
    cases.push_back({static_cast<unsigned char>(byte), nullptr});  // written out
  }
  const Case characters[] = {
      {0x20, " "},  {0x7E, "~"},  {0x7F, "\\x7f"}, {0x80, "Ђ"}, {0x81, "Ѓ"}, {0x82, "‚"},
      {0x83, "ѓ"},  {0x84, "„"},  {0x85, "…"},     {0x86, "†"}, {0x87, "‡"}, {0x88, "€"},
      {0x89, "‰"},  {0x8A, "Љ"},  {0x8B, "‹"},     {0x8C, "Њ"}, {0x8D, "Ќ"}, {0x8E, "Ћ"},
      {0x8F, "Џ"},  {0x90, "ђ"},  {0x91, "‘"},     {0x92, "’"}, {0x93, "“"}, {0x94, "”"},
      {0x95, "•"},  {0x96, "–"},  {0x97, "—"},     {0x98, "\\x98"}, {0x99, "™"}, {0x9A, "љ"},
      {0x9B, "›"},  {0x9C, "њ"},  {0x9D, "ќ"},     {0x9E, "ћ"}, {0x9F, "џ"}, {0xA0, "\xC2\xA0"},
  };
  cases.insert(cases.end(), std::begin(characters), std::end(characters));
  for (const Case& c : cases) {
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c.byte);
    const std::string shown = c.shown != nullptr ? c.shown : escaped;
    const std::string text = std::string("a") + static_cast<char>(c.byte) + "b";
    SCOPED_TRACE(::testing::Message() << "byte " << escaped);
    EXPECT_EQ(TerminalLine(text), "a" + shown + "b");
    // An entry breaks its lines at CR and LF instead; the rest is the same.
    if (c.byte != '\r' && c.byte != '\n') {
      EXPECT_EQ(TerminalEntry(text), Lines{"a" + shown + "b"});
    }
  }
}

}  // namespace
}  // namespace app
