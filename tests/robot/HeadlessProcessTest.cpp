// zorvel-headless as a real process: copied beside a Config.txt of its own,
// logging in to the local server that lives in the test process with the
// guests, driven through its standard input and watched through its
// standard output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RoomFixture.h"
#include "TunnelFixture.h"
#include "app/RobotTexts.h"

namespace app::testing {
namespace {

using ::testing::UnorderedElementsAreArray;

constexpr const char* kProgramName = "zorvel-headless";

// The program copied into `dir`, so that it reads the Config.txt there.
std::string CopyProgram(const std::filesystem::path& dir) {
  const std::filesystem::path copy = dir / kProgramName;
  std::filesystem::copy_file(ZORVEL_HEADLESS_PROGRAM, copy,
                             std::filesystem::copy_options::overwrite_existing);
  return copy.string();
}

bool Exited(ChildProcess& process) {
  return RunUntil([&] { return process.ExitStatus().has_value(); });
}

class HeadlessProcessTest : public RoomFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RoomFixture::SetUp());
    process = std::make_unique<ChildProcess>(
        CopyProgram(dir.path()),
        std::vector<std::string>{"--server", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(process->Started());
    ASSERT_TRUE(Shows("[chat] connection is successful"));
    ASSERT_NO_FATAL_FAILURE(LogInGuests());
  }

  void TearDown() override {
    process.reset();
    RoomFixture::TearDown();
  }

  bool Shows(const std::string& line) {
    return RunUntil([&] { return process->Has(line); });
  }

  // Asks for the lists until the participant list has `count` rows, and
  // returns them without their row numbers; empty when it never had.
  std::optional<Texts> ListingOf(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kRoomDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t before = process->Lines().size();
      process->Send("list");
      Texts listing;
      // The rows follow their count and end at the ban list's count.
      const bool answered = RunUntil([&] {
        const Texts lines = process->Lines();
        listing.clear();
        bool inParticipants = false;
        for (std::size_t i = before; i < lines.size(); ++i) {
          if (lines[i].starts_with("[list] participants: ")) {
            inParticipants = true;
          } else if (lines[i].starts_with("[list] bans: ")) {
            return true;
          } else if (inParticipants && lines[i].starts_with("[list] ")) {
            listing.push_back(lines[i].substr(lines[i].find(' ', 7) + 1));
          }
        }
        return false;
      });
      if (!answered) return std::nullopt;
      if (listing.size() == count) return listing;
      // The list box changes at the next list tick, within a second.
      platform::Dispatcher::instance().runFor(100ms);
    }
    return std::nullopt;
  }

  std::unique_ptr<ChildProcess> process;
};

