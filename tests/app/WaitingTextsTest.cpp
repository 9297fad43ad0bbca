/*
 * Tests WaitingTexts, the queue of texts waiting to leave as messages: Push files a text under its
 * origin and returns how many lines it dropped, TakeMessage joins waiting texts with a separator
 * up to a byte limit, and cost and size show what remains. Drain takes messages until the queue is
 * empty and splits each one back into its texts, so every case compares the exact grouping.
 */
#include "app/WaitingTexts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace app {
namespace {

using Texts = std::vector<std::string>;
constexpr std::uint32_t kRobot = WaitingTexts::kRobot;
constexpr std::size_t kMessage = 100;

// The texts of the messages that take everything, one message each.
std::vector<Texts> Drain(WaitingTexts& waiting, std::size_t maxBytes = kMessage) {
  std::vector<Texts> messages;
  while (!waiting.empty()) {
    Texts texts;
    const std::string message = waiting.TakeMessage(maxBytes, "|");
    // On the last piece find returns npos, and substr then takes everything after start.
    for (std::size_t start = 0;;) {
      const std::size_t end = message.find('|', start);
      texts.push_back(message.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    messages.push_back(texts);
  }
  return messages;
}

TEST(WaitingTextsTest, TheRobotsTextsKeepTheirPlaceAndParticipantsAreServedLightestFirst) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::string>> pushed;
    std::vector<Texts> messages;
  };
  const std::string long1(40, 'a');
  const std::string long2(40, 'b');
  // With 100-byte messages: v1|v2 plus two 41-byte lines makes 89 bytes, and a third 41-byte line
  // would make 131, so it waits for the next message.
  const Case cases[] = {
      {"the robot's texts alone: in order, as many as fit",
       {{kRobot, "r1"}, {kRobot, "r2"}, {kRobot, std::string(98, 'x')}, {kRobot, "r4"}},
       {{"r1", "r2"}, {std::string(98, 'x')}, {"r4"}}},
      {"a light participant's lines go before a heavy one's older lines",
       {{1, long1 + "1"}, {1, long1 + "2"}, {1, long1 + "3"}, {2, "v1"}, {2, "v2"}},
       {{"v1", "v2", long1 + "1", long1 + "2"}, {long1 + "3"}}},
      {"two heavy participants share a message",
       {{1, long1 + "1"}, {1, long1 + "2"}, {2, long2 + "1"}, {2, long2 + "2"}},
       {{long1 + "1", long2 + "1"}, {long1 + "2", long2 + "2"}}},
      {"nothing passes a robot's text, which waits for what came before it",
       {{1, long1 + "1"}, {1, long1 + "2"}, {1, long1 + "3"}, {kRobot, "joined"}, {2, "v1"}},
       {{long1 + "1", long1 + "2"}, {long1 + "3", "joined", "v1"}}},
      {"a text longer than a message leaves alone",
       {{1, std::string(150, 'L')}, {2, "v1"}},
       {{"v1"}, {std::string(150, 'L')}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaitingTexts waiting;
    // Below the cost limit a push drops nothing, and a full drain brings the cost back to zero.
    for (const auto& [origin, text] : c.pushed) EXPECT_EQ(waiting.Push(origin, text), 0u);
    EXPECT_EQ(Drain(waiting), c.messages);
    EXPECT_EQ(waiting.cost(), 0u);
  }
}

TEST(WaitingTextsTest, AFloodLosesItsOwnNewestLinesAndTheCostStaysBounded) {
  WaitingTexts waiting;
  const std::string flood(1000, 'f');
  waiting.Push(2, "before the flood");
  std::size_t dropped = 0;
  for (int i = 0; i < 100; ++i) {
    dropped += waiting.Push(1, std::to_string(i) + flood);
    if (i == 50) dropped += waiting.Push(2, "during the flood");
    EXPECT_LE(waiting.cost(), WaitingTexts::kMaxCost);
  }
  const std::size_t kept = waiting.size() - 2;
  // Each flood text is 1001 or 1002 bytes plus its overhead, so at least the cost limit divided by
  // that, less one, must be kept; every dropped line is the flood's own.
  EXPECT_GE(kept, WaitingTexts::kMaxCost / (1002 + WaitingTexts::kTextOverhead) - 1);
  EXPECT_EQ(dropped, 100 - kept);

  // The other participant's lines are all there and leave first; the
  // flood's oldest lines are what is left of it, in order.
  const std::vector<Texts> messages = Drain(waiting, 7000);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0][0], "before the flood");
  EXPECT_EQ(messages[0][1], "during the flood");
  // The kept flood lines must run 0 to kept-1 in order, so the newest lines were the ones dropped.
  int next = 0;
  for (const Texts& message : messages)
    for (const std::string& text : message)
      if (text.ends_with(flood)) {
        EXPECT_EQ(text, std::to_string(next++) + flood);
      }
  EXPECT_EQ(next, static_cast<int>(kept));
}

}  // namespace
}  // namespace app
