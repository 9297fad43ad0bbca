/*
 * Checks reading, writing and error reporting of the four-line configuration file, then start-up
 * and saving through the engine. AsLines turns both the read lines and the form fields into one
 * comparable list, and ErrorOf captures the text of a RobotError. FileSizeLimit makes a write fail
 * part-way by lowering the process's file size limit. AsAnotherUser moves the thread's file system
 * identity to nobody, so that permission faults show even when the tests run as root. Each
 * failed-write test first proves the limit really stops writes with ExpectWritesFailPast, then
 * checks that the old file is left unchanged.
 */
#include "app/ConfigFile.h"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "ExpectedTexts.h"
#include "TempDir.h"
#include "app/RobotError.h"

namespace app::testing {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Order matches the file: UIN, password, nick, subject.
Lines AsLines(const ConfigLines& lines) {
  return {lines.uin, lines.password, lines.nick, lines.subject};
}
// Edit2 to Edit5 hold the same four lines in file order, as the start-up tests compare them.
Lines AsLines(const PropertyFields& fields) {
  return {fields.Edit2, fields.Edit3, fields.Edit4, fields.Edit5};
}

// Masking with perms::all keeps only the nine rwx bits, dropping set-uid, set-gid and sticky, so a
// result compares directly with kOwnerOnly (0600).
fs::perms Permissions(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::all;
}
constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// Returns the RobotError text; if the action throws nothing, it records a failure and returns an
// empty string. Exceptions of any other type are not caught here.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RobotError& error) {
    return error.what();
  }
  ADD_FAILURE() << "no RobotError";
  return {};
}

// Writes past `bytes` fail with EFBIG for every user, root included, which
// makes a write fail half-way without touching permissions.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored first, so going past the limit makes the write fail with EFBIG instead of
  // killing the test process. Only the soft limit is lowered; the hard limit stays, so the
  // destructor can raise it back without privilege.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Restores the old limit and the old SIGXFSZ handler, so later tests write freely.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

// Permission checks on this thread as the user "nobody": root passes every
// check by the permission bits, which would hide the faults. For other
// users setfsuid changes nothing, and the bits hold them back anyway.
class AsAnotherUser {
 public:
  // The user and group ID the tests use for nobody.
  static constexpr unsigned kNobody = 65534;
  // Members initialize in declaration order, so the group changes before the user; each call
  // returns the previous ID, which the destructor restores in reverse order.
  AsAnotherUser()
      : oldGid_(static_cast<gid_t>(setfsgid(kNobody))),
        oldUid_(static_cast<uid_t>(setfsuid(kNobody))) {}
  ~AsAnotherUser() {
    setfsuid(oldUid_);
    setfsgid(oldGid_);
  }
  AsAnotherUser(const AsAnotherUser&) = delete;
  AsAnotherUser& operator=(const AsAnotherUser&) = delete;

 private:
  gid_t oldGid_;
  uid_t oldUid_;
};

// Checks that the limit does stop a write here, so that a save that
// "succeeds" under it is the code's fault, not the test's.
void ExpectWritesFailPast(const fs::path& probe, std::size_t bytes) {
  // Writes four times the limit, so a file system that honours the limit must stop part-way.
  std::ofstream out(probe, std::ios::binary);
  out << std::string(bytes * 4, 'x');
  out.close();
  // A stream still good after closing means the whole write went through, and every later
  // expectation would be meaningless.
  ASSERT_FALSE(out.good()) << "the file size limit does not hold on this file system";
  // The probe is removed so it does not count among the folder's entries.
  fs::remove(probe);
}

