// The robot on a server that enforces rate classes from the first packet:
// a room fills up and chats, and every line reaches every other participant
// exactly once and in order per sender, the robot is never limited or
// disconnected, and the operator sees when sending slows down.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RoomFixture.h"
#include "app/Robot.h"
#include "app/RobotTexts.h"
#include "app/WaitingTexts.h"

namespace app::testing {
namespace {

constexpr std::uint32_t kRobot = 7000;
constexpr const char* kPassword = "pw";

// The chat log, which also tells the test of each line as it comes.
class WatchedLog : public RecordingLog {
 public:
  void Append(const std::string& line) override {
    RecordingLog::Append(line);
    if (onLine) onLine(line);
  }
  std::function<void(const std::string& line)> onLine;
};

class RobotRateLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
  }
  void TearDown() override {
    if (robot) robot->N2Click();
    robot.reset();
    guests.clear();
    if (server) server->stop();
    platform::Dispatcher::instance().reset();
  }

  static std::string Nick(std::size_t index) { return "guest" + std::to_string(index); }
  static std::uint32_t GuestUIN(std::size_t index) {
    return 5001 + static_cast<std::uint32_t>(index);
  }
  static std::string Line(std::size_t speaker, int number) {
    return Nick(speaker) + "> line " + std::to_string(number) + " of " + Nick(speaker);
  }

  // The server with `limits`, the robot logged in and `count` guests logged
  // in, none of them in the room yet.
  void OpenRoom(server::RateClassTable limits, std::size_t count) {
    server::ServerOptions options;
    options.rateLimits = std::move(limits);
    options.recordPackets = false;
    server = std::make_unique<server::LocalServer>(options);
    server->addAccount(kRobot, kPassword);
    for (std::size_t i = 0; i < count; ++i) server->addAccount(GuestUIN(i), kPassword);
    const std::uint16_t port = server->start();
    ASSERT_NE(port, 0) << server->error();

    WriteBytes(dir.path() / ConfigFileName, ConfigText(kRobot, kPassword, "BOT", "subject"));
    robot =
        std::make_unique<app::Robot>(chatLog, consoleLog, (dir.path() / ConfigFileName).string(),
                                     ServerAddress{"127.0.0.1", port});
    robot->engine().SetErrorHandler([this](const std::string& text) { errors.push_back(text); });
    robot->engine().FormCreate();
    robot->engine().N3Click();
    for (std::size_t i = 0; i < count; ++i) {
      guests.push_back(
          std::make_unique<examples::RoomGuest>(GuestUIN(i), kPassword, "127.0.0.1", port, kRobot));
      guests.back()->Login();
    }
    ASSERT_TRUE(RunUntil(
        [&] {
          if (!robot->Chat()->LoggedIn()) return false;
          for (const auto& guest : guests)
            if (!guest->LoggedIn()) return false;
          return true;
        },
        kLongDeadline))
        << "the robot or a guest did not log in";
    // Online for the server too (its client-ready has arrived): messages to
    // a UIN that is not would be kept offline.
    ASSERT_TRUE(RunUntil(
        [&] {
          if (!server->isOnline(kRobot)) return false;
          for (std::size_t i = 0; i < count; ++i)
            if (!server->isOnline(GuestUIN(i))) return false;
          return true;
        },
        kLongDeadline));
  }

  // Everybody joins at once and then says `lines` lines, one right after
  // another; then the operator's direct message to each guest closes the
  // round: it leaves after everything the robot had for that guest.
  void JoinAndChat(int lines) {
    for (std::size_t i = 0; i < guests.size(); ++i) guests[i]->Join(Nick(i));
    ASSERT_TRUE(RunUntil(
        [&] { return robot->engine().Room.ParticipantCount == static_cast<int>(guests.size()); },
        kLongDeadline));
    for (int number = 0; number < lines; ++number) {
      for (std::size_t i = 0; i < guests.size(); ++i) {
        guests[i]->Say(Line(i, number).substr(Nick(i).size() + 2));
      }
    }
    // Every line has been taken in (and queued) once the room logged it.
    ASSERT_TRUE(RunUntil(
        [&] {
          return std::count_if(chatLog.lines.begin(), chatLog.lines.end(),
                               [](const std::string& l) {
                                 return l.find("> line ") != std::string::npos;
                               }) == static_cast<long>(guests.size()) * lines;
        },
        kLongDeadline));
    ASSERT_TRUE(RunUntil([&] { return robot->engine().Queues.ChatQueue.empty(); }, kLongDeadline));
    for (std::size_t i = 0; i < guests.size(); ++i) {
      std::string edit8 = "end of round";
      robot->engine().Button5Click(std::to_string(GuestUIN(i)), edit8);
    }
    ASSERT_TRUE(RunUntil(
        [&] {
          for (const auto& guest : guests)
            if (guest->Count("end of round") == 0) return false;
          return true;
        },
        kLongDeadline))
        << "the round did not reach every guest";
  }

