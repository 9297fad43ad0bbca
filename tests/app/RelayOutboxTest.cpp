#include "app/RelayOutbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/Dispatcher.h"
#include "platform/Tick.h"

namespace app {
namespace {

using Sent = std::vector<std::pair<std::uint32_t, std::string>>;

// A client whose state the test sets. `held`: a message sent now would be
// held back (for an hour: the outbox's timer never fires in these tests,
// which flush by hand). With `holdAfterEach` it would hold back the next
// message after every message it takes, as a client at its rate limit does.
struct FakeClient {
  bool online = true;
  bool held = false;
  bool holdAfterEach = false;
  Sent sent;

  RelayOutbox::Link Link() {
    return {[this] { return online; }, [this] { return held ? 3'600'000u : 0u; },
            [this](std::uint32_t uin, const std::string& text) {
              sent.emplace_back(uin, text);
              if (holdAfterEach) held = true;
            }};
  }
};

class RelayOutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
  }
  void TearDown() override { platform::Dispatcher::instance().reset(); }
};

TEST_F(RelayOutboxTest, WhileTheClientSendsAtOnceEveryTextIsAMessageAtOnce) {
  FakeClient client;
  RelayOutbox outbox(client.Link());
  outbox.Send(1, "a> one");
  outbox.Send(1, "a> two");
  outbox.Send(2, "a> one");
  EXPECT_EQ(client.sent, (Sent{{1, "a> one"}, {1, "a> two"}, {2, "a> one"}}));
  EXPECT_FALSE(outbox.Waiting());
}

TEST_F(RelayOutboxTest, WhileHeldTextsWaitAndLeaveJoinedPerParticipantOldestFirst) {
  FakeClient client;
  RelayOutbox outbox(client.Link());
  client.held = true;
  outbox.Send(1, "a> one");
  outbox.Send(2, "a> one");
  outbox.Send(1, "b> two");
  outbox.Send(3, "c> x");
  outbox.Send(2, "b> two");
  outbox.Flush();  // still held: nothing goes
  EXPECT_TRUE(client.sent.empty());
  EXPECT_EQ(outbox.WaitingCount(), 5u);

  // Each message the client takes leaves it holding again.
  client.held = false;
  client.holdAfterEach = true;
  outbox.Flush();
  EXPECT_EQ(client.sent, (Sent{{1, "a> one\r\nb> two"}}));
  // A text that arrives meanwhile queues behind the older ones, even though
  // its recipient's first message has already left.
  outbox.Send(1, "d> late");
  for (int round = 0; round < 3; ++round) {
    client.held = false;
    outbox.Flush();
  }
  EXPECT_EQ(client.sent,
            (Sent{{1, "a> one\r\nb> two"}, {2, "a> one\r\nb> two"}, {3, "c> x"}, {1, "d> late"}}));
  EXPECT_FALSE(outbox.Waiting());

  // Once nothing waits and the client is free, texts pass straight through.
  client.held = false;
  client.holdAfterEach = false;
  outbox.Send(3, "e> now");
  EXPECT_EQ(client.sent.back(), (std::pair<std::uint32_t, std::string>{3, "e> now"}));
}

TEST_F(RelayOutboxTest, AMessageCarriesNoMoreThanItMayAndOrderIsKept) {
  FakeClient client;
  RelayOutbox outbox(client.Link());
  client.held = true;
  const std::size_t max = RelayOutbox::kMaxMessageBytes;
  const std::string half(max / 2 - 1, 'h');  // two fit with the CR LF between
  const std::string big(max + 10, 'b');      // alone and still sent whole
  outbox.Send(1, half);
  outbox.Send(1, half);
  outbox.Send(1, "third");
  outbox.Send(1, big);
  outbox.Send(1, "after the big one");
  client.held = false;
  outbox.Flush();
  ASSERT_EQ(client.sent.size(), 4u);
  EXPECT_EQ(client.sent[0].second, half + "\r\n" + half);
  EXPECT_LE(client.sent[0].second.size(), max);
  EXPECT_EQ(client.sent[1].second, "third");  // the big one did not fit after it
  EXPECT_EQ(client.sent[2].second, big);
  EXPECT_EQ(client.sent[3].second, "after the big one");
  EXPECT_FALSE(outbox.Waiting());
}

TEST_F(RelayOutboxTest, WithoutJoiningEveryWaitingTextIsAMessageOfItsOwn) {
  FakeClient client;
  RelayOutbox outbox(client.Link());
  outbox.SetJoining(false);
  client.held = true;
  outbox.Send(1, "one");
  outbox.Send(2, "one");
  outbox.Send(1, "two");
  client.held = false;
  outbox.Flush();
  EXPECT_EQ(client.sent, (Sent{{1, "one"}, {2, "one"}, {1, "two"}}));
}