TEST(ReadConfigFileTest, ReadsTheFirstFourLinesExactly) {
  struct Row {
    const char* what;
    std::string bytes;
    Lines lines;
  };
  // A 100000-byte line shows that reading has no fixed line length.
  const std::string longLine(100'000, 'x');
  const Row rows[] = {
      {"CR LF", "1\r\n2\r\n3\r\n4\r\n", {"1", "2", "3", "4"}},
      {"LF alone", "1\n2\n3\n4\n", {"1", "2", "3", "4"}},
      {"mixed, no end on the last line", "1\r\n2\n3\r\n4", {"1", "2", "3", "4"}},
      {"one line", "12345678", {"12345678", "", "", ""}},
      {"one line ended", "12345678\r\n", {"12345678", "", "", ""}},
      {"empty file", "", {"", "", "", ""}},
      {"empty lines", "\r\n\r\n\r\n\r\n", {"", "", "", ""}},
      {"lines after the fourth", "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\n", {"a", "b", "c", "d"}},
      {"blanks kept", "  1 \r\n p w \r\n\t\r\n s  \r\n", {"  1 ", " p w ", "\t", " s  "}},
      {"8-bit text",
       "1\r\n\xe0\xff\r\n\xc0\xc1\r\n" + Ru("тема"),
       {"1", "\xe0\xff", "\xc0\xc1", Ru("тема")}},
      {"a long line", "1\r\n" + longLine + "\r\nn\r\ns\r\n", {"1", longLine, "n", "s"}},
  };
  // Each row gets its own folder, so no row reads another's file.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const fs::path path = dir.path() / ConfigFileName;
    ASSERT_NO_FATAL_FAILURE(WriteBytes(path, row.bytes));
    EXPECT_EQ(AsLines(ReadConfigFile(path.string())), row.lines);
  }
}

