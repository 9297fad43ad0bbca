#include "icq/TextCodecs.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "icq/Conversions.h"
#include "platform/CodePage.h"

namespace icq {

namespace {

bool IsLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsGroupOrEscape(char c) {
  return c == '\\' || c == '{' || c == '}';
}

// The text with CR and LF removed, or nothing when its braces do not balance.
// Line breaks are invisible to the escape rule as well, so that the check
// sees exactly the text that the parser reads afterwards.
std::optional<std::string> NormaliseRtf(std::string_view text) {
  std::string normal;
  normal.reserve(text.size());
  std::size_t depth = 0;
  bool escaped = false;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    normal.push_back(c);
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 0) return std::nullopt;
      --depth;
    }
  }
  if (depth != 0) return std::nullopt;
  return normal;
}

// Reads one normalised RTF text. The grammar is naturally recursive (a group
// holds groups, and a control word may swallow the group after it), but a
// message may nest thousands of braces, so the open groups live on an
// explicit stack instead of the call stack. Every group writes into the one
// output string in order; a group whose text is to be dropped remembers
// where it started and cuts the output back when it closes.
class RtfParser {
 public:
  explicit RtfParser(std::string_view text) : text_(text) {}

  // The text of the group that starts at the first character; whatever
  // follows its closing brace is ignored.
  std::string Run() {
    OpenGroup(Group{});
    while (!groups_.empty()) {
      if (AtEnd()) {
        // Only reachable when the two digits of a \' escape took a brace
        // or backslash that the balance check counted as one; every group
        // still open ends here.
        CloseGroup();
        continue;
      }
      const char c = text_[pos_];
      if (c == '}') {
        ++pos_;
        CloseGroup();
      } else if (c == '{') {
        OpenGroup(Group{});
      } else if (c == '\\') {
        ++pos_;
        ReadEscape();
      } else {
        out_.push_back(c);
        ++pos_;
      }
    }
    return std::move(out_);
  }

 private:
  struct Group {
    // Set for the group directly after a control word: its text is
    // discarded and the control word is completed once it closes.
    bool discarded = false;
    std::size_t mark = 0;
    std::string_view word;
    std::string_view parameter;
  };

  bool AtEnd() const { return pos_ >= text_.size(); }

  // Called with the position on the "{".
  void OpenGroup(Group group) {
    groups_.push_back(group);
    ++pos_;
  }

  void CloseGroup() {
    const Group group = groups_.back();
    groups_.pop_back();
    if (group.discarded) {
      out_.resize(group.mark);
      FinishControlWord(group.word, group.parameter);
    }
  }

  // Called with the position on the character after a backslash.
  void ReadEscape() {
    if (AtEnd()) return;  // a backslash at the very end escapes nothing
    const char d = text_[pos_];
    if (d == '\'') {
      if (text_.size() - pos_ < 3) {
        // The byte's two digits are cut off: there is no byte to emit.
        pos_ = text_.size();
        return;
      }
      out_.push_back(static_cast<char>(HexToInt(text_.substr(pos_ + 1, 2)) & 0xFFu));
      pos_ += 3;
    } else if (d == '*') {
      SkipGroup();
    } else if (d == '~') {
      out_.push_back(' ');
      ++pos_;
    } else if (IsLower(d)) {
      ReadControlWord();
    } else {
      out_.push_back(d);
      ++pos_;
    }
  }

  // An ignorable destination (\*): skips to the closing brace of the current
  // group and leaves the position on it, for the group loop to consume.
  void SkipGroup() {
    std::size_t depth = 1;
    bool escaped = false;
    do {
      ++pos_;
      if (AtEnd()) return;
      const char c = text_[pos_];
      if (c == '\\') {
        escaped = !escaped;
      } else if (c == '{' || c == '}') {
        if (!escaped) {
          if (c == '{') {
            ++depth;
          } else {
            --depth;
          }
        }
        escaped = false;
      } else {
        escaped = false;
      }
    } while (depth > 0);
  }

  void ReadControlWord() {
    const std::size_t nameStart = pos_;
    while (!AtEnd() && IsLower(text_[pos_])) ++pos_;
    const std::string_view word = text_.substr(nameStart, pos_ - nameStart);
    const std::size_t parameterStart = pos_;
    if (!AtEnd() && text_[pos_] == '-') ++pos_;
    while (!AtEnd() && IsDigit(text_[pos_])) ++pos_;
    const std::string_view parameter = text_.substr(parameterStart, pos_ - parameterStart);

    if (!AtEnd() && text_[pos_] == '{') {
      OpenGroup(Group{true, out_.size(), word, parameter});
      return;
    }
    FinishControlWord(word, parameter);
  }