TEST_F(RelayOutboxTest, TextsWaitingWhenTheConnectionIsLostLeaveAfterTheNextLogin) {
  FakeClient client;
  RelayOutbox outbox(client.Link());
  // Offline with nothing waiting: handed to the client, which drops it.
  client.online = false;
  outbox.Send(1, "dropped by the client");
  EXPECT_EQ(client.sent.size(), 1u);

  client.online = true;
  client.held = true;
  outbox.Send(1, "waits");
  client.online = false;
  client.held = false;
  outbox.Flush();  // offline: nothing is handed over to be dropped
  outbox.Send(1, "behind it");
  EXPECT_EQ(client.sent.size(), 1u);
  client.online = true;
  outbox.Flush();
  EXPECT_EQ(client.sent.back(), (std::pair<std::uint32_t, std::string>{1, "waits\r\nbehind it"}));
}

// While held, every participant gets one message in turn, however much
// waits for one of them; a flood for one participant costs at most its
// bound and brings one Console notice, not one for every dropped line.
TEST_F(RelayOutboxTest, ParticipantsAreServedInTurnAndAFloodIsBoundedWithOneNotice) {
  FakeClient client;
  RelayOutbox outbox(client.Link());
  std::vector<std::string> notices;
  outbox.onNotice = [&](const std::string& line) { notices.push_back(line); };
  client.held = true;
  const std::string flood(3000, 'f');
  for (int i = 0; i < 50; ++i) {
    outbox.Send(1, "a> " + flood, 77);
    outbox.Send(2, "a> " + flood, 77);
  }
  outbox.Send(3, "b> hi", 88);
  outbox.Send(1, "b> hi", 88);
  EXPECT_LE(outbox.WaitingCost(), 3 * WaitingTexts::kMaxCost);
  EXPECT_EQ(notices, (std::vector<std::string>{"dropped a line for 1: its queue is full"}));

  client.held = false;
  client.holdAfterEach = true;
  for (int round = 0; round < 6; ++round) {
    client.held = false;
    outbox.Flush();
  }
  ASSERT_EQ(client.sent.size(), 6u);
  const std::uint32_t turns[] = {1, 2, 3, 1, 2, 1};
  for (std::size_t i = 0; i < client.sent.size(); ++i)
    EXPECT_EQ(client.sent[i].first, turns[i]) << "message " << i;
  // The line from the other participant left with the first message.
  EXPECT_TRUE(client.sent[0].second.starts_with("b> hi\r\n"));
  EXPECT_EQ(client.sent[2].second, "b> hi");
}

TEST_F(RelayOutboxTest, TextsForTooManyParticipantsAreDropped) {
  FakeClient client;
  RelayOutbox outbox(client.Link());
  int notices = 0;
  outbox.onNotice = [&](const std::string&) { ++notices; };
  client.held = true;
  for (std::uint32_t uin = 1; uin <= RelayOutbox::kMaxRecipients + 10; ++uin)
    outbox.Send(uin, "hello");
  EXPECT_EQ(outbox.WaitingCount(), RelayOutbox::kMaxRecipients);
  EXPECT_EQ(notices, 1);
  // One already waiting still takes more.
  outbox.Send(1, "again");
  EXPECT_EQ(outbox.WaitingCount(), RelayOutbox::kMaxRecipients + 1);
}

TEST_F(RelayOutboxTest, WaitingTextsLeaveByThemselvesWhenTheClientMaySendAgain) {
  // A client that may send one message every 20 ms.
  std::uint32_t last = 0;
  bool sentOnce = false;
  Sent sent;
  int waitingChanges = 0;
  RelayOutbox outbox({[] { return true; },
                      [&]() -> std::uint32_t {
                        if (!sentOnce) return 0;
                        const std::uint32_t since = platform::GetTickCount() - last;
                        return since >= 20 ? 0 : 20 - since;
                      },
                      [&](std::uint32_t uin, const std::string& text) {
                        sent.emplace_back(uin, text);
                        last = platform::GetTickCount();
                        sentOnce = true;
                      }});
  outbox.onWaitingChanged = [&] { ++waitingChanges; };
  for (std::uint32_t uin = 1; uin <= 3; ++uin) {
    outbox.Send(uin, "one");
    outbox.Send(uin, "two");
  }
  ASSERT_EQ(sent.size(), 1u);  // the first leaves at once
  EXPECT_TRUE(outbox.Waiting());
  ASSERT_TRUE(platform::Dispatcher::instance().runUntil([&] { return !outbox.Waiting(); },
                                                        std::chrono::seconds(10)));
  EXPECT_EQ(sent, (Sent{{1, "one"}, {1, "two"}, {2, "one\r\ntwo"}, {3, "one\r\ntwo"}}));
  EXPECT_EQ(waitingChanges, 2);  // started and stopped waiting, once each
}

}  // namespace
}  // namespace app