// Every error names the file and says what is wrong in words.
TEST(ConfigFileErrorTest, NamesThePathAndTheFault) {
  TempDir dir;
  // Group and others keep execute on the temporary folder, so nobody can pass through it to reach
  // the locked folder below.
  fs::permissions(dir.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path missing = dir.path() / "missing" / ConfigFileName;
  const fs::path directory = dir.path() / "directory";
  fs::create_directory(directory);
  // A folder nobody may write, holding a file nobody may read.
  const fs::path locked = dir.path() / "locked";
  fs::create_directory(locked);
  ASSERT_NO_FATAL_FAILURE(WriteBytes(locked / ConfigFileName, "1\r\n"));
  // A file with no permission bits: nobody can read or write it.
  fs::permissions(locked / ConfigFileName, fs::perms::none);
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec;
  // The locked folder can be listed and entered but not written, so no file can be created or
  // replaced in it.
  fs::permissions(locked, readOnly);
  const std::string d = dir.path().string();

  struct Row {
    std::function<void()> action;
    std::string error;
  };
  const ConfigLines lines{"1", "", "", ""};
  const Row rows[] = {
      {[&] { ReadConfigFile((dir.path() / ConfigFileName).string()); },
       "cannot read " + d + "/Config.txt: no such file"},
      {[&] { ReadConfigFile(missing.string()); },
       "cannot read " + d + "/missing/Config.txt: no such file"},
      {[&] { ReadConfigFile(directory.string()); },
       "cannot read " + d + "/directory: is a directory"},
      {[&] { WriteConfigFile(directory.string(), lines); },
       "cannot write " + d + "/directory: is a directory"},
      {[&] { WriteConfigFile(missing.string(), lines); },
       "cannot write " + d + "/missing/Config.txt: no such folder"},
      {[&] {
         // The switch lives inside the lambda, so its destructor undoes it even when the call
         // throws.
         AsAnotherUser other;
         ReadConfigFile((locked / ConfigFileName).string());
       },
       "cannot read " + d + "/locked/Config.txt: permission denied"},
      {[&] {
         AsAnotherUser other;
         WriteConfigFile((locked / ConfigFileName).string(), lines);
       },
       "cannot write " + d + "/locked/Config.txt: permission denied"},
      {[&] {
         AsAnotherUser other;
         // Asks for a folder below the locked one, which nobody may create there.
         CreateConfigFolder((locked / "zorvel" / ConfigFileName).string());
       },
       "cannot create the folder " + d + "/locked/zorvel: permission denied"},
      {[&] { CreateConfigFolder((locked / ConfigFileName / "x" / ConfigFileName).string()); },
       "cannot create the folder " + d +
           "/locked/Config.txt/x: a part of the path is not a folder"},
  };
  // Each row must raise a RobotError with exactly the expected text.
  for (const Row& row : rows) EXPECT_EQ(ErrorOf(row.action), row.error);
  // Writable again so the checks below can read and TempDir can delete.
  fs::permissions(locked, fs::perms::owner_all);
  fs::permissions(locked / ConfigFileName, kOwnerOnly);
  // The failed writes left the locked file's bytes unchanged.
  EXPECT_EQ(ReadBytes(locked / ConfigFileName), "1\r\n");
  // A single entry: no temporary or half-written file is left in the locked folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);
  // A failed write or read created no folder on the way.
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(WriteConfigFileTest, WritesFourCRLFLinesForTheOwnerOnly) {
  TempDir dir;
  const fs::path path = dir.path() / ConfigFileName;
  // Empty lines are still written, each ended by CR LF.
  WriteConfigFile(path.string(), {"0", "", "", ""});
  EXPECT_EQ(ReadBytes(path), "0\r\n\r\n\r\n\r\n");
  EXPECT_EQ(Permissions(path), kOwnerOnly);

  // An older, longer file readable by all is replaced whole.
  ASSERT_NO_FATAL_FAILURE(WriteBytes(path, std::string(500, 'o')));
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  const std::string subject = Ru(" тема ");
  // 4294967295 is the largest 32-bit UIN; the blanks in the password and subject must survive.
  WriteConfigFile(path.string(), {"4294967295", " p w ", "AdMiN", subject});
  EXPECT_EQ(ReadBytes(path), "4294967295\r\n p w \r\nAdMiN\r\n" + subject + "\r\n");
  EXPECT_EQ(Permissions(path), kOwnerOnly);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "nothing but the file may be left beside it";
}

TEST(WriteConfigFileTest, AFailedWriteKeepsTheOldFile) {
  TempDir dir;
  const fs::path path = dir.path() / ConfigFileName;
  const std::string old = "1\r\npw\r\nBOT\r\nS\r\n";
  ASSERT_NO_FATAL_FAILURE(WriteBytes(path, old));
  {
    // The limit sits just above the old file's size, so the 4096-byte subject cannot be written in
    // full.
    FileSizeLimit limit(old.size() + 4);
    ASSERT_NO_FATAL_FAILURE(ExpectWritesFailPast(dir.path() / "probe", old.size() + 4));
    EXPECT_THROW(WriteConfigFile(path.string(), {"2", "pw", "BOT", std::string(4096, 's')}),
                 RobotError);
  }
  // The old file must come through the failed save unchanged.
  EXPECT_EQ(ReadBytes(path), old);
}

TEST(WriteConfigFileTest, APathThatCannotBeCreatedRaises) {
  TempDir dir;
  const fs::path missingDir = dir.path() / "missing" / ConfigFileName;
  // The parent folder does not exist, and a plain write must not create it.
  EXPECT_THROW(WriteConfigFile(missingDir.string(), {"1", "", "", ""}), RobotError);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));

  const fs::path directory = dir.path() / ConfigFileName;
  fs::create_directory(directory);
  // A directory at the file's path is refused and left as a directory.
  EXPECT_THROW(WriteConfigFile(directory.string(), {"1", "", "", ""}), RobotError);
  EXPECT_TRUE(fs::is_directory(directory));
}

using ConfigStartTest = EngineFixture;

TEST_F(ConfigStartTest, StartUpTakesTheFileIntoClientRoomAndFields) {
  TempDir dir;
  Robot robot(dir.path() / ConfigFileName);
  const std::string subject = Ru(" тема чата ");
  // The leading blank stays in the field, while the client gets the parsed number 4000000000.
  ASSERT_NO_FATAL_FAILURE(robot.Start(" 4000000000\r\n p w \r\nBOT\r\n" + subject + "\r\n"));
  EXPECT_EQ(AsLines(robot.fields), (Lines{" 4000000000", " p w ", "BOT", subject}));
  EXPECT_EQ(robot.client.uin, 4000000000u);
  EXPECT_EQ(robot.client.password, " p w ");
  EXPECT_EQ(robot.engine.Room.RoomSubject, subject);
  // The operator's nick is "AdMiN" whatever the nick line says.
  EXPECT_EQ(robot.engine.Room.OperatorNick, "AdMiN");

  TempDir other;
  Robot single(other.path() / ConfigFileName);
  // A one-line file leaves the password and subject empty.
  ASSERT_NO_FATAL_FAILURE(single.Start("12345678"));
  EXPECT_EQ(AsLines(single.fields), (Lines{"12345678", "", "", ""}));
  EXPECT_EQ(single.client.uin, 12345678u);
  EXPECT_EQ(single.client.password, "");
  EXPECT_EQ(single.engine.Room.RoomSubject, "");
}

