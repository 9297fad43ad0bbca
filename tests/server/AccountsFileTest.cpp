// The accounts file: "UIN:PASSWORD" lines for accounts and "UIN.KEY=VALUE"
// lines for what the server keeps about a UIN (profile and stored list),
// comments, and the bad lines named by path and line number.
#include "server/Accounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "FolderTest.h"

namespace server {
namespace {

// Every test writes one file named accounts.txt; the returned path is the one error messages must
// start with.
class AccountsFileTest : public servertest::FolderTest {
 protected:
  std::string write(const std::string& text) { return FolderTest::write("accounts.txt", text); }
};

TEST_F(AccountsFileTest, ReadsAccountsAndSkipsCommentsAndBlankLines) {
  // CRLF and LF endings, blank lines of spaces or tabs, and indented comments mixed together; the
  // last line has no newline and an empty password.
  const std::string path = write(
      "# test accounts\r\n"
      "1001:secret\r\n"
      "\n"
      "   # indented comment\n"
      "  \t\n"
      "1002:with spaces and : colon\n"
      "1003:");
  Accounts accounts;
  std::string error;
  ASSERT_TRUE(LoadAccountsFile(path, accounts, error)) << error;
  EXPECT_EQ(accounts.size(), 3u);
  // Only the first colon splits a line, so the second account's password keeps its spaces and its
  // colon.
  EXPECT_TRUE(accounts.matches(1001, "secret"));
  EXPECT_TRUE(accounts.matches(1002, "with spaces and : colon"));
  EXPECT_TRUE(accounts.matches(1003, ""));
  // The CR of a CRLF ending is dropped, not kept in the password.
  EXPECT_FALSE(accounts.matches(1001, "secret\r"));
  EXPECT_FALSE(accounts.matches(1004, ""));
}

TEST_F(AccountsFileTest, NamesTheBadLine) {
  // The third line has no colon; the error names path:3, counting comment lines.
  const std::string path = write("1001:a\n# fine\n1002 b\n1003:c\n");
  Accounts accounts;
  std::string error;
  EXPECT_FALSE(LoadAccountsFile(path, accounts, error));
  EXPECT_EQ(error,
            path + ":3: expected UIN:PASSWORD or UIN.KEY=VALUE with a UIN from 1 to 4294967295");
  // Lines before the bad one stay loaded, and nothing after it is read.
  EXPECT_TRUE(accounts.matches(1001, "a"));
  EXPECT_FALSE(accounts.contains(1003));

  // The same Accounts object is reused; a file that cannot be opened fails with its name in the
  // error.
  EXPECT_FALSE(LoadAccountsFile((dir_ / "missing.txt").string(), accounts, error));
  EXPECT_NE(error.find("missing.txt"), std::string::npos);
}

TEST_F(AccountsFileTest, ProfileLinesSetTheProfileBeforeOrAfterTheirAccount) {
  // Whether a line is an account or a key depends on what follows the UIN's digits: ':' makes an
  // account line, '.' a key line. A value is everything after the first '=', even if it holds '='
  // or is empty.
  const std::string path = write(
      "1001.nick=Ann\r\n"
      "1001:secret\n"
      "1001.first=Ann Marie\n"
      "1001.last=O'Neil = Smith\n"
      "1001.email=\n"
      "1002:pw\n"
      "1002.nick=first\n"
      "1002.nick=\xC1\xEE\xE1\n"  // Windows-1251, kept as bytes; the later line wins
      "1003.email=cid@example.org\n"
      "1004.nick=a:b\n"
      "1005:x.nick=y\n");
  Accounts accounts;
  std::string error;
  ASSERT_TRUE(LoadAccountsFile(path, accounts, error)) << error;
  EXPECT_EQ(accounts.profileOf(1001), (Profile{"Ann", "Ann Marie", "O'Neil = Smith", ""}));
  EXPECT_TRUE(accounts.matches(1001, "secret"));
  EXPECT_EQ(accounts.profileOf(1002), (Profile{"\xC1\xEE\xE1", "", "", ""}));
  // Without an account the profile waits for one.
  EXPECT_EQ(accounts.profileOf(1003), std::nullopt);
  EXPECT_FALSE(accounts.contains(1004));
  accounts.add(1003, "later");
  EXPECT_EQ(accounts.profileOf(1003), (Profile{"", "", "", "cid@example.org"}));
  // An account line whose password looks like a key stays an account line.
  EXPECT_TRUE(accounts.matches(1005, "x.nick=y"));
  // An account with no profile lines has an empty Profile, not nullopt.
  EXPECT_EQ(accounts.profileOf(1005), Profile{});
  // Four accounts: 1001, 1002, 1003 added above, and 1005; 1004 has only a profile line.
  EXPECT_EQ(accounts.size(), 4u);
}

TEST_F(AccountsFileTest, BadProfileLinesAreNamed) {
  const std::string notALine =
      "expected UIN:PASSWORD or UIN.KEY=VALUE with a UIN from 1 to 4294967295";
  // Key names are matched exactly: case, leading blanks and the empty name all fail with the known
  // keys listed.
  const std::string unknownKey = " (known: nick, first, last, email, group, contact, awaiting)";
  struct Row {
    const char* line;
    std::string error;
  };
  // A bad key is named only once the UIN and dot are well formed; a zero or too-large UIN, a blank
  // before the dot or no dot at all gets the general message.
  const Row rows[] = {
      {"1001.nick", "expected UIN.KEY=VALUE"},
      {"1001.phone=555", "unknown key \"phone\"" + unknownKey},
      {"1001.Nick=Ann", "unknown key \"Nick\"" + unknownKey},
      {"1001. nick=Ann", "unknown key \" nick\"" + unknownKey},
      {"1001.=Ann", "unknown key \"\"" + unknownKey},
      {"0.nick=Ann", notALine},
      {"4294967296.nick=Ann", notALine},
      {".nick=Ann", notALine},
      {"1001 .nick=Ann", notALine},
      {"nick.1001=Ann", notALine},
      {"1001", notALine},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const std::string path = write(std::string("1002:pw\n") + row.line + "\n1003:pw\n");
    Accounts accounts;
    std::string error;
    EXPECT_FALSE(LoadAccountsFile(path, accounts, error));
    EXPECT_EQ(error, path + ":2: " + row.error);
    EXPECT_TRUE(accounts.contains(1002));
    EXPECT_FALSE(accounts.contains(1003));
  }
}

TEST_F(AccountsFileTest, StoredListLinesAddInFileOrderBeforeOrAfterTheirAccount) {
  // Stored-list lines may come before their account and are kept in file order; "awaiting" sets a
  // contact's last field to true, and the nick keeps every colon after the second.
  const std::string path = write(
      "1001.contact=1003:2:Cid\r\n"
      "1001.group=2:Work\n"
      "1001:secret\n"
      "1001.awaiting=1002:1:\n"
      "1002.group=1:Other's\n"
      "1001.group=1:\xD0\x94\xD1\x80\xD1\x83\xD0\xB7\xD1\x8C\xD1\x8F\n"  // UTF-8, as given
      "1001.nick=Ann\n"
      "1001.contact=1002:0:Bob:the:builder\n");
  Accounts accounts;
  std::string error;
  ASSERT_TRUE(LoadAccountsFile(path, accounts, error)) << error;
  EXPECT_EQ(
      accounts.storedListOf(1001),
      (StoredList{
          {{2, "Work"}, {1, "\xD0\x94\xD1\x80\xD1\x83\xD0\xB7\xD1\x8C\xD1\x8F"}},
          {{1003, 2, "Cid", false}, {1002, 1, "", true}, {1002, 0, "Bob:the:builder", false}}}));
  EXPECT_EQ(accounts.profileOf(1001), (Profile{"Ann", "", "", ""}));
  // 1002's group line comes before its account and still counts; 1003, named only inside 1001's
  // list, has an empty list.
  EXPECT_EQ(accounts.storedListOf(1002), (StoredList{{{1, "Other's"}}, {}}));
  EXPECT_EQ(accounts.storedListOf(1003), StoredList{});
}

// One line after an account line: what it adds to the stored list, or why
// it stops the file.
TEST_F(AccountsFileTest, StoredListLinesGoodAndBad) {
  const std::string notAUin = "\" is not a UIN from 1 to 4294967295";
  struct Row {
    std::string lines;  // the last one is the line checked
    std::optional<StoredList> added;
    std::string error;
  };
  // The rows show the ranges: a group id is 1 to 65535, a contact's group id 0 to 65535, leading
  // zeros are read ("00007" is 7), trailing blanks stay in names, a user may list itself, and a
  // group id twice stops the file.
  const Row rows[] = {
      {"1001.group=1:Friends", StoredList{{{1, "Friends"}}, {}}, ""},
      {"1001.group=65535:", StoredList{{{65535, ""}}, {}}, ""},
      {"1001.group=00007:a:b=c ", StoredList{{{7, "a:b=c "}}, {}}, ""},
      {"1001.group=2:x\n1001.group=3:x", StoredList{{{2, "x"}, {3, "x"}}, {}}, ""},
      {"1001.contact=1003:0:", StoredList{{}, {{1003, 0, "", false}}}, ""},
      {"1001.contact=4294967295:65535: Nick ",
       StoredList{{}, {{4294967295, 65535, " Nick ", false}}}, ""},
      {"1001.awaiting=1003:1:Carol", StoredList{{}, {{1003, 1, "Carol", true}}}, ""},
      {"1001.contact=1001:1:me", StoredList{{}, {{1001, 1, "me", false}}}, ""},
      {"1001.group=Friends", std::nullopt, "expected group=ID:NAME"},
      {"1001.group=", std::nullopt, "expected group=ID:NAME"},
      {"1001.group=0:Root", std::nullopt, "group id \"0\" is not a number from 1 to 65535"},
      {"1001.group=65536:x", std::nullopt, "group id \"65536\" is not a number from 1 to 65535"},
      {"1001.group=:x", std::nullopt, "group id \"\" is not a number from 1 to 65535"},
      {"1001.group= 1:x", std::nullopt, "group id \" 1\" is not a number from 1 to 65535"},
      {"1001.group=-1:x", std::nullopt, "group id \"-1\" is not a number from 1 to 65535"},
      {"1001.group=1:Friends\n1001.group=1:Other", std::nullopt, "group 1 is declared twice"},
      {"1001.contact=1003", std::nullopt, "expected contact=UIN:GROUPID:NICK"},
      {"1001.contact=1003:1", std::nullopt, "expected contact=UIN:GROUPID:NICK"},
      {"1001.awaiting=1003:1", std::nullopt, "expected awaiting=UIN:GROUPID:NICK"},
      {"1001.contact=0:1:x", std::nullopt, "\"0" + notAUin},
      {"1001.contact=4294967296:1:x", std::nullopt, "\"4294967296" + notAUin},
      {"1001.contact=:1:x", std::nullopt, "\"" + notAUin},
      {"1001.awaiting=Bob:1:x", std::nullopt, "\"Bob" + notAUin},
      {"1001.contact=1003:65536:x", std::nullopt,
       "group id \"65536\" is not a number from 0 to 65535"},
      {"1001.awaiting=1003::x", std::nullopt, "group id \"\" is not a number from 0 to 65535"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lines);
    const std::string path = write("1001:pw\n" + row.lines + "\n1002:pw\n");
    Accounts accounts;
    std::string error;
    const bool loaded = LoadAccountsFile(path, accounts, error);
    if (row.added) {
      ASSERT_TRUE(loaded) << error;
      EXPECT_EQ(accounts.storedListOf(1001), *row.added);
      EXPECT_TRUE(accounts.contains(1002));
      continue;
    }
    EXPECT_FALSE(loaded);
    const auto lineNumber = 1 + std::count(row.lines.begin(), row.lines.end(), '\n') + 1;
    EXPECT_EQ(error, path + ":" + std::to_string(lineNumber) + ": " + row.error);
    // A failing line stops the file, so the account after it is never read.
    EXPECT_FALSE(accounts.contains(1002));
  }
}

}  // namespace
}  // namespace server
