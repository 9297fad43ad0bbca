#include "app/RelayOutbox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace app {
namespace {

using Sent = std::vector<std::pair<std::uint32_t, std::string>>;

// A client whose state the test sets; with `holdAfterEach` it starts holding
// back after every message it takes, as a client at its rate limit does.
struct FakeClient {
  bool online = true;
  bool held = false;
  bool holdAfterEach = false;
  Sent sent;

  RelayOutbox::Link Link() {
    return {[this] { return online; }, [this] { return held; },
            [this](std::uint32_t uin, const std::string& text) {
              sent.emplace_back(uin, text);
              if (holdAfterEach) held = true;
            }};
  }
};

TEST(RelayOutboxTest, WhileTheClientSendsAtOnceEveryTextIsAMessageAtOnce) {
  FakeClient client;
  RelayOutbox outbox(client.Link());
  outbox.Send(1, "a> one");
  outbox.Send(1, "a> two");
  outbox.Send(2, "a> one");
  EXPECT_EQ(client.sent, (Sent{{1, "a> one"}, {1, "a> two"}, {2, "a> one"}}));
  EXPECT_FALSE(outbox.Waiting());
}

TEST(RelayOutboxTest, WhileHeldTextsWaitAndLeaveJoinedPerParticipantOldestFirst) {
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

TEST(RelayOutboxTest, AMessageCarriesNoMoreThanItMayAndOrderIsKept) {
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

TEST(RelayOutboxTest, WithoutJoiningEveryWaitingTextIsAMessageOfItsOwn) {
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

TEST(RelayOutboxTest, TextsWaitingWhenTheConnectionIsLostLeaveAfterTheNextLogin) {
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

}  // namespace
}  // namespace app