// A bad file is reported and start-up goes on: the queues, the flags and
// the operator's nick are set up all the same.
TEST_F(ConfigStartTest, StartUpReportsABadFileAndGoesOn) {
  struct Row {
    const char* what;
    const char* bytes;  // nullptr: no file
    std::string error;  // after the file's path
  };
  // A first line of 100 sevens and an "x" is not a UIN; the error quotes only its first 40
  // characters followed by "...".
  const std::string longLine(100, '7');
  const std::string longFile = longLine + "x\r\n";
  const Row rows[] = {
      {"missing file", nullptr, ": no such file"},
      {"first line not a number", "12a\r\npw\r\nnick\r\nsubject\r\n",
       " line 1: '12a' is not a UIN"},
      {"first line too big", "4294967296\r\npw\r\n", " line 1: '4294967296' is not a UIN"},
      {"empty file", "", " line 1: '' is not a UIN"},
      {"a long first line, quoted in part", longFile.c_str(),
       " line 1: '" + longLine.substr(0, 40) + "...' is not a UIN"},
  };
  // Fields FormCreate must return whenever the file cannot be used.
  const Lines initial = {"0", "0", "BOT", DefaultSubjectText()};
  EXPECT_EQ(AsLines(InitialPropertyFields()), initial);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    Robot robot(dir.path() / ConfigFileName);
    if (row.bytes) {
      ASSERT_NO_FATAL_FAILURE(WriteBytes(robot.configPath, row.bytes));
    }
    // Stale queue, flag and nick values before start-up show that FormCreate resets them even when
    // the file is bad.
    auto& queues = robot.engine.Queues;
    queues.CommandQueue = {"1: /help"};
    queues.CommandBatch = {"1: /list"};
    queues.ChatQueue = {"a> b"};
    queues.ChatBatch = {"a> c"};
    queues.CommandBusy = true;
    queues.ChatBusy = true;
    robot.engine.Room.ParticipantsChanged = false;
    robot.engine.Room.BansChanged = true;
    robot.engine.Room.OperatorNick = "x";

    EXPECT_EQ(AsLines(robot.engine.FormCreate()), initial);
    const std::string path = robot.configPath.string();
    EXPECT_EQ(robot.errors, Lines{(row.bytes ? path : "cannot read " + path) + row.error});
    // The error goes only to the error list, not to the Console log.
    EXPECT_TRUE(robot.consoleLog.lines.empty());
    EXPECT_EQ(robot.client.uin, 0u);
    EXPECT_EQ(robot.client.password, "");
    EXPECT_EQ(robot.engine.Room.RoomSubject, "");
    EXPECT_EQ(robot.engine.Room.OperatorNick, "AdMiN");
    EXPECT_TRUE(queues.CommandQueue.empty());
    EXPECT_TRUE(queues.CommandBatch.empty());
    EXPECT_TRUE(queues.ChatQueue.empty());
    EXPECT_TRUE(queues.ChatBatch.empty());
    EXPECT_FALSE(queues.CommandBusy);
    EXPECT_FALSE(queues.ChatBusy);
    EXPECT_TRUE(robot.engine.Room.ParticipantsChanged);
    EXPECT_FALSE(robot.engine.Room.BansChanged);
  }
}

