// The robot on the real client against the local server, with three guests
// talking to it over the network: the room's commands, chat relaying and
// the operator's kick and ban, all at the robot's real one-second ticks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RoomFixture.h"
#include "app/Robot.h"
#include "app/RobotTexts.h"
#include "support/PeerAnnouncement.h"
#include "support/TestPeer.h"

namespace app::testing {
namespace {

using ::testing::UnorderedElementsAreArray;

class RobotRoomTest : public RoomFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RoomFixture::SetUp());
    // Direct connections on loopback, where the test peers come from.
    RobotNetwork network(ServerAddress{"127.0.0.1", port});
    network.directAddress = "127.0.0.1";
    robot = std::make_unique<app::Robot>(chatLog, consoleLog,
                                         (dir.path() / ConfigFileName).string(), network);
    engine().SetErrorHandler([this](const std::string& text) { errors.push_back(text); });
    engine().FormCreate();
    engine().N3Click();
    ASSERT_TRUE(RunUntil([&] { return Logged(chatLog, "connection is successful"); }))
        << "the robot did not log in";
    ASSERT_NO_FATAL_FAILURE(LogInGuests());
  }

  void TearDown() override {
    EXPECT_EQ(errors, Texts{});
    if (robot) robot->N2Click();
    robot.reset();
    RoomFixture::TearDown();
  }

  Engine& engine() { return robot->engine(); }

  static bool Logged(const RecordingLog& log, const std::string& line) {
    return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
  }

  std::string Fence() {
    return RoomFixture::Fence([this](const std::string& uin, const std::string& text) {
      std::string edit8 = text;
      engine().Button5Click(uin, edit8);
    });
  }

  bool ParticipantListIs(const Texts& rows) {
    return RunUntil([&] { return engine().Queues.Participant_List == rows; });
  }

  // The participant list box's row of a guest, as the last list tick left it.
  int ListRow(std::size_t index) {
    const Texts& rows = engine().Queues.Participant_List;
    const auto found = std::find(rows.begin(), rows.end(), Row(index));
    EXPECT_NE(found, rows.end()) << Row(index) << " is not listed";
    return static_cast<int>(found - rows.begin());
  }

  RecordingLog chatLog;
  RecordingLog consoleLog;
  std::unique_ptr<app::Robot> robot;
  Texts errors;
};

std::string Joined(const std::string& nick) {
  return nick + texts::Joined();
}

TEST_F(RobotRoomTest, GuestsJoinTalkListRenameAndLeave) {
  const std::string subject = std::string("Subject: ") + kSubject;

  // One after another, so that each announcement's audience is known: the
  // room hears every newcomer, the newcomer included, who also gets the
  // subject.
  for (std::size_t newcomer = 0; newcomer < 3; ++newcomer) {
    Guest(newcomer).Join(Nick(newcomer));
    ASSERT_TRUE(AllGot({newcomer}, subject)) << Nick(newcomer);
    for (std::size_t earlier = 0; earlier < newcomer; ++earlier)
      ASSERT_TRUE(AllGot({earlier}, Joined(Nick(newcomer)))) << Nick(earlier);
  }
  EXPECT_EQ(Take(0), (Texts{Joined("Anna"), subject, Joined("Boris"), Joined("Clara")}));
  EXPECT_EQ(Take(1), (Texts{Joined("Boris"), subject, Joined("Clara")}));
  EXPECT_EQ(Take(2), (Texts{Joined("Clara"), subject}));
  EXPECT_TRUE(ParticipantListIs({Row(0), Row(1), Row(2)}));

  // All three talk at once: each line reaches the two others once, in
  // whatever order the robot got them, and never its sender.
  for (std::size_t speaker = 0; speaker < 3; ++speaker)
    Guest(speaker).Say("hi, I am " + Nick(speaker));
  ASSERT_TRUE(AllHaveReceived({0, 1, 2}, 2));
  std::string fence = Fence();
  for (std::size_t listener = 0; listener < 3; ++listener) {
    Texts expected{fence};
    for (std::size_t speaker = 0; speaker < 3; ++speaker)
      if (speaker != listener) expected.push_back(Nick(speaker) + "> hi, I am " + Nick(speaker));
    EXPECT_THAT(Take(listener), UnorderedElementsAreArray(expected)) << Nick(listener);
  }
  EXPECT_TRUE(Logged(chatLog, "Anna> hi, I am Anna"));

  // "/list" answers its sender alone, one message per participant.
  Guest(0).Say("/list");
  ASSERT_TRUE(AllHaveReceived({0}, 3));
  EXPECT_EQ(Take(0), (Texts{"Anna", "Boris", "Clara"}));

  const std::string renamed = "Boris" + texts::ChangedNick() + "Bob";
  Guest(1).Say("/nick_Bob");
  ASSERT_TRUE(AllGot({0, 1, 2}, renamed));
  for (std::size_t index = 0; index < 3; ++index) EXPECT_EQ(Take(index), Texts{renamed});

  // The leaver hears it too, and the next list tick drops the row.
  const std::string leaves = "Clara" + texts::Leaves();
  Guest(2).Say("/exit");
  ASSERT_TRUE(AllGot({0, 1, 2}, leaves));
  for (std::size_t index = 0; index < 3; ++index) EXPECT_EQ(Take(index), Texts{leaves});
  EXPECT_TRUE(ParticipantListIs({Row(0), "Bob: " + UIN(1)}));

  // Nothing else was on its way to anybody.
  fence = Fence();
  for (std::size_t index = 0; index < 3; ++index) EXPECT_EQ(Take(index), Texts{fence});
}

