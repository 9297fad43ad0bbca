// Where kept messages live: a data file that a restarted server reads
// again, made for its owner's eyes only and never mistaken for another
// file; and how much of a user's box one sender may fill.
#include "server/LocalServer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "FolderTest.h"
#include "IcqEnvelope.h"
#include "LogLines.h"
#include "OfflineFixture.h"
#include "ServerFixture.h"
#include "TestClient.h"

namespace servertest {
namespace {

// mkdtemp replaces the XXXXXX in place, so name ends up holding the folder it created. If it
// fails, the test is marked failed but the unchanged template is still returned.
std::filesystem::path MakeFolder() {
  std::string name = (std::filesystem::temp_directory_path() / "zorvel-server-XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "cannot create " << name;
  return name;
}

// Only the data path is set; every other option keeps its default.
server::ServerOptions KeptIn(const std::filesystem::path& file) {
  server::ServerOptions options;
  options.dataPath = file.string();
  return options;
}

// A server whose messages are kept in a data file of a fresh folder, and
// that can be restarted on the same file.
class KeptOnDiskTest : public OfflineMessagesTest {
 protected:
  // The folder is made once and handed to the private constructor, so the options' data path and
  // dir_ name the same place.
  KeptOnDiskTest() : KeptOnDiskTest(MakeFolder()) {}
  // The restarted server and the first server are stopped before the folder goes, and a failed
  // removal is ignored so it cannot fail a test that already passed.
  ~KeptOnDiskTest() override {
    restarted_.reset();
    server_.stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Stops the running server and starts another on the same options and
  // file, with the same accounts; the fixture's clients reach it from now
  // on.
  server::LocalServer& restart() {
    // The first server must stop before another opens the file: while it runs, a second server on
    // the same file fails to start. The reset also stops any server an earlier restart made, and
    // port_ is overwritten so new logins reach the new server.
    server_.stop();
    restarted_.reset();
    restarted_ = std::make_unique<server::LocalServer>(options_);
    port_ = restarted_->start();
    EXPECT_NE(port_, 0) << restarted_->error();
    // The three accounts are added again with the same passwords so kAnn, kBob and kCid can log in
    // to the new server.
    for (const std::uint32_t uin : {kAnn, kBob, kCid}) restarted_->addAccount(uin, PasswordOf(uin));
    return *restarted_;
  }

  const std::filesystem::path dir_;
  const std::filesystem::path file_;

 private:
  // file_ is the same dir / "offline.db" that KeptIn gives the server.
  explicit KeptOnDiskTest(std::filesystem::path dir)
      : OfflineMessagesTest(KeptIn(dir / "offline.db")), dir_(dir), file_(dir / "offline.db") {}

  std::unique_ptr<server::LocalServer> restarted_;
};

// Compared pair by pair in order, so the same messages in a different order count as different.
bool SameMessages(const std::vector<server::OfflineMessage>& a,
                  const std::vector<server::OfflineMessage>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].sender != b[i].sender || a[i].sentAt != b[i].sentAt || a[i].cookie != b[i].cookie ||
        a[i].channel != b[i].channel || a[i].messageTlvs != b[i].messageTlvs) {
      return false;
    }
  }
  return true;
}

// Keeps three messages, restarts and delivers Bob's two, deletes them, then restarts again to show
// that the delete lasted and Cid's message did not change.
TEST_F(KeptOnDiskTest, ARestartedServerDeliversWhatItKeptAndForgetsWhatWasDeleted) {
  // Quotes, semicolons and bytes no text holds: bound as they are, they
  // cannot change what the server asks its database.
  const std::string hostile = "x'); DELETE FROM offline_messages; --\"\\%_";
  {
    auto ann = goOnline(kAnn, {});
    ASSERT_TRUE(ann);
    keep(*ann, 1, kBob, TextTlv(0, "before the restart"));
    keep(*ann, 4, kBob, OldStyleTlv(0x01, 0x00, hostile + "\x01\xFF"));
    // The length argument keeps all four bytes, zeros included, which a plain C string would cut
    // at the first zero.
    keep(*ann, 1, kCid, TextTlv(0, std::string("\0\0'\0", 4)));
  }
  // Taken before the restart, these snapshots are what the restarted servers must give back.
  const std::vector<server::OfflineMessage> forBob = server_.offlineMessages(kBob);
  const std::vector<server::OfflineMessage> forCid = server_.offlineMessages(kCid);
  ASSERT_EQ(forBob.size(), 2u);

  // The data file and its write-ahead log.
  std::size_t files = 0;
  // Every file in the folder must be 0600, including the write-ahead log. Only one file is
  // required, since the log may not be present.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    struct stat file {};
    ASSERT_EQ(::stat(entry.path().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u) << entry.path() << " is readable by others";
    ++files;
  }
  EXPECT_GE(files, 1u);

  server::LocalServer& second = restart();
  EXPECT_TRUE(SameMessages(second.offlineMessages(kBob), forBob));
  EXPECT_TRUE(SameMessages(second.offlineMessages(kCid), forCid));

  const std::optional<Redirect> redirect = login(kBob);
  ASSERT_TRUE(redirect);
  auto bob = handshake(redirect->cookie);
  ASSERT_TRUE(bob);
  // Request 0x003C hands out the kept messages. Indexes 0 and 1 refer to the first two keep calls,
  // which were Bob's. Index 2 is Cid's message and is not delivered here.
  request(*bob, kBob, 0x003C, 1);
  expectMessage(*bob, kBob, 1, 0, 0, 1, "before the restart");
  expectMessage(*bob, kBob, 1, 0, 1, 1, hostile + "\x01\xFF");
  // A reply of type 0x0042 closes the list after the last message.
  const std::optional<IcqReply> end = ReadIcqReply(bob->readFlap());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->type, 0x0042);
  // Request 0x003E deletes them. The log line is awaited so the delete has finished before the
  // next restart reads the file.
  request(*bob, kBob, 0x003E, 2);
  ASSERT_TRUE(log_->waitFor("1002 offline messages: 2 deleted"));