// Saving writes the values in force, not what the file said: the nick
// line becomes "AdMiN" until the operator takes another nick.
TEST_F(ConfigStartTest, SaveWritesTheValuesInForce) {
  TempDir dir;
  Robot robot(dir.path() / ConfigFileName);
  // The UIN line " 7" has a leading blank and the nick line is "BOT".
  ASSERT_NO_FATAL_FAILURE(robot.Start(" 7\r\npw\r\nBOT\r\nS\r\n"));
  EXPECT_EQ(robot.fields.Edit4, "BOT");
  std::string edit1 = "hi";
  // The operator's line uses the nick in force, "AdMiN", not the file's "BOT".
  robot.engine.Button1Click(edit1);
  EXPECT_EQ(robot.engine.Queues.ChatQueue, Lines{"AdMiN> hi"});

  robot.engine.saveconfig1Click();
  // The saved UIN is the parsed number without its blank, and the nick line is the operator's nick
  // in force.
  EXPECT_EQ(ReadBytes(robot.configPath), "7\r\npw\r\nAdMiN\r\nS\r\n");
  EXPECT_EQ(Permissions(robot.configPath), kOwnerOnly);
  EXPECT_EQ(robot.consoleLog.Take(), Lines{"Config saved"});

  // Button3Click sets the operator's nick, which both the next chat line and the next save use.
  robot.engine.Button3Click("BOT");
  edit1 = "again";
  robot.engine.Button1Click(edit1);
  EXPECT_EQ(robot.engine.Queues.ChatQueue.back(), "BOT> again");
  robot.engine.saveconfig1Click();
  EXPECT_EQ(ReadBytes(robot.configPath), "7\r\npw\r\nBOT\r\nS\r\n");
}

TEST_F(ConfigStartTest, SavedSettingsComeBackExactlyBlanksIncluded) {
  TempDir dir;
  const fs::path path = dir.path() / ConfigFileName;
  const std::string subject = Ru("  тема с пробелами  ");
  {
    Robot robot(path);
    ASSERT_NO_FATAL_FAILURE(robot.Start());
    // Button2Click sets the UIN and password that the save below writes.
    robot.engine.Button2Click("4000000000", " pass word ");
    robot.engine.Button3Click(" op ");
    robot.engine.Button4Click(subject);
    // After Forget, the save's own line is the only Console log line expected.
    robot.Forget();
    robot.engine.saveconfig1Click();
    EXPECT_EQ(ReadBytes(path), "4000000000\r\n pass word \r\n op \r\n" + subject + "\r\n");
    EXPECT_EQ(robot.consoleLog.lines, Lines{"Config saved"});
  }
  // A fresh robot reads the saved file, showing that all four values, blanks included, survive a
  // save and a restart.
  Robot again(path);
  ASSERT_NO_FATAL_FAILURE(again.Start(ReadBytes(path)));
  EXPECT_EQ(AsLines(again.fields), (Lines{"4000000000", " pass word ", " op ", subject}));
  EXPECT_EQ(again.client.uin, 4000000000u);
  EXPECT_EQ(again.client.password, " pass word ");
  EXPECT_EQ(again.engine.Room.RoomSubject, subject);
  EXPECT_EQ(again.engine.Room.OperatorNick, "AdMiN");
}

TEST_F(ConfigStartTest, AFailedSaveRaisesKeepsTheOldFileAndLogsNothing) {
  TempDir dir;
  Robot robot(dir.path() / ConfigFileName);
  const std::string old = "1\r\npw\r\nBOT\r\nS\r\n";
  ASSERT_NO_FATAL_FAILURE(robot.Start(old));
  // A 4096-byte subject makes the save larger than the limit set below.
  robot.engine.Button4Click(std::string(4096, 's'));
  robot.Forget();
  {
    FileSizeLimit limit(old.size() + 4);
    ASSERT_NO_FATAL_FAILURE(ExpectWritesFailPast(dir.path() / "probe", old.size() + 4));
    EXPECT_THROW(robot.engine.saveconfig1Click(), RobotError);
  }
  // The failed save left the old bytes, and no "Config saved" was logged.
  EXPECT_EQ(ReadBytes(robot.configPath), old);
  EXPECT_TRUE(robot.consoleLog.lines.empty());

  TempDir other;
  // A robot given a bare path whose folder does not exist; saving must raise and create no folder.
  Robot nowhere(other.path() / "missing" / ConfigFileName);
  nowhere.engine.FormCreate();
  nowhere.Forget();
  EXPECT_THROW(nowhere.engine.saveconfig1Click(), RobotError);
  EXPECT_TRUE(nowhere.consoleLog.lines.empty());
  EXPECT_FALSE(fs::exists(other.path() / "missing"));
}

}  // namespace
}  // namespace app::testing
