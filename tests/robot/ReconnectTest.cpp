// The terminal runner's reconnecting against the local server: a lost
// connection comes back by itself with the room as it was, failed attempts
// wait longer and longer, and the operator's own disconnect stays a
// disconnect. The waits are shortened from seconds to milliseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RoomFixture.h"
#include "app/HeadlessRunner.h"

namespace app::testing {
namespace {

constexpr Reconnector::Backoff kQuickBackoff{20, 80};

class ReconnectTest : public RoomFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RoomFixture::SetUp());
    runner = std::make_unique<HeadlessRunner>(
        [this](const std::string& line) { output.push_back(line); },
        (dir.path() / ConfigFileName).string(), ServerAddress{"127.0.0.1", port}, kQuickBackoff);
    runner->Start();
    ASSERT_TRUE(RunUntil([&] { return Logins() == 1; })) << "the robot did not log in";
  }

  void TearDown() override {
    if (runner) runner->Execute("exit");
    runner.reset();
    RoomFixture::TearDown();
  }

  std::size_t Count(const std::string& line) const {
    return static_cast<std::size_t>(std::count(output.begin(), output.end(), line));
  }
  std::size_t Logins() const { return Count("[chat] connection is successful"); }
  // The waits announced, in order.
  std::vector<std::string> Waits() const {
    const std::string announcement = "[console] connection lost; reconnecting in ";
    std::vector<std::string> waits;
    for (const std::string& line : output)
      if (line.starts_with(announcement)) waits.push_back(line.substr(announcement.size()));
    return waits;
  }

  std::vector<std::string> output;
  std::unique_ptr<HeadlessRunner> runner;
};

TEST_F(ReconnectTest, ALostConnectionComesBackWithTheRoomAsItWas) {
  ASSERT_NO_FATAL_FAILURE(LogInGuests());
  Guest(0).Join(Nick(0));
  ASSERT_TRUE(RunUntil([&] { return runner->robot().engine().Room.ParticipantCount == 1; }));

  ASSERT_TRUE(server.dropConnection(kRobotUIN));
  ASSERT_TRUE(RunUntil([&] { return Logins() == 2; })) << "no second login";
  EXPECT_EQ(Waits(), (std::vector<std::string>{"20 ms"}));
  EXPECT_EQ(Count("[console] reconnecting, attempt 1"), 1u);

  // The room goes on: the participant is still in it and still heard.
  EXPECT_EQ(runner->robot().engine().Room.ParticipantCount, 1);
  runner->Execute("say welcome back");
  ASSERT_TRUE(AllGot({0}, "AdMiN> welcome back"));
}

TEST_F(ReconnectTest, FailedAttemptsWaitLongerUntilALoginSucceeds) {
  server.setTooOften(true);
  ASSERT_TRUE(server.dropConnection(kRobotUIN));
  ASSERT_TRUE(RunUntil([&] { return Waits().size() >= 5; }));
  server.setTooOften(false);
  ASSERT_TRUE(RunUntil([&] { return Logins() == 2; }));
  const std::vector<std::string> waits = Waits();
  ASSERT_GE(waits.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(waits.begin(), waits.begin() + 5),
            (std::vector<std::string>{"20 ms", "40 ms", "80 ms", "80 ms", "80 ms"}));

  // After a good login the wait starts from the beginning again.
  output.clear();
  ASSERT_TRUE(server.dropConnection(kRobotUIN));
  ASSERT_TRUE(RunUntil([&] { return Logins() == 1; }));
  EXPECT_EQ(Waits(), (std::vector<std::string>{"20 ms"}));
}

TEST_F(ReconnectTest, TheOperatorsDisconnectIsNotUndone) {
  runner->Execute("disconnect");
  ASSERT_TRUE(server.waitOffline(kRobotUIN));
  // Ten times the first wait passes without an attempt.
  platform::Dispatcher::instance().runFor(std::chrono::milliseconds(10 * kQuickBackoff.firstMs));
  EXPECT_TRUE(Waits().empty());
  EXPECT_EQ(Logins(), 1u);

  // A connect of the operator's wants the connection kept again.
  runner->Execute("connect");
  ASSERT_TRUE(RunUntil([&] { return Logins() == 2; }));
  ASSERT_TRUE(server.dropConnection(kRobotUIN));
  ASSERT_TRUE(RunUntil([&] { return Logins() == 3; }));
}

}  // namespace
}  // namespace app::testing
