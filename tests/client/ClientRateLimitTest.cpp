// The client against the local server with rate classes enforced: a burst
// of messages is paced so that the server warns, limits and drops nothing,
// and every message arrives in order; without limits nothing is held.
#include "client/ICQClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Dispatcher.h"
#include "server/LocalServer.h"
#include "support/RunUntilPolling.h"

namespace icq {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 60'000ms;
constexpr int kBurst = 50;
// The original classes with every level divided by 100: the same
// arithmetic, a hundred times faster (one message every ~50 ms once the
// level is at the alert level).
constexpr std::uint32_t kScale = 100;

struct Account {
  std::uint32_t uin;
  const char* password;
};
constexpr Account kSender{1001, "secret1"};
constexpr Account kReceiver{1002, "secret2"};

class ClientRateLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
  }
  void TearDown() override {
    sender.reset();
    receiver.reset();
    if (server) server->stop();
    platform::Dispatcher::instance().reset();
  }

  void Start(server::RateClassTable limits) {
    server::ServerOptions options;
    options.rateLimits = std::move(limits);
    server = std::make_unique<server::LocalServer>(options);
    server->addAccount(kSender.uin, kSender.password);
    server->addAccount(kReceiver.uin, kReceiver.password);
    const std::uint16_t port = server->start();
    ASSERT_NE(port, 0) << server->error();
    sender = Client(kSender, port);
    receiver = Client(kReceiver, port);
    sender->OnSendHeld = [this](TICQClient*, bool held) { holds.push_back(held); };
    sender->OnRateChange = [this](TICQClient*, std::uint16_t classId, std::uint16_t code) {
      rateChanges.push_back(std::to_string(classId) + ":" + std::to_string(code));
    };
    receiver->OnMessageRecv = [this](TICQClient*, const std::string& text, const std::string&) {
      received.push_back(text);
    };
    sender->Login();
    receiver->Login();
    ASSERT_TRUE(Run([&] { return sender->LoggedIn() && receiver->LoggedIn(); }));
    // The server takes the receiver for online only once its client-ready
    // has arrived; before that it would keep the messages offline.
    ASSERT_TRUE(Run([&] { return server->isOnline(kReceiver.uin); }));
  }

  static std::unique_ptr<TICQClient> Client(const Account& account, std::uint16_t port) {
    auto client = std::make_unique<TICQClient>();
    client->ICQServer = "127.0.0.1";
    client->ICQPort = port;
    client->UIN = account.uin;
    client->Password = account.password;
    client->DisableDirectConnections = true;
    return client;
  }

  static bool Run(const std::function<bool()>& condition) {
    return testsupport::RunUntilPolling(condition, kDeadline);
  }

  void SendBurst() {
    for (int i = 0; i < kBurst; ++i)
      sender->SendMessage(kReceiver.uin, "line " + std::to_string(i));
  }

  std::vector<std::string> Expected() const {
    std::vector<std::string> lines;
    for (int i = 0; i < kBurst; ++i) lines.push_back("line " + std::to_string(i));
    return lines;
  }

  std::unique_ptr<server::LocalServer> server;
  std::unique_ptr<TICQClient> sender;
  std::unique_ptr<TICQClient> receiver;
  std::vector<bool> holds;
  std::vector<std::string> rateChanges;
  std::vector<std::string> received;
};

TEST_F(ClientRateLimitTest, ABurstIsPacedSoThatTheServerDropsNothing) {
  ASSERT_NO_FATAL_FAILURE(Start(server::OriginalRateClasses(kScale)));
  SendBurst();
  EXPECT_TRUE(sender->SendHeld());
  EXPECT_EQ(holds, std::vector<bool>{true});

  ASSERT_TRUE(Run([&] { return received.size() == kBurst; }))
      << received.size() << " of " << kBurst << " arrived";
  EXPECT_EQ(received, Expected());
  ASSERT_TRUE(Run([&] { return !sender->SendHeld(); }));
  EXPECT_EQ(holds, (std::vector<bool>{true, false}));

  const server::RateCounters counters = server->rateCounters(kSender.uin);
  EXPECT_EQ(counters.limits, 0u);
  EXPECT_EQ(counters.droppedSnacs, 0u);
  EXPECT_EQ(counters.disconnects, 0u);
  // No limit was ever reported to the client either.
  for (const std::string& change : rateChanges) EXPECT_NE(change, "3:3") << change;
  EXPECT_TRUE(sender->LoggedIn());
}

TEST_F(ClientRateLimitTest, WithoutLimitsNothingIsHeld) {
  ASSERT_NO_FATAL_FAILURE(Start(server::NoRateLimits()));
  SendBurst();
  EXPECT_FALSE(sender->SendHeld());
  ASSERT_TRUE(Run([&] { return received.size() == kBurst; }));
  EXPECT_EQ(received, Expected());
  EXPECT_TRUE(holds.empty());
  EXPECT_TRUE(rateChanges.empty());
}

// A server that announces absurd classes (a window of four billion SNACs,
// levels of 49 days) would hold everything the client sends for weeks; the
// client brings the values into sane bounds, so that a SNAC waits a minute
// at most. When the server then announces its classes again, here none at
// all, what was held leaves at once and in order, before anything sent
// after it.
TEST_F(ClientRateLimitTest, AbsurdClassesAreClampedAndANewAnnouncementFreesWhatWasHeld) {
  ASSERT_NO_FATAL_FAILURE(Start(server::NoRateLimits()));
  // One class, which takes every SNAC: id 1, then window, clear, alert,
  // limit, disconnect, current and max level, all 0xFFFFFFFF; 0 ms since the
  // last SNAC, state 0; no groups.
  std::string absurd("\x00\x01\x00\x01", 4);
  absurd += std::string(7 * 4, '\xFF');
  absurd += std::string(5, '\0');
  ASSERT_TRUE(server->injectSnac(kSender.uin, 1, 7, 0, 0, absurd));
  // The client answers the announcement; from the second SNAC on it holds.
  ASSERT_TRUE(Run([&] { return sender->SendHeld(); }));
  for (int i = 0; i < 3; ++i) sender->SendMessage(kReceiver.uin, "held " + std::to_string(i));
  EXPECT_GT(sender->MessageDelay(), 0u);
  EXPECT_LE(sender->MessageDelay(), 120'000u);

  ASSERT_TRUE(server->injectSnac(kSender.uin, 1, 7, 0, 0, std::string(2, '\0')));
  ASSERT_TRUE(Run([&] { return !sender->SendHeld(); }));
  sender->SendMessage(kReceiver.uin, "after");
  ASSERT_TRUE(Run([&] { return received.size() == 4; })) << received.size() << " arrived";
  EXPECT_EQ(received, (std::vector<std::string>{"held 0", "held 1", "held 2", "after"}));
  EXPECT_TRUE(sender->LoggedIn());
}

}  // namespace
}  // namespace icq