  // Each guest got its own join announcement and the subject once, every
  // other guest's lines once each and in order, none of its own, and
  // nothing after the end of the round.
  void ExpectEveryLineOnceInOrder(int lines) {
    const std::string subject = "Subject: subject";
    for (std::size_t listener = 0; listener < guests.size(); ++listener) {
      SCOPED_TRACE(Nick(listener));
      const std::vector<std::string>& got = guests[listener]->Received();
      EXPECT_EQ(guests[listener]->Count(subject), 1);
      EXPECT_EQ(guests[listener]->Count(Nick(listener) + texts::Joined()), 1);
      EXPECT_EQ(got.back(), "end of round");
      std::map<std::size_t, std::vector<std::string>> bySpeaker;
      for (const std::string& text : got) {
        for (std::size_t speaker = 0; speaker < guests.size(); ++speaker) {
          if (text.starts_with(Nick(speaker) + "> ")) bySpeaker[speaker].push_back(text);
        }
      }
      for (std::size_t speaker = 0; speaker < guests.size(); ++speaker) {
        std::vector<std::string> expected;
        if (speaker != listener)
          for (int number = 0; number < lines; ++number) expected.push_back(Line(speaker, number));
        EXPECT_EQ(bySpeaker[speaker], expected) << "lines of " << Nick(speaker);
      }
    }
  }

  void ExpectRobotNeverLimited() {
    const server::RateCounters counters = server->rateCounters(kRobot);
    EXPECT_EQ(counters.limits, 0u);
    EXPECT_EQ(counters.droppedSnacs, 0u);
    EXPECT_EQ(counters.disconnects, 0u);
    EXPECT_TRUE(robot->Chat()->LoggedIn());
    EXPECT_EQ(
        std::count(chatLog.lines.begin(), chatLog.lines.end(), "connection is not successful"), 0);
    EXPECT_EQ(errors, std::vector<std::string>{});
  }

  std::size_t MessagesReceived() const {
    std::size_t messages = 0;
    for (const auto& guest : guests) messages += guest->Messages();
    return messages;
  }
  std::size_t TextsReceived() const {
    std::size_t texts = 0;
    for (const auto& guest : guests) texts += guest->Received().size();
    return texts;
  }

