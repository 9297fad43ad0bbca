// Participants on clients of today's kind in the robot's room: they log in
// to the local server with the MD5 login, wrap their lines in HTML and
// write Cyrillic as UCS-2BE, next to a participant whose client reads
// Windows-1251 only. The robot runs as zorvel-headless, a process of its
// own, since the guests block the test's thread while they read.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ModernGuest.h"
#include "RoomFixture.h"
#include "app/RobotTexts.h"

namespace app::testing {
namespace {

using servertest::Hex;

constexpr std::uint32_t kRobot = 7000;
constexpr std::uint32_t kPidgin = 5101;  // Unicode and HTML, pre-hashed digest
constexpr std::uint32_t kVera = 5102;    // Unicode and HTML, plain digest
constexpr std::uint32_t kPlain = 5103;   // Windows-1251 only

// "привет", "мир", "пока", "здравствуй" in Windows-1251.
const std::string kHello = "\xEF\xF0\xE8\xE2\xE5\xF2";
const std::string kWorld = "\xEC\xE8\xF0";
const std::string kBye = "\xEF\xEE\xEA\xE0";
const std::string kGreeting = "\xE7\xE4\xF0\xE0\xE2\xF1\xF2\xE2\xF3\xE9";

bool HasNoNul(const std::string& text) {
  return text.find('\0') == std::string::npos;
}

class ModernClientRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
    server.addAccount(kRobot, "robot-pw");
    server.addAccount(kPidgin, "pidgin-pw");
    server.addAccount(kVera, "vera-pw");
    server.addAccount(kPlain, "plain-pw");
    port = server.start();
    ASSERT_NE(port, 0) << server.error();

    const std::filesystem::path program = dir.path() / "zorvel-headless";
    std::filesystem::copy_file(ZORVEL_HEADLESS_PROGRAM, program);
    WriteBytes(dir.path() / ConfigFileName, ConfigText(kRobot, "robot-pw", "BOT", "news"));
    robot = std::make_unique<ChildProcess>(
        program.string(),
        std::vector<std::string>{"--no-direct", "--server", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(robot->Started());
    ASSERT_TRUE(RunUntil([&] { return robot->Has("[chat] connection is successful"); }));
  }

  void TearDown() override {
    robot.reset();
    platform::Dispatcher::instance().reset();
  }

  // Logs the guest in and waits until the server has it online.
  void LogIn(ModernGuest& guest, bool hashed) {
    ASSERT_EQ(guest.LogIn(hashed), 0) << guest.UIN();
    ASSERT_TRUE(RunUntil([&] { return server.isOnline(static_cast<std::uint32_t>(std::stoul(guest.UIN()))); }));
  }

  TempDir dir;
  server::LocalServer server;
  std::uint16_t port = 0;
  std::unique_ptr<ChildProcess> robot;
};

TEST_F(ModernClientRoomTest, MD5LoginRefusesAWrongPasswordAndAnUnknownUIN) {
  ModernGuest wrong(port, kPidgin, "not-the-password", true);
  EXPECT_EQ(wrong.LogIn(true), 0x0005);
  EXPECT_EQ(wrong.LogIn(false), 0x0005);
  ModernGuest unknown(port, 5999, "whatever", true);
  EXPECT_EQ(unknown.LogIn(true), 0x0001);
}

TEST_F(ModernClientRoomTest, CyrillicAndHtmlTravelBetweenUnicodeAndPlainClients) {
  ModernGuest pidgin(port, kPidgin, "pidgin-pw", true);
  ModernGuest vera(port, kVera, "vera-pw", true);
  ModernGuest plain(port, kPlain, "plain-pw", false);
  ASSERT_NO_FATAL_FAILURE(LogIn(pidgin, true));
  ASSERT_NO_FATAL_FAILURE(LogIn(vera, false));
  ASSERT_NO_FATAL_FAILURE(LogIn(plain, false));

  // The join in HTML is read as the command it wraps; the answer comes as
  // Unicode, since that client announced it takes it.
  ASSERT_TRUE(pidgin.Say(kRobot, kCharsetAscii, "<HTML><BODY>/join_Pidgin</BODY></HTML>"));
  const auto subject = pidgin.WaitFor(Ucs2FromCp1251("Subject: news"));
  ASSERT_TRUE(subject);
  EXPECT_EQ(subject->charset, kCharsetUcs2);
  ASSERT_TRUE(plain.Say(kRobot, kCharsetAscii, "/join_Plain"));
  const auto plainSubject = plain.WaitFor("Subject: news");
  ASSERT_TRUE(plainSubject);
  EXPECT_EQ(plainSubject->charset, kCharsetAscii);
  EXPECT_EQ(plainSubject->text, "Subject: news");
  ASSERT_TRUE(vera.Say(kRobot, kCharsetAscii, "<html><body>/join_Vera</body></html>"));
  ASSERT_TRUE(vera.WaitFor(Ucs2FromCp1251("Subject: news")));

  // A line of markup and Cyrillic in UCS-2BE: the plain client gets it as
  // Windows-1251 exactly as it got lines before, the other Unicode client
  // as UCS-2BE, escaped for its HTML.
  const std::string line = "<HTML><BODY><FONT COLOR=\"#000000\">" + kHello + " &amp; <B>" + kWorld +
                           "</B><BR>" + kBye + "</FONT></BODY></HTML>";
  ASSERT_TRUE(pidgin.Say(kRobot, kCharsetUcs2, Ucs2FromCp1251(line)));
  const std::string relayed = "Pidgin> " + kHello + " & " + kWorld + "\r\n" + kBye;
  const auto atPlain = plain.WaitFor("Pidgin> ");
  ASSERT_TRUE(atPlain);
  EXPECT_EQ(atPlain->charset, kCharsetAscii);
  EXPECT_EQ(atPlain->text, relayed);
  const auto atVera = vera.WaitFor(Ucs2FromCp1251("Pidgin&gt; "));
  ASSERT_TRUE(atVera);
  EXPECT_EQ(atVera->charset, kCharsetUcs2);
  EXPECT_EQ(atVera->text,
            Ucs2FromCp1251("Pidgin&gt; " + kHello + " &amp; " + kWorld + "\r\n" + kBye));

  // Windows-1251 from the plain client reaches the Unicode ones intact.
  ASSERT_TRUE(plain.Say(kRobot, kCharsetAscii, kGreeting));
  const auto atPidgin = pidgin.WaitFor(Ucs2FromCp1251("Plain&gt; " + kGreeting));
  ASSERT_TRUE(atPidgin);
  EXPECT_EQ(atPidgin->text, Ucs2FromCp1251("Plain&gt; " + kGreeting));

  // The help reads as written on an HTML client: "<nick>" is escaped.
  ASSERT_TRUE(pidgin.Say(kRobot, kCharsetAscii, "<HTML><BODY>/help</BODY></HTML>"));
  const auto help = pidgin.WaitFor(Ucs2FromCp1251("/join_&lt;nick&gt; - "));
  ASSERT_TRUE(help);
  EXPECT_EQ(help->charset, kCharsetUcs2);

  // No markup and no NUL byte ever reached the plain client.
  ASSERT_TRUE(plain.Say(kRobot, kCharsetAscii, "/list"));
  ASSERT_TRUE(plain.WaitFor("Vera"));
  for (const ModernGuest::Message& message : plain.Passed()) {
    EXPECT_TRUE(HasNoNul(message.text)) << message.text;
    EXPECT_EQ(message.text.find('<'), std::string::npos) << message.text;
    EXPECT_EQ(message.charset, kCharsetAscii);
  }
}

}  // namespace
}  // namespace app::testing