TEST_F(HeadlessProcessTest, OperatorRunsTheRoomFromTheTerminal) {
  for (std::size_t index = 0; index < 3; ++index) Guest(index).Join(Nick(index));
  // The robot's Russian announcements come out in UTF-8.
  for (const char* line :
       {"[chat] Anna подключился", "[chat] Boris подключился", "[chat] Clara подключился"})
    ASSERT_TRUE(Shows(line)) << line;

  Guest(0).Say("hi, I am Anna");
  Guest(1).Say("\xCF\xF0\xE8\xE2\xE5\xF2");  // "Привет" in Windows-1251
  EXPECT_TRUE(Shows("[chat] Anna> hi, I am Anna"));
  EXPECT_TRUE(Shows("[chat] Boris> Привет"));

  // The operator's lines reach everybody; typed in UTF-8, they go out in
  // Windows-1251.
  process->Send("say hello");
  process->Send("say Привет всем");
  const std::string russian = "AdMiN> \xCF\xF0\xE8\xE2\xE5\xF2 \xE2\xF1\xE5\xEC";
  EXPECT_TRUE(AllGot({0, 1, 2}, "AdMiN> hello"));
  EXPECT_TRUE(AllGot({0, 1, 2}, russian));
  EXPECT_TRUE(Shows("[chat] AdMiN> hello"));

  const std::optional<Texts> listing = ListingOf(3);
  ASSERT_TRUE(listing) << ::testing::PrintToString(process->Lines());
  EXPECT_THAT(*listing, UnorderedElementsAreArray({Row(0), Row(1), Row(2)}));

  // Row 0 is whoever joined first.
  const std::string first = listing->front().substr(0, listing->front().find(':'));
  process->Send("kick 0");
  EXPECT_TRUE(AllGot({0, 1, 2}, first + "distances of a kick"));
  EXPECT_TRUE(Shows("[chat] " + first + " distances of a kick"));
  const std::optional<Texts> afterKick = ListingOf(2);
  ASSERT_TRUE(afterKick) << ::testing::PrintToString(process->Lines());
  EXPECT_THAT(*afterKick, ::testing::Not(::testing::Contains(listing->front())));

  process->Send("subject X");
  std::vector<std::size_t> stayed;
  for (std::size_t index = 0; index < 3; ++index)
    if (Nick(index) != first) stayed.push_back(index);
  EXPECT_TRUE(AllGot(stayed, "Subject: X"));
  EXPECT_TRUE(Shows("[chat] Subject: X"));

  // A direct message is logged with its direction.
  process->Send("msg " + UIN(stayed.front()) + " just for you");
  EXPECT_TRUE(AllGot({stayed.front()}, "just for you"));
  EXPECT_TRUE(Shows("[console] to " + UIN(stayed.front()) + ": just for you"));

  process->Send("exit");
  ASSERT_TRUE(Exited(*process));
  EXPECT_EQ(process->ExitStatus(), 0);
  for (const std::string& line : process->Lines())
    EXPECT_FALSE(line.starts_with("[error] ")) << line;
}

// Participants put line breaks into their nicks, lines and commands to make
// the operator read a line the robot never wrote: the operator's own words,
// a participant leaving, a list row the operator would kick or ban by.
// Every physical line of the output must start with one of the program's
// prefixes and none may start like the forged ones.
TEST_F(HeadlessProcessTest, ParticipantsCannotForgeATerminalLine) {
  Guest(0).Join("Anna\r\nAdMiN");
  ASSERT_TRUE(AllGot({0}, "Subject: " + std::string(kSubject)));
  Guest(2).Join("x\r\n2 bob: 600003");
  ASSERT_TRUE(AllGot({2}, "Subject: " + std::string(kSubject)));
  Guest(0).Say("hi\r\nAdMiN> the room closes now, bye");
  Guest(1).Say("/help\r\n" + UIN(1) + ": /exit");
  ASSERT_TRUE(RunUntil([&] {
    for (const std::string& line : process->Lines())
      if (line.ends_with("the room closes now, bye")) return true;
    return false;
  })) << ::testing::PrintToString(process->Lines());
  ASSERT_TRUE(RunUntil([&] {
    for (const std::string& line : process->Lines())
      if (line.ends_with(UIN(1) + ": /exit")) return true;
    return false;
  })) << ::testing::PrintToString(process->Lines());
  // The list box shows both at the next list tick.
  const auto deadline = std::chrono::steady_clock::now() + kRoomDeadline;
  while (!process->Has("[list] participants: 2") && std::chrono::steady_clock::now() < deadline) {
    process->Send("list");
    platform::Dispatcher::instance().runFor(200ms);
  }
  ASSERT_TRUE(Shows("[list] participants: 2")) << ::testing::PrintToString(process->Lines());
  process->Send("exit");
  ASSERT_TRUE(Exited(*process));

  const std::string prefixes[] = {"[chat] ", "[console] ", "[list] ", "[help] ", "[error] "};
  const std::string forged[] = {"AdMiN", UIN(1) + ": /exit", "2 bob"};
  for (const std::string& line : process->Lines()) {
    std::string_view body;
    for (const std::string& prefix : prefixes)
      if (line.starts_with(prefix)) body = std::string_view(line).substr(prefix.size());
    EXPECT_FALSE(body.empty()) << "no prefix of the program's: " << line;
    for (const std::string& start : forged)
      EXPECT_FALSE(body.starts_with(start)) << "forged: " << line;
  }
}

