/*
 * Tests the HTML text helpers of icq/TextCodecs.h. IsHtmlText accepts a text only when, after
 * leading blanks, it opens with a complete HTML or BODY tag. HtmlToPlainText turns such a text
 * into plain bytes by dropping tags, writing each BR as CRLF, decoding entities once and trimming
 * blanks at the edges, and it returns any other text unchanged. EscapeHtml replaces only '<', '>'
 * and '&'. The last test runs random texts through EscapeHtml and then HtmlToPlainText to show
 * that the second undoes the first.
 */
#include "icq/TextCodecs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/HexBytes.h"

namespace icq {
namespace {

TEST(IsHtmlText, AnHtmlOrBodyTagFirstAfterBlanks) {
  struct Row {
    const char* text;
    bool html;
  };
  // The tag name must be followed by a blank, '/' or '>' and the tag must close, so "<HTMLX>",
  // "<bodyguard>" and a bare "<html" are rejected. Case is ignored, and any other tag first, or
  // any text before the tag, makes the answer false.
  const Row rows[] = {
      {"<HTML><BODY>x</BODY></HTML>", true},
      {"<html lang=ru>x", true},
      {"<Body bgcolor=\"#ffffff\">x", true},
      {"<BODY>", true},
      {"<html/>", true},
      {" \t\r\n<HTML>x", true},
      {"<htm>x", false},
      {"<HTMLX>x", false},
      {"<bodyguard>x", false},
      {"<html", false},
      {"x<HTML>", false},
      {"<B>x</B>", false},
      {"", false},
      {"   ", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(IsHtmlText(row.text), row.html);
  }
}

TEST(HtmlToPlainText, TagsGoEntitiesAreDecoded) {
  struct Row {
    const char* what;
    std::string input;
    std::string expected;
  };
  // Expected values are bytes in the single-byte page the text is kept in. A numeric entity
  // becomes that page's byte, and a code point that the page lacks, or that is zero, beyond
  // Unicode or a surrogate, becomes '?'. An entity without its ';', with a bad number or too long
  // stays as written.
  const Row rows[] = {
      {"the join command", "<HTML><BODY>/join_x</BODY></HTML>", "/join_x"},
      {"nested tags with attributes",
       "<HTML><BODY BGCOLOR=\"#ffffff\"><FONT COLOR=\"#000000\" SIZE=2><B>hi</B> <i>there</i>"
       "</FONT></BODY></HTML>",
       "hi there"},
      {"line breaks in every spelling", "<html>a<BR>b<br/>c<br />d<Br clear=all>e</html>",
       "a\r\nb\r\nc\r\nd\r\ne"},
      {"tags that only begin like br", "<html>a<bra>b<brx/>c</html>", "abc"},
      {"named entities", "<body>&lt;nick&gt; &amp; &quot;q&quot; &apos;a&apos;&nbsp;x</body>",
       "<nick> & \"q\" 'a' x"},
      {"entity names in any case", "<body>&LT;&Amp;&GT;</body>", "<&>"},
      {"numeric entities", "<html>&#1087;&#x43F;&#X43f;&#65;&#x2116;</html>",
       "\xEF\xEF\xEF"
       "A\xB9"},
      {"characters the page lacks, zero, beyond Unicode, surrogates",
       "<html>&#233;&#0;&#1114112;&#x110000;&#xD800;</html>", "?????"},
      {"unknown, unterminated and malformed entities stay",
       "<html>&foo; &lt &#; &#x; &#12a; & x; &#1087</html>", "&foo; &lt &#; &#x; &#12a; & x; &#1087"},
      {"an entity too long to be one stays", "<html>&#00000001087;</html>", "&#00000001087;"},
      {"decoded once only", "<html>&amp;lt;</html>", "&lt;"},
      {"a decoded '<' is no tag", "<html>&lt;b&gt;x</html>", "<b>x"},
      {"a broken tag keeps the rest", "<html>a &amp; <b unfinished &amp;", "a & <b unfinished &amp;"},
      {"the wrapping's blanks are trimmed, inner ones kept",
       " \r\n<HTML>\r\n <BODY> a  b <BR></BODY>\r\n</HTML> ", "a  b"},
      {"&nbsp; is a blank like any other at the edges", "<html>&nbsp;x&nbsp;</html>", "x"},
      {"nothing but markup", "<html><body></body></html>", ""},
      {"Windows-1251 text passes", "<html>\xEF\xF0\xE8\xE2\xE5\xF2</html>",
       "\xEF\xF0\xE8\xE2\xE5\xF2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(HtmlToPlainText(row.input), row.expected)
        << testsupport::Printable(HtmlToPlainText(row.input));
  }
}

TEST(HtmlToPlainText, AnyOtherTextComesBackUnchanged) {
  const std::string rows[] = {
      "a < b & c > d",
      "/join_<nick>",
      "  x  ",
      "&lt;not html&gt;",
      "<B>bold</B> but no HTML tag first",
      "text<HTML>x</HTML>",
      "<html",
      std::string("\0<html>", 7),
  };
  // A text that does not open with an HTML or BODY tag keeps its entities, blanks and markup byte
  // for byte. The last row starts with a zero byte, so its tag is not first.
  for (const std::string& text : rows) {
    SCOPED_TRACE(testsupport::Printable(text));
    EXPECT_EQ(HtmlToPlainText(text), text);
  }
}

TEST(EscapeHtml, OnlyTheThreeMarkupCharacters) {
  EXPECT_EQ(EscapeHtml("/join_<nick> - a & b > c \"'\xEF"),
            "/join_&lt;nick&gt; - a &amp; b &gt; c \"'\xEF");
  EXPECT_EQ(EscapeHtml(""), "");
}

TEST(EscapeHtml, HtmlToPlainTextUndoesIt) {
  // Random texts of the bytes that matter: markup characters, entity-like
  // pieces, letters and Cyrillic, kept away from the edges' blanks.
  const std::string pieces[] = {"<", ">", "&", ";", "#", "x", "1", "lt", "amp", "br",
                                "\xEF", " ", "\r\n", "&amp;", "<br>", "&#65;"};
  // A fixed seed gives the same 500 texts on every run. Each text starts with 'a' and ends with
  // 'z' because the stripper trims blanks at the edges and the pieces include ' ' and CRLF.
  std::mt19937 random(23);
  for (int round = 0; round < 500; ++round) {
    std::string text = "a";
    const int count = static_cast<int>(random() % 20);
    for (int k = 0; k < count; ++k) text += pieces[random() % std::size(pieces)];
    text += "z";
    SCOPED_TRACE(testsupport::Printable(text));
    EXPECT_EQ(HtmlToPlainText("<HTML><BODY>" + EscapeHtml(text) + "</BODY></HTML>"), text);
  }
}

}  // namespace
}  // namespace icq