  server::LocalServer& third = restart();
  EXPECT_TRUE(third.offlineMessages(kBob).empty()) << "the delete was not kept";
  EXPECT_TRUE(SameMessages(third.offlineMessages(kCid), forCid));
}

// While server_ runs, a second server on the same options gets port 0 and names the file in its
// error.
TEST_F(KeptOnDiskTest, ASecondServerCannotOpenTheFileWhileTheFirstRuns) {
  server::LocalServer second(options_);
  EXPECT_EQ(second.start(), 0);
  EXPECT_NE(second.error().find(file_.string()), std::string::npos) << second.error();

  // The first still keeps messages.
  auto ann = goOnline(kAnn, {});
  ASSERT_TRUE(ann);
  keep(*ann, 1, kBob, TextTlv(0, "still here"));
  EXPECT_EQ(server_.offlineMessages(kBob).size(), 1u);
}

class DataFileTest : public FolderTest {};

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// For either file, start returns 0, the error names the path, and the bytes are left unchanged.
TEST_F(DataFileTest, AFileThatIsNoDataFileIsRefusedAndLeftAlone) {
  // The accounts file named by mistake, and another program's database.
  const std::string accounts = write("accounts.txt", "1001:secret1\n1002:secret2\n");
  const std::string notes = (dir_ / "notes.db").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(notes.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  for (const std::string& path : {accounts, notes}) {
    SCOPED_TRACE(path);
    const std::string before = Contents(path);
    server::LocalServer server(KeptIn(path));
    EXPECT_EQ(server.start(), 0);
    EXPECT_NE(server.error().find(path), std::string::npos) << server.error();
    EXPECT_TRUE(Contents(path) == before) << "the file was changed";
  }
}

// The first server creates the file. After chmod 0644 the second server still starts, but it logs
// the mode and the chmod advice.
TEST_F(DataFileTest, AnExistingFileThatOthersMayReadIsNamedInTheLog) {
  const std::filesystem::path path = dir_ / "offline.db";
  {
    server::LocalServer first(KeptIn(path));
    ASSERT_NE(first.start(), 0) << first.error();
  }
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  LogLines log;
  server::ServerOptions options = KeptIn(path);
  options.log = [&log](const std::string& line) { log.add(line); };
  server::LocalServer second(options);
  ASSERT_NE(second.start(), 0) << second.error();
  EXPECT_TRUE(log.waitFor(path.string() + ": others may read the data file (mode 0644); chmod 600 it"));
}

// A data path whose parent folder does not exist makes start return 0, with the folder's name in
// the error.
TEST_F(DataFileTest, AFolderThatDoesNotExistIsRefused) {
  server::LocalServer server(KeptIn(dir_ / "missing" / "offline.db"));
  EXPECT_EQ(server.start(), 0);
  EXPECT_NE(server.error().find("missing"), std::string::npos) << server.error();
}

// A box of 5 with a share of 2 per sender.
class OfflineShareTest : public OfflineMessagesTest {
 protected:
  static server::ServerOptions SmallBox() {
    server::ServerOptions options;
    // A box of 5 and a share of 2, as the class comment states.
    options.offlineLimits = {5, 2};
    return options;
  }
  OfflineShareTest() : OfflineMessagesTest(SmallBox()) {}
};

// Traced row by row: Ann's first two are kept and her third is refused because her share is full.
// Bob's two bring the box to 4, and Cid's first fills it to 5. Cid's second and Dan's first are
// then refused because the box is full. Both kinds of refusal carry code 0x0017.
TEST_F(OfflineShareTest, EachSenderFillsOnlyItsShareOfTheBox) {
  constexpr std::uint32_t kDan = 1004;
  server_.addAccount(kGolden, PasswordOf(kGolden));
  server_.addAccount(kDan, PasswordOf(kDan));
  std::map<std::uint32_t, std::unique_ptr<TestClient>> senders;
  for (const std::uint32_t uin : {kAnn, kBob, kCid, kDan}) {
    senders[uin] = goOnline(uin, {});
    ASSERT_TRUE(senders[uin]);
  }
  struct Row {
    std::uint32_t sender;
    std::optional<std::uint16_t> refusal;
  };
  const Row rows[] = {
      {kAnn, std::nullopt}, {kAnn, std::nullopt}, {kAnn, 0x0017},  // Ann's share is full
      {kBob, std::nullopt}, {kBob, std::nullopt},                  // 4 of 5
      {kCid, std::nullopt},                                        // the box is full
      {kCid, 0x0017},       {kDan, 0x0017},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(offer(*senders[rows[i].sender], 1, kGolden, TextTlv(0, "m" + std::to_string(i))),
              rows[i].refusal);
  }
  EXPECT_EQ(server_.offlineMessages(kGolden).size(), 5u);
  // The log comes after the answers: waited for, then counted.
  const std::string shareFull =
      "message 1001 -> 12345678 refused: the sender's share of the offline box is full";
  const std::string boxFull = "refused: too many offline messages";
  // Waiting for the counts comes first, since the log lines can arrive after the answers. The
  // exact counts then rule out extra refusals.
  ASSERT_TRUE(log_->waitForCount(shareFull, 1) && log_->waitForCount(boxFull, 2));
  EXPECT_EQ(log_->count(shareFull), 1u);
  EXPECT_EQ(log_->count(boxFull), 2u);

  // Once the recipient has read them, Ann may send again.
  const std::optional<Redirect> redirect = login(kGolden);
  ASSERT_TRUE(redirect);
  auto golden = handshake(redirect->cookie);
  ASSERT_TRUE(golden);
  request(*golden, kGolden, 0x003C, 1);
  // Six FLAPs are read: the five messages and the closing reply.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(golden->readFlap());
  request(*golden, kGolden, 0x003E, 2);
  ASSERT_TRUE(log_->waitFor("12345678 offline messages: 5 deleted"));
  // After the five are deleted, Ann's share is empty again, so her offer is kept.
  EXPECT_EQ(offer(*senders[kAnn], 1, kGolden, TextTlv(0, "again")), std::nullopt);
}

using OfflineDefaultShareTest = OfflineMessagesTest;

TEST_F(OfflineDefaultShareTest, OneSenderFillsAtMostATenthOfTheBox) {
  auto ann = goOnline(kAnn, {});
  auto bob = goOnline(kBob, {});
  ASSERT_TRUE(ann && bob);
  // Under default limits Ann's first hundred messages to Cid are kept and the next one is refused
  // with 0x0017. Bob, a different sender, is still accepted, which leaves 101 kept.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(offer(*ann, 1, kCid, TextTlv(0, std::to_string(i))), std::nullopt) << i;
  }
  EXPECT_EQ(offer(*ann, 1, kCid, TextTlv(0, "one more")), 0x0017);
  EXPECT_EQ(offer(*bob, 1, kCid, TextTlv(0, "another sender")), std::nullopt);
  EXPECT_EQ(server_.offlineMessages(kCid).size(), 101u);
}

}  // namespace
}  // namespace servertest