  // What follows a control word (and the group it swallowed, if any).
  void FinishControlWord(std::string_view word, std::string_view parameter) {
    // A delimiter other than the start of the next token is skipped; the plain
    // text after it, up to the next token, belongs to this word.
    std::string_view trailing;
    if (!AtEnd() && !IsGroupOrEscape(text_[pos_]) && !IsLower(text_[pos_])) {
      ++pos_;
      const std::size_t start = pos_;
      while (!AtEnd() && !IsGroupOrEscape(text_[pos_])) ++pos_;
      trailing = text_.substr(start, pos_ - start);
    }

    if (word == "par" || word == "line") {
      out_ += "\r\n";
    } else if (word == "tab") {
      out_.push_back('\t');
    } else if (word == "u") {
      out_.push_back(UnicodeToCP1251(TextToInt(parameter)));
    } else if (word == "colortbl") {
      trailing = {};
    }

    // "Name;" right before a closing brace is a font or style table entry,
    // not text the user wrote.
    const bool tableEntry =
        !trailing.empty() && trailing.back() == ';' && !AtEnd() && text_[pos_] == '}';
    if (!tableEntry) out_ += trailing;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string out_;
  std::vector<Group> groups_;
};

// The Windows conversion of one sequence: UTF-8 to UTF-16 with U+FFFD for
// each maximal ill-formed part, then to the system code page with '?' for
// what it lacks. The wide text lands in a zero-filled buffer that is read as
// a zero-terminated string, so a zero byte taken in as a continuation byte
// ends the sequence's text there. Writes at most sequence.size() bytes to
// `out` (one per character or ill-formed part, each at least a byte long)
// and returns how many.
std::size_t ConvertSequence(char* out, std::string_view sequence) {
  const std::string converted = platform::FromUtf8(sequence);
  const std::size_t end =
      std::min({converted.find('\0'), converted.size(), sequence.size()});
  std::memcpy(out, converted.data(), end);
  return end;
}

// Every well-formed two-byte sequence (U+0080..U+07FF: lead C2..DF, one
// continuation byte) in the system code page, indexed by the lead's and the
// continuation byte's low bits. Nearly all Cyrillic and Latin letters come
// as such a pair, so one lookup does for them what the general conversion
// does.
class TwoByteTable {
 public:
  TwoByteTable() {
    for (char32_t code = 0x80; code < 0x800; ++code) {
      bytes_[code - 0x80] = platform::FromUnicode(platform::SystemCodePage, code);
    }
  }
  static const TwoByteTable& Instance() {
    static const TwoByteTable table;
    return table;
  }
  // `lead` in C2..DF, `trail` in 80..BF.
  char Lookup(unsigned char lead, unsigned char trail) const {
    return bytes_[((lead & 0x1Fu) << 6 | (trail & 0x3Fu)) - 0x80];
  }

 private:
  std::array<char, 0x800 - 0x80> bytes_{};
};

bool IsTwoByteLead(unsigned char byte) {
  return byte >= 0xC2 && byte <= 0xDF;
}
bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Eight bytes at once, for the ASCII runs between the letters.
constexpr std::uint64_t kHighBits = 0x8080808080808080u;
std::uint64_t Load8(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

std::size_t SequenceLength(unsigned char lead) {
  if (lead <= 0xDF) return 2;
  if (lead <= 0xEF) return 3;
  if (lead <= 0xF7) return 4;
  if (lead <= 0xFB) return 5;
  return 6;
}

}  // namespace

std::string RtfToPlainText(std::string_view text) {
  if (!text.starts_with("{\\rtf")) return std::string(text);
  const std::optional<std::string> normal = NormaliseRtf(text);
  if (!normal) return std::string(text);
  return RtfParser(*normal).Run();
}

std::string DecodeUTF8(std::string_view text) {
  // No sequence yields more bytes than it takes, so the text's size is
  // room enough; the string is cut to what was written at the end.
  std::string out(text.size(), '\0');
  char* const dst = out.data();
  const char* const src = text.data();
  const std::size_t size = text.size();
  const TwoByteTable& twoByte = TwoByteTable::Instance();
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < size) {
    const auto byte = static_cast<unsigned char>(src[i]);
    if (byte < 0xC0) {
      // ASCII and stray continuation bytes pass as they are; a run of
      // ASCII goes eight bytes at a time.
      while (size - i >= 8 && (Load8(src + i) & kHighBits) == 0) {
        std::memcpy(dst + o, src + i, 8);
        i += 8;
        o += 8;
      }
      while (i < size && static_cast<unsigned char>(src[i]) < 0xC0) dst[o++] = src[i++];
      continue;
    }
    if (IsTwoByteLead(byte)) {
      // A run of well-formed pairs: a Russian word, for example.
      const std::size_t start = i;
      while (size - i >= 2 && IsTwoByteLead(static_cast<unsigned char>(src[i])) &&
             IsContinuation(static_cast<unsigned char>(src[i + 1]))) {
        dst[o++] = twoByte.Lookup(static_cast<unsigned char>(src[i]),
                                  static_cast<unsigned char>(src[i + 1]));
        i += 2;
      }
      if (i != start) continue;
    }
    // Anything else: the lead byte alone decides the length, the bytes
    // after it are taken as its continuation whatever their values, and
    // the general conversion sorts out what is ill-formed.
    const std::size_t length = SequenceLength(byte);
    // A sequence cut off by the end of the text is dropped.
    if (length > size - i) break;
    o += ConvertSequence(dst + o, text.substr(i, length));
    i += length;
  }
  out.resize(o);
  return out;
}

std::string GetTagValue(std::string_view name, std::string_view text) {
  std::string open;
  open.reserve(name.size() + 2);
  open.append("<").append(name).append(">");
  std::string close;
  close.reserve(name.size() + 3);
  close.append("</").append(name).append(">");

  const std::size_t openAt = text.find(open);
  const std::size_t closeAt = text.find(close);
  // Without both tags there is no value; the bare position arithmetic would
  // hand out an unrelated piece of the text.
  if (openAt == std::string_view::npos || closeAt == std::string_view::npos) return {};
  const std::size_t start = openAt + open.size();
  if (closeAt <= start) return {};
  return std::string(text.substr(start, closeAt - start));
}

char UnicodeToCP1251(std::int64_t code) {
  // Only the 64 basic Cyrillic letters, which 1251 keeps in Unicode order.
  constexpr std::int64_t kFirst = 0x0410;
  constexpr std::int64_t kLast = 0x044F;
  if (code < kFirst || code > kLast) return '?';
  return static_cast<char>(0xC0 + (code - kFirst));
}

}  // namespace icq