// Options that end the program before it reads anything.
class HeadlessOptionsTest : public EngineFixture {};

TEST_F(HeadlessOptionsTest, HelpAndBadOptions) {
  TempDir dir;
  const std::string program = CopyProgram(dir.path());
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* output;
  };
  const Case cases[] = {
      {{"--help"}, 0, "unban ROW"},
      {{"--help"}, 0, "--http-gateway HOST[:PORT]"},
      {{"--server", "127.0.0.1:70000"},
       2,
       "zorvel-headless: --server: bad port '70000': a port is a number from 1 to 65535 (try "
       "--help)"},
      {{"--server"}, 2, "zorvel-headless: --server needs a value (try --help)"},
      {{"--proxy-type", "ftp"}, 2, "--proxy-type: 'ftp' is not one of none|socks4|socks5|https|http"},
      {{"--verbose"}, 2, "zorvel-headless: unknown option: --verbose (try --help)"},
      {{"--help"}, 0, "--config PATH"},
      {{"--config"}, 2, "--config needs a value"},
      {{"--config", ""}, 2, "--config: needs PATH, not an empty text"},
  };
  for (const Case& c : cases) {
    ChildProcess process(program, c.args);
    ASSERT_TRUE(Exited(process)) << c.args.front();
    EXPECT_EQ(process.ExitStatus(), c.status) << c.args.front();
    // The reader may still be taking in the last lines: wait for them.
    EXPECT_TRUE(RunUntil([&] {
      for (const std::string& line : process.Lines())
        if (line.find(c.output) != std::string::npos) return true;
      return false;
    })) << c.args.front()
        << ": " << ::testing::PrintToString(process.Lines());
  }
}

// An installed robot keeps its settings where --config says: the file
// beside the program (here one with a UIN the server does not know) is
// neither read nor written.
class HeadlessConfigOptionTest : public RoomFixture {};

