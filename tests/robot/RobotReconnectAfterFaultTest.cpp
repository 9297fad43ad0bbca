// The robot, run by the terminal runner without its reconnecting, meets a
// fault of the network: during a login (the login server resets in the
// middle of its hello, or never answers) or while online (the server cuts a
// packet short and closes). The robot goes on running with its room and
// its bans as they were, says what its client's rules say about the loss,
// and the operator's connect logs it in again to a room that still works.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RoomFixture.h"
#include "app/HeadlessRunner.h"
#include "app/RobotTexts.h"
#include "support/ScriptedServer.h"

namespace app::testing {
namespace {

class RobotReconnectAfterFaultTest : public RoomFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RoomFixture::SetUp());
    runner = std::make_unique<HeadlessRunner>(
        [this](const std::string& line) { output.push_back(line); },
        (dir.path() / ConfigFileName).string(), ServerAddress{"127.0.0.1", port});
    runner->Start();
    ASSERT_TRUE(RunUntil([&] { return Logins() == 1; })) << "the robot did not log in";
    // Every end of the robot's connection, counted before the robot hears
    // of it: after it, a fault has had all its consequences.
    icq::TICQNet& net = runner->robot().Chat()->Net();
    net.OnDisconnect = [this, inner = net.OnDisconnect](icq::TICQNet* sender) {
      ++ends;
      inner(sender);
    };

    // A room of two, and a third guest banned.
    ASSERT_NO_FATAL_FAILURE(LogInGuests());
    for (std::size_t index = 0; index < 3; ++index) Guest(index).Join(Nick(index));
    ASSERT_TRUE(RunUntil([&] { return engine().Queues.Participant_List.size() == 3; }));
    const auto& rows = engine().Queues.Participant_List;
    const auto row = std::find(rows.begin(), rows.end(), Row(2)) - rows.begin();
    runner->Execute("ban " + std::to_string(row));
    ASSERT_TRUE(RunUntil([&] {
      return engine().Queues.BAN_LOG == Texts{UIN(2)} &&
             engine().Queues.Participant_List.size() == 2;
    }));
    room = engine().Queues.Participant_List;
  }

  void TearDown() override {
    if (runner) runner->Execute("exit");
    runner.reset();
    RoomFixture::TearDown();
  }

  Engine& engine() { return runner->robot().engine(); }

  std::size_t Count(const std::string& line) const {
    return static_cast<std::size_t>(std::count(output.begin(), output.end(), line));
  }
  std::size_t Logins() const { return Count("[chat] connection is successful"); }
  std::size_t Losses() const { return Count("[chat] connection is not successful"); }

  // The operator's connect logs in again, and the room goes on as it was:
  // the participants hear each other, the banned guest stays out.
  void ExpectConnectRestoresTheRoom() {
    EXPECT_FALSE(runner->Finished());
    EXPECT_EQ(engine().Room.ParticipantCount, 2);
    EXPECT_EQ(engine().Queues.Participant_List, room);
    EXPECT_EQ(engine().Queues.BAN_LOG, Texts{UIN(2)});

    for (std::size_t index = 0; index < 3; ++index) Take(index);
    const std::size_t logins = Logins();
    runner->Execute("connect");
    ASSERT_TRUE(RunUntil([&] { return Logins() == logins + 1 && server.isOnline(kRobotUIN); }));
    Guest(0).Say("still here?");
    EXPECT_TRUE(AllGot({1}, Nick(0) + "> still here?"));
    Guest(2).Join(Nick(2));
    EXPECT_TRUE(AllGot({2}, texts::Banned()));
    EXPECT_EQ(engine().Queues.BAN_LOG, Texts{UIN(2)});
    EXPECT_TRUE(std::none_of(output.begin(), output.end(), [](const std::string& line) {
      return line.starts_with("[error]");
    })) << ::testing::PrintToString(output);
  }

  std::vector<std::string> output;
  std::unique_ptr<HeadlessRunner> runner;
  Texts room;
  int ends = 0;
};

// Plays `script` on a thread of its own while the dispatcher runs here.
bool Play(const std::function<void()>& script) {
  std::atomic<bool> done{false};
  std::thread thread([&] {
    script();
    done = true;
  });
  const bool finished = RunUntil([&] { return done.load(); });
  thread.join();
  return finished;
}

TEST_F(RobotReconnectAfterFaultTest, AFaultDuringTheLogin) {
  struct Case {
    const char* what;
    bool stall;  // else: reset in the middle of the hello
  };
  for (const Case c :
       {Case{"reset in the middle of the hello", false}, Case{"no answer at all", true}}) {
    SCOPED_TRACE(c.what);
    runner->Execute("disconnect");
    ASSERT_TRUE(server.waitOffline(kRobotUIN));
    const std::size_t losses = Losses();
    const int endsBefore = ends;

    testsupport::ScriptedServer login;
    icq::TICQClient& chat = *runner->robot().Chat();
    chat.ICQPort = login.port();
    runner->Execute("connect");
    std::unique_ptr<testsupport::ScriptedPeer> peer;
    ASSERT_TRUE(Play([&] {
      peer = login.accept();
      if (peer && !c.stall) {
        peer->write(std::string("\x2A\x01\x00", 3));  // half a FLAP header
        peer->reset();
      }
    }));
    ASSERT_TRUE(peer);
    if (!c.stall) {
      ASSERT_TRUE(RunUntil([&] { return ends > endsBefore; }));
    }
    // Closed or silent before the login got anywhere: the client raises
    // nothing, and the robot has no login timeout.
    EXPECT_EQ(Losses(), losses);
    EXPECT_FALSE(chat.LoggedIn());

    chat.ICQPort = port;
    ExpectConnectRestoresTheRoom();
    EXPECT_EQ(Losses(), losses);
    // The connect let go of the silent connection.
    if (c.stall) {
      EXPECT_TRUE(Play([&] { EXPECT_TRUE(peer->waitForClose()); }));
    }
  }
}

TEST_F(RobotReconnectAfterFaultTest, AServerThatCutsAPacketShortWhileOnline) {
  const std::size_t losses = Losses();
  // A header that announces 32 bytes, and 3 of them.
  ASSERT_TRUE(server.injectRaw(kRobotUIN, std::string("\x2A\x02\x12\x34\x00\x20"
                                                      "abc",
                                                      9)));
  ASSERT_TRUE(server.dropConnection(kRobotUIN));
  ASSERT_TRUE(RunUntil([&] { return Losses() == losses + 1; }));
  ExpectConnectRestoresTheRoom();
  EXPECT_EQ(Losses(), losses + 1);
}

}  // namespace
}  // namespace app::testing
