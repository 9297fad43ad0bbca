/*
 * Checks RtfToPlainText against a second, recursive reading of the same rules. A fixed-seed
 * generator joins random RTF tokens after a "{\rtf1" header and closes the open groups in three
 * rounds out of four. Both converters must then give the same string for each text.
 * RecursiveRtfModel::Convert runs the balance check, then hands the CR/LF-free copy to Group.
 * Group calls Word and Skip and recurses once per nested group, all moving the shared position p_
 * through t_.
 */
#include "icq/TextCodecs.h"

#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "icq/Conversions.h"

namespace icq {
namespace {

// The converter keeps its open groups on an explicit stack. This model reads
// the same rules the plain recursive way, one function per rule, to show
// that the stack machine agrees with it on texts of modest depth.
class RecursiveRtfModel {
 public:
  static std::string Convert(std::string_view input) {
    // Only the lower-case prefix counts; any other text, the empty one included, comes back
    // unchanged.
    if (!input.starts_with("{\\rtf")) return std::string(input);
    std::string text;
    int depth = 0;
    bool escaped = false;
    for (char c : input) {
      // CR and LF are dropped before the escape check, so a backslash before a line break still
      // escapes the character after it.
      if (c == '\r' || c == '\n') continue;
      text.push_back(c);
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '{' || c == '}') {
        depth += c == '{' ? 1 : -1;
        // A '}' with no open group rejects the text at once, even if later braces would bring the
        // count back to zero.
        if (depth < 0) return std::string(input);
      }
    }
    if (depth != 0) return std::string(input);
    // t_ views the local copy, which outlives the model; Group starts on the leading '{' that the
    // prefix check guarantees.
    RecursiveRtfModel model(text);
    return model.Group();
  }

 private:
  explicit RecursiveRtfModel(std::string_view text) : t_(text) {}

  bool More() const { return p_ < t_.size(); }
  static bool Lower(char c) { return c >= 'a' && c <= 'z'; }
  static bool Token(char c) { return c == '\\' || c == '{' || c == '}'; }

  std::string Group() {
    std::string s;
    // Steps over this group's '{'; text after the outermost group's '}' is never read, as the
    // outer call returns there.
    ++p_;
    while (More()) {
      const char c = t_[p_];
      if (c == '}') {
        ++p_;
        return s;
      }
      if (c == '{') {
        s += Group();
      } else if (c != '\\') {
        s += c;
        ++p_;
      } else if (++p_ < t_.size()) {
        const char d = t_[p_];
        if (d == '\'') {
          // Fewer than three characters left means the quote lacks two digits after it; the
          // position jumps to the end and the rest is dropped.
          if (t_.size() - p_ < 3) {
            p_ = t_.size();
          } else {
            s += static_cast<char>(HexToInt(t_.substr(p_ + 1, 2)));
            p_ += 3;
          }
        } else if (d == '*') {
          // Skip stops on the '}' that closes this group, so the next pass returns from Group with
          // only the text read before \*.
          Skip();
        } else if (d == '~') {
          s += ' ';
          ++p_;
        } else if (Lower(d)) {
          Word(s);
        } else {
          s += d;
          ++p_;
        }
      }
    }
    return s;
  }

  void Skip() {
    int depth = 1;
    bool escaped = false;
    // Starts on the '*', so the first character looked at is the one after it; a doubled backslash
    // cancels itself, so "\\}" still closes.
    while (depth > 0 && ++p_ < t_.size()) {
      const char c = t_[p_];
      if (c == '\\') {
        escaped = !escaped;
        continue;
      }
      if (!escaped && c == '{') ++depth;
      if (!escaped && c == '}') --depth;
      escaped = false;
    }
  }

  void Word(std::string& s) {
    const std::size_t name = p_;
    while (More() && Lower(t_[p_])) ++p_;
    const std::string_view word = t_.substr(name, p_ - name);
    const std::size_t number = p_;
    if (More() && t_[p_] == '-') ++p_;
    while (More() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
    const std::int64_t value = TextToInt(t_.substr(number, p_ - number));
    // A group right after the word and its number is parsed only to move past it; its text is
    // discarded.
    if (More() && t_[p_] == '{') Group();

    std::string trailing;
    // One character that is neither a token nor a letter is the delimiter and is consumed; what
    // follows, up to the next backslash or brace, is the word's trailing text.
    if (More() && !Token(t_[p_]) && !Lower(t_[p_])) {
      ++p_;
      while (More() && !Token(t_[p_])) trailing += t_[p_++];
    }
    if (word == "par" || word == "line") s += "\r\n";
    if (word == "tab") s += '\t';
    if (word == "u")
      s += value >= 0x410 && value <= 0x44F ? static_cast<char>(0xC0 + (value - 0x410)) : '?';
    if (word == "colortbl") trailing.clear();
    // Trailing text that ends in ';' just before a '}' is read as a table entry and dropped.
    if (!(trailing.ends_with(';') && More() && t_[p_] == '}')) s += trailing;
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

TEST(RtfToPlainTextModel, AgreesWithTheRecursiveReading) {
  // Tokens that make up RTF, mostly balanced so that most texts are
  // accepted; the escapes and cut-off tokens exercise the odd corners.
  const char* const tokens[] = {
      "{",      "{",   "}",          "}",    "\\par", "\\line ", "\\tab ", "\\u1087?",
      "\\u-5 ", "\\u", "\\'e0",      "\\'",  "\\*",   "\\~",     "\\\\",   "\\{",
      "\\}",    "\\b", "\\f0 ",      "\\fs", "-",     "7",       " ",      "Hi",
      ";",      "x;",  "\\colortbl", "\r\n", "\\",    "\\'4}",   "\\'e",   "\\Q",
  };
  constexpr std::size_t kTokens = std::size(tokens);
  std::mt19937 random(7u);
  std::uniform_int_distribution<std::size_t> pick(0, kTokens - 1);
  std::uniform_int_distribution<int> lengthOf(0, 60);

  int accepted = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string text = "{\\rtf1";
    const int length = lengthOf(random);
    for (int i = 0; i < length; ++i) text += tokens[pick(random)];
    // Close what is open most of the time, so that the parser runs.
    if (round % 4 != 0) {
      // The scan repeats Convert's, so the number of '}' appended is exactly the depth the model
      // sees; a negative depth appends none and stays rejected.
      int depth = 0;
      bool escaped = false;
      for (char c : text) {
        if (c == '\r' || c == '\n') continue;
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '{') {
          ++depth;
        } else if (c == '}') {
          --depth;
        }
      }
      // A lone backslash at the end would escape the first appended '}', so a blank takes the
      // escape instead.
      if (escaped) text += ' ';
      if (depth > 0) text += std::string(static_cast<std::size_t>(depth), '}');
    }
    SCOPED_TRACE(testing::PrintToString(text));
    const std::string expected = RecursiveRtfModel::Convert(text);
    // A rejected text comes back as the input itself, so any other result counts as a text that
    // passed the balance check.
    if (expected != text) ++accepted;
    ASSERT_EQ(RtfToPlainText(text), expected);
  }
  // The generator must feed the parser, not only the rejection path.
  EXPECT_GT(accepted, 1500);
}

}  // namespace
}  // namespace icq
