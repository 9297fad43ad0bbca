// The terminal runner's reconnecting against the local server: a lost
// connection comes back by itself with the room as it was, failed attempts
// wait longer and longer, and the operator's own disconnect stays a
// disconnect, printed once. A refused password is said once and not tried
// again; a refused connection is. The waits are shortened from seconds to
// milliseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RoomFixture.h"
#include "app/HeadlessRunner.h"
#include "support/ScriptedServer.h"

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
  const std::size_t before = output.size();
  runner->Execute("disconnect");
  // One line, and no reason: the operator asked for it.
  EXPECT_EQ(std::vector<std::string>(output.begin() + static_cast<std::ptrdiff_t>(before),
                                     output.end()),
            (std::vector<std::string>{"[chat] connection is not successful"}));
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

TEST_F(ReconnectTest, ARefusedPasswordIsSaidOnceAndNotTriedAgain) {
  runner->Execute("disconnect");
  runner->Execute("account 7000 wrong");
  output.clear();
  runner->Execute("connect");
  ASSERT_TRUE(RunUntil([&] { return Count("[chat] connection is not successful") == 1; }));
  platform::Dispatcher::instance().runFor(std::chrono::milliseconds(10 * kQuickBackoff.firstMs));
  EXPECT_EQ(output, (std::vector<std::string>{
                        "[chat] there is a connection", "[chat] please wait...",
                        "[console] there is a connectio", "[console] please wait...",
                        "[chat] connection is not successful",
                        "[chat] login refused: bad password",
                        "[console] login refused: bad password",
                        "[console] login refused: bad password; not reconnecting"}));

  // The operator's connect with the right password works as before, and is
  // kept up again.
  runner->Execute("account 7000 " + std::string(kRobotPassword));
  runner->Execute("connect");
  ASSERT_TRUE(RunUntil([&] { return Logins() == 1; }));
  ASSERT_TRUE(server.dropConnection(kRobotUIN));
  ASSERT_TRUE(RunUntil([&] { return Logins() == 2; }));
  EXPECT_EQ(Count("[chat] connection lost: the server closed the connection"), 1u);
}

TEST_F(ReconnectTest, ARefusedConnectionIsTriedAgain) {
  const std::uint16_t closed = testsupport::ScriptedServer::UnusedPort();
  std::vector<std::string> lines;
  HeadlessRunner refused([&](const std::string& line) { lines.push_back(line); },
                         (dir.path() / ConfigFileName).string(),
                         ServerAddress{"127.0.0.1", closed}, kQuickBackoff);
  refused.Start();
  const std::string reason =
      "cannot connect to 127.0.0.1:" + std::to_string(closed) + ": connection refused";
  ASSERT_TRUE(RunUntil([&] {
    return std::count(lines.begin(), lines.end(), "[console] reconnecting, attempt 2") == 1;
  }));
  EXPECT_GE(std::count(lines.begin(), lines.end(), "[chat] " + reason), 2);
  EXPECT_GE(std::count(lines.begin(), lines.end(), "[console] " + reason), 2);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("not reconnecting") != std::string::npos;
                          }),
            0);
  refused.Execute("exit");
}

}  // namespace
}  // namespace app::testing
