// The accounts file: "UIN:PASSWORD" lines for accounts and "UIN.KEY=VALUE"
// lines for what the server keeps about a UIN, comments, and the bad lines
// named by path and line number.
#include "server/Accounts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "FolderTest.h"

namespace server {
namespace {

class AccountsFileTest : public servertest::FolderTest {
 protected:
  std::string write(const std::string& text) { return FolderTest::write("accounts.txt", text); }
};

TEST_F(AccountsFileTest, ReadsAccountsAndSkipsCommentsAndBlankLines) {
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
  EXPECT_TRUE(accounts.matches(1001, "secret"));
  EXPECT_TRUE(accounts.matches(1002, "with spaces and : colon"));
  EXPECT_TRUE(accounts.matches(1003, ""));
  EXPECT_FALSE(accounts.matches(1001, "secret\r"));
  EXPECT_FALSE(accounts.matches(1004, ""));
}

TEST_F(AccountsFileTest, NamesTheBadLine) {
  const std::string path = write("1001:a\n# fine\n1002 b\n1003:c\n");
  Accounts accounts;
  std::string error;
  EXPECT_FALSE(LoadAccountsFile(path, accounts, error));
  EXPECT_EQ(error,
            path + ":3: expected UIN:PASSWORD or UIN.KEY=VALUE with a UIN from 1 to 4294967295");
  EXPECT_TRUE(accounts.matches(1001, "a"));
  EXPECT_FALSE(accounts.contains(1003));

  EXPECT_FALSE(LoadAccountsFile((dir_ / "missing.txt").string(), accounts, error));
  EXPECT_NE(error.find("missing.txt"), std::string::npos);
}

TEST_F(AccountsFileTest, ProfileLinesSetTheProfileBeforeOrAfterTheirAccount) {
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
  EXPECT_EQ(accounts.profileOf(1005), Profile{});
  EXPECT_EQ(accounts.size(), 4u);
}

TEST_F(AccountsFileTest, BadProfileLinesAreNamed) {
  const std::string notALine =
      "expected UIN:PASSWORD or UIN.KEY=VALUE with a UIN from 1 to 4294967295";
  const std::string unknownKey = " (known: nick, first, last, email)";
  struct Row {
    const char* line;
    std::string error;
  };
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

}  // namespace
}  // namespace server
