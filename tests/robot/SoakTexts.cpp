/*
 * Builds the soak's nicks and lines and reads their ids back. Nick and ParseNick are inverse for
 * two-digit guests, and ParseLineId reads the "m<guest>.<seq> " prefix that Line writes. Line has
 * no state: its filler comes from a generator seeded only by (guest, seq), so a receiver can
 * rebuild the exact text and compare. Both parsers share Number, which takes at most six digits
 * with nothing after them.
 */
#include "SoakTexts.h"

#include <charconv>
#include <cstdio>

namespace app::testing::soak {

namespace {

// A whole, unsigned decimal number of at most six digits, or nothing.
std::optional<int> Number(std::string_view digits) {
  // The six-digit cap keeps any value far inside int, so from_chars cannot overflow here.
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check rejects trailing bytes, so "12a" gives nothing rather than 12.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// splitmix64: a filler needs no more than well-spread bits from its id.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

std::string Nick(int guest, int version) {
  char nick[32];
  // The guest is padded to two digits, so guest 7 at version 3 is "p07v3", the layout ParseNick
  // expects.
  std::snprintf(nick, sizeof nick, "p%02dv%d", guest, version);
  return nick;
}

std::optional<NickId> ParseNick(std::string_view text) {
  // The guest sits at bytes 1 and 2, 'v' at byte 3, and the version runs to the end; the shortest
  // nick, "p00v0", is five bytes.
  if (text.size() < 5 || text[0] != 'p' || text[3] != 'v') return std::nullopt;
  const auto guest = Number(text.substr(1, 2));
  const auto version = Number(text.substr(4));
  if (!guest || !version) return std::nullopt;
  return NickId{*guest, *version};
}

std::string Line(int guest, int seq) {
  std::string line = "m" + std::to_string(guest) + "." + std::to_string(seq) + " ";
  // The guest goes in the high 32 bits and the seq in the low ones, so each pair seeds its own
  // stream and the same pair always yields the same text.
  std::uint64_t state = Mix((static_cast<std::uint64_t>(guest) << 32) | static_cast<unsigned>(seq));
  const auto next = [&state] { return state = Mix(state); };
  const bool scripted = seq == 0 && guest % 10 == 5;
  // next() is drawn before `scripted` is tested, so the stream advances alike either way; long
  // lengths are 2500 to 4499, short ones 0 to 99.
  const std::size_t length = next() % 50 == 0 || scripted ? 2500 + next() % 2000 : next() % 100;
  // Latin, Windows-1251 Cyrillic (0xC0..0xFF) and blanks; "> " now and then.
  static constexpr std::string_view kMarks[] = {" ", "> ", "?!", ", "};
  // The 8 bytes of slack cover the "m7.12 " prefix, and a two-byte mark may overshoot the target
  // by one.
  while (line.size() < length + 8) {
    const std::uint64_t pick = next();
    // The low three bits pick the kind: 1 in 8 a mark, 3 in 8 a Latin letter, 4 in 8 a byte from
    // 0xC0; the bits above 8 pick within that kind.
    switch (pick % 8) {
      case 0:
        line += kMarks[(pick >> 8) % 4];
        break;
      case 1:
      case 2:
      case 3:
        line += static_cast<char>('a' + (pick >> 8) % 26);
        break;
      default:
        line += static_cast<char>(0xC0 + (pick >> 8) % 64);
        break;
    }
  }
  return line;
}

std::optional<LineId> ParseLineId(std::string_view text) {
  if (text.empty() || text[0] != 'm') return std::nullopt;
  const std::size_t dot = text.find('.');
  const std::size_t blank = text.find(' ');
  // The first blank must come after the dot, so "m7 x.1" is refused; an empty guest, as in "m.3 ",
  // fails later in Number.
  if (dot == std::string_view::npos || blank == std::string_view::npos || blank < dot) {
    return std::nullopt;
  }
  const auto guest = Number(text.substr(1, dot - 1));
  // The seq is the digits between the dot and the first blank; in "m7.12 abc" that is "12".
  const auto seq = Number(text.substr(dot + 1, blank - dot - 1));
  if (!guest || !seq) return std::nullopt;
  return LineId{*guest, *seq};
}

}  // namespace app::testing::soak
