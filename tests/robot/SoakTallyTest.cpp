// The soak's judge must see every kind of fault it claims to count, or a
// long green run would prove nothing: one row per fault, in a room of three
// guests heard by guest 0.
#include "SoakTally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SoakTexts.h"
#include "app/RobotTexts.h"

namespace app::testing::soak {
namespace {

// The text guest 0 receives when `guest` speaks: the sender's nick at `version`, "> ", then that
// guest's line `seq`; Relayed(1, 0, 0) is Nick(1, 0) + "> " + Line(1, 0).
std::string Relayed(int guest, int version, int seq) {
  return Nick(guest, version) + "> " + Line(guest, seq);
}
std::string Renamed(int guest, int version) {
  // An announcement of the change from version - 1 to `version`; Renamed(1, 2) alone names version
  // 2 after version 1 without the step to 1, which the "announcement skipped" row counts as two
  // renames and one disorder.
  return Nick(guest, version - 1) + texts::ChangedNick() + Nick(guest, version);
}
// A whole list reply for the room of three, one nick per text, with only guest 1's version
// varying.
std::vector<std::string> ListReply(int version1) {
  return {Nick(0, 0), Nick(1, version1), Nick(2, 0)};
}

// Fields a row leaves out stay 0, so each row names only the counts it expects to move; designated
// initializers must keep this field order.
struct Expected {
  int heard1 = 0;
  int heard2 = 0;
  int renames1 = 0;
  int lists = 0;
  int helps = 0;
  int duplicates = 0;
  int disorders = 0;
  int echoes = 0;
  int mangled = 0;
  int strays = 0;
};

struct Case {
  const char* name;
  std::vector<std::string> texts;
  Expected expected;
};

// Concatenates the parts in order, so a row can put a list reply and other texts in one stream.
std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(SoakTallyTest, CountsWhatArrivedAndEveryKindOfFault) {
  // Relayed(1, 0, 1) minus its last byte: the id still parses, but the text no longer matches
  // Line(1, 1), so the row expects it under Mangled and not under Heard.
  const std::string cut = Relayed(1, 0, 1).substr(0, Relayed(1, 0, 1).size() - 1);
  // As the rows show, Heard is one past the highest seq taken: seq 0 then 2 gives 3 and one
  // disorder, while seq 1 then 0 gives 2, with the late 0 counted as a duplicate and the jump as a
  // disorder.
  const Case cases[] = {
      {"interleaved speakers in order, under a changed nick",
       {Relayed(1, 0, 0), Relayed(2, 0, 0), Relayed(1, 0, 1), Renamed(1, 1), Relayed(1, 1, 2)},
       {.heard1 = 3, .heard2 = 1, .renames1 = 1}},
      {"a line twice", {Relayed(1, 0, 0), Relayed(1, 0, 0)}, {.heard1 = 1, .duplicates = 1}},
      {"a line skipped", {Relayed(1, 0, 0), Relayed(1, 0, 2)}, {.heard1 = 3, .disorders = 1}},
      {"lines swapped",
       {Relayed(1, 0, 1), Relayed(1, 0, 0)},
       {.heard1 = 2, .duplicates = 1, .disorders = 1}},
      {"own line back", {Relayed(0, 0, 0)}, {.echoes = 1}},
      {"a line cut short", {cut}, {.mangled = 1}},
      {"a line under another guest's nick", {Nick(2, 0) + "> " + Line(1, 0)}, {.mangled = 1}},
      {"an announcement twice", {Renamed(1, 1), Renamed(1, 1)}, {.renames1 = 1, .duplicates = 1}},
      {"an announcement skipped", {Renamed(1, 2)}, {.renames1 = 2, .disorders = 1}},
      {"two list replies and help",
       Join({ListReply(0), ListReply(3), {texts::Help()}}),
       {.lists = 2, .helps = 1}},
      {"a list reply cut by a line",
       Join({{Nick(0, 0), Nick(1, 0)}, {Relayed(2, 0, 0)}}),
       {.heard2 = 1, .strays = 1}},
      {"a list reply naming a guest twice",
       {Nick(0, 0), Nick(0, 0), Nick(1, 0), Nick(2, 0)},
       {.lists = 1, .strays = 1}},
      {"a text nobody sent", {"hello", texts::WrongCommand()}, {.strays = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tally per row, heard by guest 0 in a room of three, so no count leaks from one row
    // into the next.
    SoakTally tally(0, 3);
    for (const std::string& text : c.texts) tally.Take(text);
    const Expected& e = c.expected;
    EXPECT_EQ(tally.Heard(1), e.heard1);
    EXPECT_EQ(tally.Heard(2), e.heard2);
    EXPECT_EQ(tally.Renames(1), e.renames1);
    EXPECT_EQ(tally.Lists(), e.lists);
    EXPECT_EQ(tally.Helps(), e.helps);
    EXPECT_EQ(tally.Duplicates(), e.duplicates);
    EXPECT_EQ(tally.Disorders(), e.disorders);
    EXPECT_EQ(tally.Echoes(), e.echoes);
    EXPECT_EQ(tally.Mangled(), e.mangled);
    EXPECT_EQ(tally.Strays(), e.strays);
    // Every fault counted keeps one sample, so the samples and the fault total must agree in each
    // row.
    EXPECT_EQ(tally.FaultSamples().size(), static_cast<std::size_t>(tally.Faults()));
    // Each text taken is counted once, whatever kind it turned out to be, including strays and
    // list entries.
    EXPECT_EQ(tally.Texts(), c.texts.size());
  }
}

}  // namespace
}  // namespace app::testing::soak
