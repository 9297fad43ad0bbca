// What the soak's guests say, built so that whoever receives a text can
// tell exactly what it is: which guest said it, which of its lines it is,
// and whether it arrived whole.
//
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app::testing::soak {

// "p07v3": guest 7 after its third nick change. No nick is ever taken twice,
// so every relayed line, list entry and announcement names its guest, and
// the relay never meets two participants under one nick.
std::string Nick(int guest, int version);

struct NickId {
  int guest = 0;
  int version = 0;
  bool operator==(const NickId&) const = default;
};
// The nick's guest and version, if `text` is exactly such a nick.
std::optional<NickId> ParseNick(std::string_view text);

// Line `seq` (from 0) of guest `guest`: "m7.12 " and a filler that depends
// on (guest, seq) alone. Most fillers are short (under 100 bytes); one in 50
// is 2,500 to 4,500 bytes, so that now and then two of them do not fit in one
// of the robot's joined messages and the outbox has to cut. The first lines
// of guests 5, 15 and 25 are long ones, so that even a short run sees cuts. Fillers mix Latin and
// Windows-1251 Cyrillic letters and sometimes hold "> ", which the relay must pass on untouched.
std::string Line(int guest, int seq);

struct LineId {
  int guest = 0;
  int seq = 0;
  bool operator==(const LineId&) const = default;
};
// The id at the start of a line's text; whether the rest arrived whole is
// for the caller to compare with Line().
std::optional<LineId> ParseLineId(std::string_view text);

}  // namespace app::testing::soak
