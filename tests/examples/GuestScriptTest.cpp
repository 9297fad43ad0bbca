#include "examples/GuestScript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/ExpectedTexts.h"

namespace examples {
namespace {

using app::testing::Ru;
using Reaction = GuestScript::Reaction;

TEST(GuestScriptTest, TakesTheRobotsAnswers) {
  const GuestScript script("Anna", 1000, 1);
  struct Row {
    std::string text;
    Reaction reaction;
  };
  const Row rows[] = {
      {app::testing::NotRegisteredText(), Reaction::Rejoin},
      {app::testing::BannedText(), Reaction::Silence},
      {app::testing::JoinedText("Anna"), Reaction::InRoom},
      {app::testing::AlreadyRegisteredText(), Reaction::InRoom},
      // Somebody else's join, or our own under a changed nick, is news only.
      {app::testing::JoinedText("Boris"), Reaction::None},
      {app::testing::JoinedText("Anna2"), Reaction::None},
      {"Anna" + Ru("подключился"), Reaction::None},
      {"Subject: " + app::testing::DefaultSubjectText(), Reaction::None},
      {"Boris> " + app::testing::NotRegisteredText(), Reaction::None},
      {"", Reaction::None},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(script.ReactTo(row.text), row.reaction);
  }
}

TEST(GuestScriptTest, ChattersListsAndChangesNickBackAndForth) {
  GuestScript script("Anna", 1000, 7);
  const std::vector<std::string>& lines = GuestScript::ChatLines();
  // Converted once from UTF-8: the room would show UTF-8 bytes as garbage.
  EXPECT_NE(std::find(lines.begin(), lines.end(), Ru("привет всем")), lines.end());

  int chat = 0;
  int lists = 0;
  std::vector<std::string> nickCommands;
  for (int i = 0; i < 2000; ++i) {
    const std::string text = script.NextText();
    if (text == "/list") {
      ++lists;
    } else if (text.starts_with("/nick_")) {
      nickCommands.push_back(text);
      EXPECT_EQ(text, "/nick_" + script.currentNick());
    } else {
      ASSERT_NE(std::find(lines.begin(), lines.end(), text), lines.end()) << text;
      ++chat;
    }
  }
  // Mostly chatter; the rest rare but present.
  EXPECT_GT(chat, 1600);
  EXPECT_GT(lists, 20);
  ASSERT_GT(nickCommands.size(), 20u);
  for (std::size_t i = 0; i < nickCommands.size(); ++i) {
    EXPECT_EQ(nickCommands[i], i % 2 == 0 ? "/nick_Anna2" : "/nick_Anna") << i;
  }

  // A guest that joins again does so under its own nick.
  while (script.currentNick() == "Anna") script.NextText();
  EXPECT_EQ(script.JoinCommand(), "/join_Anna");
  EXPECT_EQ(script.currentNick(), "Anna");
  EXPECT_EQ(script.ReactTo(app::testing::JoinedText("Anna")), Reaction::InRoom);
}

TEST(GuestScriptTest, DelaysSpreadAroundTheIntervalAndRepeatWithTheSeed) {
  GuestScript first("Anna", 1000, 42);
  GuestScript same("Anna", 1000, 42);
  GuestScript other("Anna", 1000, 43);
  std::vector<std::chrono::milliseconds> a;
  std::vector<std::chrono::milliseconds> b;
  std::vector<std::chrono::milliseconds> c;
  for (int i = 0; i < 200; ++i) {
    a.push_back(first.NextDelay());
    b.push_back(same.NextDelay());
    c.push_back(other.NextDelay());
  }
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  const auto [low, high] = std::minmax_element(a.begin(), a.end());
  EXPECT_GE(low->count(), 500);
  EXPECT_LE(high->count(), 1500);
  // Spread, not one value.
  EXPECT_LT(low->count(), 700);
  EXPECT_GT(high->count(), 1300);

  // A one-millisecond interval still waits: a zero period is not a pause.
  GuestScript fast("Anna", 1, 3);
  for (int i = 0; i < 50; ++i) EXPECT_GE(fast.NextDelay().count(), 1);
}

}  // namespace
}  // namespace examples