TEST_F(RobotRoomTest, OperatorKicksAndBansByRow) {
  for (std::size_t index = 0; index < 3; ++index) Guest(index).Join(Nick(index));
  ASSERT_TRUE(RunUntil([&] { return engine().Queues.Participant_List.size() == 3; }));
  Fence();
  for (std::size_t index = 0; index < 3; ++index) Take(index);

  // Everybody hears of the kick, the kicked guest included, whose next chat
  // line is refused and relayed to nobody.
  const std::string kicked = "Anna" + std::string("distances of a kick");
  engine().kick1Click(ListRow(0));
  ASSERT_TRUE(AllGot({0, 1, 2}, kicked));
  Guest(0).Say("am I still here?");
  ASSERT_TRUE(AllGot({0}, texts::NotRegistered()));
  ASSERT_TRUE(RunUntil([&] { return engine().Queues.Participant_List.size() == 2; }));
  EXPECT_THAT(engine().Queues.Participant_List, UnorderedElementsAreArray({Row(1), Row(2)}));

  const std::string banned = "Boris have forbidden to enter";
  engine().ban1Click(ListRow(1));
  ASSERT_TRUE(AllGot({1, 2}, banned));
  ASSERT_TRUE(RunUntil([&] { return engine().Queues.BAN_LOG == Texts{UIN(1)}; }));
  Guest(1).Join("Boris");
  ASSERT_TRUE(AllGot({1}, texts::Banned()));
  EXPECT_TRUE(ParticipantListIs({Row(2)}));

  // Lifted, the ban no longer keeps the guest out.
  engine().ban2Click(0);
  Guest(1).Join("Boris");
  ASSERT_TRUE(AllGot({1, 2}, Joined("Boris")));

  const std::string fence = Fence();
  EXPECT_EQ(Take(0), (Texts{kicked, texts::NotRegistered(), fence}));
  EXPECT_EQ(Take(1), (Texts{kicked, banned, texts::Banned(), Joined("Boris"),
                            std::string("Subject: ") + kSubject, fence}));
  EXPECT_EQ(Take(2), (Texts{kicked, banned, Joined("Boris"), fence}));
}

// A participant whose client talks to the robot over a direct connection
// is in the room like any other: its command joins it, its line reaches
// the others through the server.
TEST_F(RobotRoomTest, AParticipantConnectedDirectlyIsHeardLikeAnyOther) {
  constexpr std::uint32_t kDirectUIN = 6001;
  constexpr std::uint32_t kCookie = 0x0BADF00D;
  constexpr std::uint16_t kPeerPort = 4555;
  const direct::TicqDCM* manager = robot->Chat()->DirectManager();
  ASSERT_NE(manager, nullptr);
  ASSERT_TRUE(
      server.injectSnac(kRobotUIN, 3, 0x0B, 0, 0,
                        testsupport::PeerOnlineNotification(kDirectUIN, 4, kCookie, kPeerPort)));
  ASSERT_TRUE(RunUntil([&] { return robot->Chat()->DirectManager()->FindPeer(kDirectUIN); }));
  Guest(0).Join(Nick(0));
  ASSERT_TRUE(AllGot({0}, Joined(Nick(0))));

  const testsupport::Init init =
      testsupport::AnnouncedPeerInit(kRobotUIN, kDirectUIN, kPeerPort, kCookie);
  testsupport::TestPeer peer;
  std::atomic<bool> done{false};
  bool sent = false;
  std::thread script([&] {
    sent = peer.Connect(manager->ListenPort, kRoomDeadline) &&
           peer.Handshake(init, kRoomDeadline) && peer.SendMessage(1, "/join_Direct");
    done = true;
  });
  const bool finished = RunUntil([&] { return done.load(); });
  script.join();
  ASSERT_TRUE(finished && sent) << peer.LastError();

  // The join is announced to the room, through the server to the guest.
  ASSERT_TRUE(AllGot({0}, Joined("Direct")));
  EXPECT_TRUE(ParticipantListIs({Row(0), "Direct: " + std::to_string(kDirectUIN)}));
  done = false;
  script = std::thread([&] {
    sent = peer.SendMessage(2, "hello over a direct line");
    done = true;
  });
  const bool saidIt = RunUntil([&] { return done.load(); });
  script.join();
  ASSERT_TRUE(saidIt && sent) << peer.LastError();
  EXPECT_TRUE(AllGot({0}, "Direct> hello over a direct line"));
}

}  // namespace
}  // namespace app::testing
