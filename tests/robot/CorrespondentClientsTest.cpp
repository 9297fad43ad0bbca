// What the robot keeps of the clients that write to it: HTML taken off,
// first texts held until the server announced the sender, a bounded set of
// watched UINs that never lets a participant go.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/CorrespondentClients.h"
#include "platform/Dispatcher.h"
#include "support/RunUntilPolling.h"

namespace app {
namespace {

using Delivered = std::vector<std::pair<std::string, std::string>>;  // text, UIN

// Resets the shared dispatcher and binds it to the test thread around each test, so nothing one
// test queues runs in the next.
class CorrespondentClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
  }
  void TearDown() override { platform::Dispatcher::instance().reset(); }

  // watched and unwatched record the Link's watch and unwatch calls in order.
  std::vector<std::uint32_t> watched;
  std::vector<std::uint32_t> unwatched;
  // The UINs that the in-room callback answers true for.
  std::set<std::uint32_t> room;
  // Each delivery as a text and UIN pair.
  Delivered delivered;
  // The callbacks are, in order: watch, unwatch, in-room query, deliver. The fields above are
  // declared first, so they exist before clients is built.
  CorrespondentClients clients{CorrespondentClients::Link{
      [this](std::uint32_t uin) { watched.push_back(uin); },
      [this](std::uint32_t uin) { unwatched.push_back(uin); },
      [this](std::uint32_t uin) { return room.contains(uin); },
      [this](const std::string& msg, const std::string& uin) { delivered.emplace_back(msg, uin); }}};
};

TEST_F(CorrespondentClientsTest, FirstTextsWaitForTheAnnouncementThenFlowInOrder) {
  // The tags are stripped, so this is delivered later as "/join_x".
  clients.Received("<HTML><BODY>/join_<B>x</B></BODY></HTML>", "5001");
  clients.Received("second", "5001");
  // A UIN's first text watches it at once, but nothing goes on before the announcement.
  EXPECT_EQ(watched, std::vector<std::uint32_t>{5001});
  EXPECT_TRUE(delivered.empty());
  EXPECT_FALSE(clients.WrapsInHtml(5001));  // its last text was plain

  // The announcement releases the held texts in the order they came.
  clients.Announced("5001");
  EXPECT_EQ(delivered, (Delivered{{"/join_x", "5001"}, {"second", "5001"}}));
  // Entities are decoded, and once announced a text goes on at once.
  clients.Received("<html><body>a &lt;b&gt;</body></html>", "5001");
  EXPECT_EQ(delivered.back(), (std::pair<std::string, std::string>{"a <b>", "5001"}));
  // WrapsInHtml follows the form of the sender's latest text.
  EXPECT_TRUE(clients.WrapsInHtml(5001));
  EXPECT_EQ(watched.size(), 1u);  // watched once
}

TEST_F(CorrespondentClientsTest, TextsOfAnUnannouncedSenderGoOnAfterTheWait) {
  const auto start = std::chrono::steady_clock::now();
  clients.Received("/help", "5002");
  // Polls every 20 ms for up to 10 s. Delivery only comes once kAnnounceWaitMs has passed, with no
  // announcement.
  ASSERT_TRUE(testsupport::RunUntilPolling([&] { return !delivered.empty(); },
                                           std::chrono::seconds(10),
                                           std::chrono::milliseconds(20)));
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(CorrespondentClients::kAnnounceWaitMs));
  EXPECT_EQ(delivered, (Delivered{{"/help", "5002"}}));
}

TEST_F(CorrespondentClientsTest, TooManyHeldTextsAllGoOnAtOnce) {
  // Exactly kMaxHeldTexts are still held.
  for (std::size_t i = 0; i < CorrespondentClients::kMaxHeldTexts; ++i)
    clients.Received("line " + std::to_string(i), "5003");
  EXPECT_TRUE(delivered.empty());
  // One beyond the limit releases all kMaxHeldTexts + 1 at once, first one first.
  clients.Received("one more", "5003");
  ASSERT_EQ(delivered.size(), CorrespondentClients::kMaxHeldTexts + 1);
  EXPECT_EQ(delivered.front().first, "line 0");
  EXPECT_EQ(delivered.back().first, "one more");
}

TEST_F(CorrespondentClientsTest, AtTheBoundTheLongestSilentOutsiderIsLetGo) {
  constexpr std::uint32_t kFirst = 6000;
  // Being in the room keeps kFirst from being let go, even though it is the longest silent.
  room.insert(kFirst);  // heard first, but in the room
  // Fills the watched set to its bound with kFirst .. kFirst + kMaxWatched - 1.
  for (std::uint32_t i = 0; i < CorrespondentClients::kMaxWatched; ++i)
    clients.Received("hi", std::to_string(kFirst + i));
  // A new text makes kFirst + 1 the most recently heard.
  clients.Received("again", std::to_string(kFirst + 1));  // heard again: kept
  EXPECT_TRUE(unwatched.empty());

  // One past the bound lets one go. kFirst is in the room and kFirst + 1 was heard last, so kFirst
  // + 2 is the longest silent outsider.
  clients.Received("hi", "7000");
  EXPECT_EQ(unwatched, std::vector<std::uint32_t>{kFirst + 2});
  // One out and one in leave the count at the bound.
  EXPECT_EQ(clients.WatchedCount(), CorrespondentClients::kMaxWatched);
  EXPECT_TRUE(clients.Watches(kFirst));
  EXPECT_TRUE(clients.Watches(kFirst + 1));
  // What the one let go still held went on to the room.
  EXPECT_EQ(std::count(delivered.begin(), delivered.end(),
                       std::pair<std::string, std::string>{"hi", std::to_string(kFirst + 2)}),
            1);
}

TEST_F(CorrespondentClientsTest, ASenderThatIsNoUINPassesStraightOn) {
  // A sender that is not numeric gets its tags stripped and is delivered at once, and it is never
  // watched.
  clients.Received("<HTML>x</HTML>", "abc");
  EXPECT_EQ(delivered, (Delivered{{"x", "abc"}}));
  EXPECT_TRUE(watched.empty());
}

}  // namespace
}  // namespace app