  static constexpr std::chrono::milliseconds kLongDeadline{150'000};

  TempDir dir;
  WatchedLog chatLog;
  RecordingLog consoleLog;
  std::vector<std::string> errors;
  std::unique_ptr<server::LocalServer> server;
  std::unique_ptr<app::Robot> robot;
  std::vector<std::unique_ptr<examples::RoomGuest>> guests;
};

// Minutes of the original network's pace: the join announcements alone
// would take the robot over the limit if it sent one message per text.
TEST_F(RobotRateLimitTest, FiveJoinAndChatUnderTheOriginalClasses) {
  ASSERT_NO_FATAL_FAILURE(OpenRoom(server::OriginalRateClasses(), 5));
  ASSERT_NO_FATAL_FAILURE(JoinAndChat(2));
  ExpectEveryLineOnceInOrder(2);
  ExpectRobotNeverLimited();
  // The texts travelled together, and the operator was told.
  EXPECT_LT(MessagesReceived(), TextsReceived());
  const auto& console = consoleLog.lines;
  EXPECT_NE(std::find(console.begin(), console.end(),
                      "sending slowed down to keep within the server's rate limits"),
            console.end());
  ASSERT_TRUE(RunUntil([&] { return consoleLog.lines.back() == "sending at full speed again"; },
                       kLongDeadline));
}

TEST_F(RobotRateLimitTest, TenChatUnderScaledClasses) {
  ASSERT_NO_FATAL_FAILURE(OpenRoom(server::OriginalRateClasses(20), 10));
  ASSERT_NO_FATAL_FAILURE(JoinAndChat(3));
  ExpectEveryLineOnceInOrder(3);
  ExpectRobotNeverLimited();
  EXPECT_LT(MessagesReceived(), TextsReceived());
}

// Three participants flood the room with long lines, as fast as the server
// lets them send, while a fourth says twelve short lines. The robot cannot
// relay the flood (each flood line is three messages' worth of its sending
// allowance): what waits for each participant stays bounded, the flood's
// excess is dropped with a notice now and then, and each of the victim's
// lines reaches every flooder in the next message the robot sends it.
TEST_F(RobotRateLimitTest, AFloodNeitherStarvesAnotherParticipantNorGrowsTheOutbox) {
  constexpr std::size_t kFlooders = 3;
  constexpr std::size_t kVictim = 3;
  constexpr int kFloodLines = 40;
  constexpr int kVictimLines = 12;
  constexpr std::size_t kFloodLineBytes = 2300;
  // What may wait for one participant holds this many flood lines and more.
  constexpr std::size_t kFloodLinesWaiting = WaitingTexts::kMaxCost / kFloodLineBytes - 1;
  ASSERT_NO_FATAL_FAILURE(OpenRoom(server::OriginalRateClasses(10), kFlooders + 1));
  for (std::size_t i = 0; i < guests.size(); ++i) guests[i]->Join(Nick(i));
  ASSERT_TRUE(RunUntil(
      [&] { return robot->engine().Room.ParticipantCount == static_cast<int>(guests.size()); },
      kLongDeadline));

  const std::string victimLine = "victim says ";
  // For each of the victim's lines, how many messages each flooder had got
  // when the robot took the line in.
  std::map<std::string, std::vector<std::size_t>> messagesAtIntake;
  chatLog.onLine = [&](const std::string& line) {
    if (line.find(victimLine) == std::string::npos) return;
    for (std::size_t i = 0; i < kFlooders; ++i)
      messagesAtIntake[line].push_back(guests[i]->Messages());
  };
  // For each flooder, in which of its messages each victim's line came.
  std::vector<std::map<std::string, std::size_t>> arrivedIn(kFlooders);
  for (std::size_t i = 0; i < kFlooders; ++i) {
    guests[i]->OnText = [&, i](const std::string& text) {
      if (text.find(victimLine) != std::string::npos) arrivedIn[i][text] = guests[i]->Messages();
    };
  }

  // Each flooder's client holds its lines and sends them at the pace the
  // server allows.
  for (std::size_t i = 0; i < kFlooders; ++i)
    for (int n = 0; n < kFloodLines; ++n)
      guests[i]->Say(std::to_string(n) + " " + std::string(kFloodLineBytes, 'a' + static_cast<char>(i)));
  std::size_t mostWaiting = 0;
  const auto watchOutbox = [&] {
    mostWaiting = std::max(mostWaiting, robot->outbox().WaitingCost());
  };
  // The flood has filled the outbox before the victim speaks.
  ASSERT_TRUE(RunUntil(
      [&] {
        watchOutbox();
        return robot->outbox().WaitingCount() >= kFlooders * kFloodLinesWaiting;
      },
      kLongDeadline));
  std::vector<std::string> said;
  for (int n = 0; n < kVictimLines; ++n) {
    said.push_back(Nick(kVictim) + "> " + victimLine + std::to_string(n));
    guests[kVictim]->Say(said.back().substr(Nick(kVictim).size() + 2));
  }
  ASSERT_TRUE(RunUntil(
      [&] {
        watchOutbox();
        for (std::size_t i = 0; i < kFlooders; ++i)
          if (arrivedIn[i].size() < said.size()) return false;
        return true;
      },
      kLongDeadline))
      << "the victim's lines did not reach every flooder";

  for (std::size_t i = 0; i < kFlooders; ++i) {
    SCOPED_TRACE(Nick(i));
    std::vector<std::string> heard;
    for (const std::string& text : guests[i]->Received())
      if (text.find(victimLine) != std::string::npos) heard.push_back(text);
    EXPECT_EQ(heard, said);
    // The line waits for the next message to the flooder; one more may
    // reach it meanwhile: on its way already, or sent before the chat tick
    // relayed the line (the robot sends a flooder one message in four).
    for (const std::string& line : said) {
      ASSERT_EQ(messagesAtIntake[line].size(), kFlooders) << line;
      EXPECT_LE(arrivedIn[i][line], messagesAtIntake[line][i] + 2) << line;
    }
  }
  EXPECT_LE(mostWaiting, guests.size() * WaitingTexts::kMaxCost);
  const auto notices = std::count_if(consoleLog.lines.begin(), consoleLog.lines.end(),
                                     [](const std::string& line) {
                                       return line.starts_with("dropped ");
                                     });
  EXPECT_GE(notices, 1);
  EXPECT_LE(notices, 5);  // one in 10 s at most
  ExpectRobotNeverLimited();
}

}  // namespace
}  // namespace app::testing
