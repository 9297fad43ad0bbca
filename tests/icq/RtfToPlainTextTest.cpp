#include "icq/TextCodecs.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace icq {
namespace {

struct Row {
  const char* what;
  std::string input;
  std::string expected;
};

void CheckRows(std::initializer_list<Row> rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(RtfToPlainText(row.input), row.expected) << "input: " << row.input;
  }
}

TEST(RtfToPlainText, ConvertsDocuments) {
  CheckRows({
      {"paragraph break, font table dropped",
       R"({\rtf1\ansi{\fonttbl\f0\fswiss Arial;}\f0\fs20 Hello\par World})", "Hello\r\nWorld"},
      {"tab", R"({\rtf1 A\tab B})", "A\tB"},
      {"line break", R"({\rtf1 a\line b})", "a\r\nb"},
      {"hex escape", R"({\rtf1 \'e0})", "\xE0"},
      {"hex escape, upper-case digits", R"({\rtf1 \'E0\'Ff})", "\xE0\xFF"},
      {"unicode letter, delimiter '?' swallowed", R"({\rtf1 \u1087?})", "\xEF"},
      {"unicode first and last letter", R"({\rtf1 \u1040?\u1103?})", "\xC0\xFF"},
      {"unicode outside the table", R"({\rtf1 \u233?})", "?"},
      {"unicode Yo is outside the table", R"({\rtf1 \u1025?})", "?"},
      {"unicode negative", R"({\rtf1 \u-3?})", "?"},
      {"unicode without a number", R"({\rtf1 \u?})", "?"},
      {"unicode number beyond 64 bits", R"({\rtf1 \u99999999999999999999999?})", "?"},
      {"non-breaking space", R"({\rtf1 a\~b})", "a b"},
      {"escaped braces and backslash", R"({\rtf1 a\{b\}c\\d})", "a{b}c\\d"},
      {"other escaped characters stand for themselves", R"({\rtf1 a\-b\Xc})", "a-bXc"},
      {"CR and LF are not text", "{\\rtf1 He\r\nllo\\par\r\n World}", "Hello\r\nWorld"},
      {"text after the outermost group is ignored", R"({\rtf1 a}b)", "a"},
  });
}

TEST(RtfToPlainText, HandlesGroups) {
  CheckRows({
      {"destination after a blank", R"({\rtf1 {\*\generator Writer;}Hi})", "Hi"},
      // The group right after the control word is discarded, and the H after
      // it is taken as the control word's delimiter.
      {"destination right after a control word", R"({\rtf1{\*\generator Writer;}Hi})", "i"},
      {"destination skips nested and escaped braces", R"({\rtf1 a{\*\x {b\}c} d}e})", "ae"},
      {"destination ends after an escaped backslash", R"({\rtf1 a{\*\x b\\}c})", "ac"},
      {"par inside nested groups", R"({\rtf1 {a{\b b\par}c}})", "ab\r\nc"},
      {"group after a control word is discarded, par included", R"({\rtf1 a\b{\par}cd})", "acd"},
      {"delimiter after the discarded group", R"({\rtf1 a\b{\par}Cd})", "ad"},
      {"font table entries", R"({\rtf1 {\fonttbl {\f0 Arial;}{\f1 Times New Roman;}}Body})",
       "Body"},
      {"font table as the group of a control word",
       R"({\rtf1{\fonttbl{\f0\fnil Arial;}{\f1\froman Times;}}\f0 Text})", "Text"},
      {"';' is kept unless a '}' follows", R"({\rtf1 \b a;b\b0 c;\par})", "a;bc;\r\n"},
      {"color table text is dropped", R"({\rtf1 {\colortbl ;abc\red0;}x})", "x"},
      {"other words keep the same text", R"({\rtf1 {\other ;abc\red0;}x})", ";abcx"},
  });
}

TEST(RtfToPlainText, ReturnsOtherTextsUnchanged) {
  CheckRows({
      {"plain text", "Hello {world}", "Hello {world}"},
      {"empty", "", ""},
      {"prefix only in part", "{\\rt", "{\\rt"},
      {"upper-case prefix", R"({\RTF1 a})", R"({\RTF1 a})"},
      {"no closing brace", R"({\rtf1 Hello)", R"({\rtf1 Hello)"},
      {"brace closed by an escape only", R"({\rtf1 Hello\})", R"({\rtf1 Hello\})"},
      {"depth goes negative", R"({\rtf1}})", R"({\rtf1}})"},
      {"depth negative, then balanced again", R"({\rtf1}}{)", R"({\rtf1}}{)"},
      {"a later group left open", R"({\rtf1}{)", R"({\rtf1}{)"},
      {"unclosed with CR LF", "{\\rtf1\r\n", "{\\rtf1\r\n"},
  });
}

// Line breaks are dropped before the balance check, so a backslash before
// a CR LF still escapes the brace that follows them, as the parser sees it.
TEST(RtfToPlainText, LineBreaksDoNotTakeAnEscape) {
  CheckRows({
      {"escaped brace across CR LF", "{\\rtf1 a\\\r\n}}", "a}"},
      {"doubled backslash, then a real brace", "{\\rtf1 a\\\\}", "a\\"},
  });
}

// The two digits of a \' escape may take a brace that the balance check
// counted, so the parser can run into the end of the text inside a group;
// "\'4}" reads as 0x40 '@' (a non-digit counts as 0). Whatever sits at the
// very end must then be read without going past it.
TEST(RtfToPlainText, StopsCleanlyAtTheEndOfTheText) {
  CheckRows({
      {"control word at the end", R"({\rtf1 \'4}{}\par)", "@\r\n"},
      {"control word with a parameter at the end", R"({\rtf1 \'4}{}\u1072)", "@\xE0"},
      {"';' at the very end is not a table entry", R"({\rtf1 \'4}{}\tab ;)", "@\t;"},
      {"trailing backslash", R"({\rtf1 \'4}{}x\)", "@x"},
      {"hex escape without digits", R"({\rtf1 \'4}{}\')", "@"},
      {"hex escape with one digit", R"({\rtf1 \'4}{}\'e)", "@"},
      {"destination never closed", R"({\rtf1 \'4}{}\*ab)", "@"},
      {"text up to the end", R"({\rtf1 \'4}{}tail)", "@tail"},
  });
}

}  // namespace
}  // namespace icq