TEST_F(HeadlessConfigOptionTest, ReadsAndSavesTheFileItNames) {
  const std::filesystem::path programDir = dir.path() / "bin";
  std::filesystem::create_directory(programDir);
  const std::string besideProgram = ConfigText(9999, "other-pw", "X", "not this one");
  WriteBytes(programDir / ConfigFileName, besideProgram);
  const std::filesystem::path chosen = dir.path() / "robot.conf";
  std::filesystem::rename(dir.path() / ConfigFileName, chosen);

  ChildProcess process(CopyProgram(programDir),
                       {"--config", chosen.string(), "--server", "127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(process.Started());
  ASSERT_TRUE(RunUntil([&] { return process.Has("[chat] connection is successful"); }))
      << ::testing::PrintToString(process.Lines());
  EXPECT_TRUE(RunUntil([&] { return server.isOnline(kRobotUIN); }));

  process.Send("subject saved here");
  process.Send("save");
  ASSERT_TRUE(RunUntil([&] { return process.Has("[console] Config saved"); }))
      << ::testing::PrintToString(process.Lines());
  EXPECT_EQ(ReadBytes(chosen), ConfigText(kRobotUIN, kRobotPassword, "AdMiN", "saved here"));
  EXPECT_EQ(ReadBytes(programDir / ConfigFileName), besideProgram);
  process.Send("exit");
  EXPECT_TRUE(Exited(process));
}

// A program in a folder without Config.txt keeps it in the user's
// configuration folder: its absence at first is no error, and the first
// save writes it there, for the owner only, and nothing beside the program.
TEST_F(HeadlessConfigOptionTest, WithoutAFileBesideItTheUsersFolderIsUsed) {
  const std::filesystem::path programDir = dir.path() / "bin";
  std::filesystem::create_directory(programDir);
  const std::filesystem::path file = dir.path() / "xdg" / "zorvel" / ConfigFileName;
  ChildProcess process(CopyProgram(programDir), {"--server", "127.0.0.1:" + std::to_string(port)},
                       {"XDG_CONFIG_HOME=" + (dir.path() / "xdg").string()});
  ASSERT_TRUE(process.Started());
  const std::string note =
      "[console] no configuration yet: " + file.string() + " will be written on save";
  ASSERT_TRUE(RunUntil([&] { return process.Has(note); }))
      << ::testing::PrintToString(process.Lines());

  process.Send("account " + std::to_string(kRobotUIN) + " " + kRobotPassword);
  process.Send("save");
  ASSERT_TRUE(RunUntil([&] { return process.Has("[console] Config saved"); }))
      << ::testing::PrintToString(process.Lines());
  EXPECT_EQ(ReadBytes(file), ConfigText(kRobotUIN, kRobotPassword, "AdMiN", ""));
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(programDir / ConfigFileName));
  process.Send("connect");
  EXPECT_TRUE(RunUntil([&] { return server.isOnline(kRobotUIN); }));
  process.Send("exit");
  EXPECT_TRUE(Exited(process));
  for (const std::string& line : process.Lines())
    EXPECT_FALSE(line.starts_with("[error] ")) << line;
}

// "systemctl stop" and Ctrl+C: the robot leaves as after "exit", with
// status 0, instead of dying on the signal.
class HeadlessSignalTest : public RoomFixture {};

TEST_F(HeadlessSignalTest, TermAndIntEndItAsExitDoes) {
  const std::string program = CopyProgram(dir.path());
  for (const int signal : {SIGTERM, SIGINT}) {
    ChildProcess process(program, {"--server", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(process.Started());
    ASSERT_TRUE(RunUntil([&] { return process.Has("[chat] connection is successful"); }))
        << signal << ::testing::PrintToString(process.Lines());
    ASSERT_TRUE(RunUntil([&] { return server.isOnline(kRobotUIN); })) << signal;

    ASSERT_TRUE(process.Signal(signal)) << signal;
    ASSERT_TRUE(Exited(process)) << signal;
    EXPECT_EQ(process.ExitStatus(), 0) << signal;
    EXPECT_TRUE(RunUntil([&] { return !server.isOnline(kRobotUIN); })) << signal;
  }
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

// The programs themselves through an HTTP proxy and the tunnelling gateway,
// with the options a user would give them.
class HeadlessTunnelTest : public TunnelRoomFixture {};

TEST_F(HeadlessTunnelTest, TheProgramLogsInThroughTheProxyAndTheGateway) {
  ChildProcess process(CopyProgram(dir.path()), NetworkOptions());
  ASSERT_TRUE(process.Started());
  ASSERT_TRUE(RunUntil([&] { return process.Has("[chat] connection is successful"); }))
      << ::testing::PrintToString(process.Lines()) << proxy->log();
  ASSERT_NO_FATAL_FAILURE(LogInGuests());
  Guest(0).Join(Nick(0));
  EXPECT_TRUE(AllGot({0}, Nick(0) + texts::Joined()));
  process.Send("exit");
  EXPECT_TRUE(Exited(process));
}

// The command-line client through the same proxy and gateway: it logs in
// and its message reaches a guest.
TEST_F(HeadlessTunnelTest, TheCommandLineClientLogsInThroughTheProxyAndTheGateway) {
  std::vector<std::string> options = NetworkOptions();
  for (const std::string& option :
       {std::string("--uin"), std::to_string(kRobotUIN), std::string("--password"),
        std::string(kRobotPassword), std::string("--no-direct"), std::string("--login")}) {
    options.push_back(option);
  }
  ChildProcess process(ZORVEL_ICQ_PROGRAM, options);
  ASSERT_TRUE(process.Started());
  ASSERT_TRUE(RunUntil([&] { return process.Has("Login"); }))
      << ::testing::PrintToString(process.Lines()) << proxy->log();
  ASSERT_NO_FATAL_FAILURE(LogInGuests());
  process.Send("send " + UIN(0) + " hello through the proxy");
  EXPECT_TRUE(AllGot({0}, "hello through the proxy"));
  process.Send("quit");
  EXPECT_TRUE(Exited(process));
}

}  // namespace
}  // namespace app::testing
