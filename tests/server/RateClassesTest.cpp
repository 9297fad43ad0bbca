/*
 * Tests how rate limits are read into a RateClassTable: the presets "original", "original/N" and
 * "off", a class file, and LoadRateLimits, which takes either one. Preset levels are compared
 * through Levels with the members removed, and the members are checked on their own. Each failing
 * case checks the error text and that the table passed in is left as it was. File errors name the
 * file and the line, and the whole table must fit in one SNAC(1,7) announcement.
 */
#include "server/RateClasses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FolderTest.h"

namespace server {
namespace {

// (id, window, clear, alert, limit, disconnect, max) without members.
std::vector<RateClass> Levels(const RateClassTable& table) {
  // Copies the classes, so the table itself keeps its members. Clearing the copy's members leaves
  // only the id, the window and the levels to compare.
  std::vector<RateClass> levels = table.classes;
  for (RateClass& c : levels) c.members.clear();
  return levels;
}

TEST(RateClassesTest, PresetsAndTheirScaledForms) {
  struct Row {
    const char* text;
    std::vector<RateClass> levels;
  };
  const std::vector<RateClass> original = {
      {1, 80, 2500, 2000, 1500, 800, 6000, {}},  {2, 80, 3000, 2000, 1500, 1000, 6000, {}},
      {3, 20, 5100, 5000, 4000, 3000, 6000, {}}, {4, 20, 5500, 5300, 4200, 3000, 8000, {}},
      {5, 10, 5500, 5300, 4200, 3000, 8000, {}},
  };
  // "original/N" divides every level by N and drops the remainder, so 2500/50 gives 50 and 800/50
  // gives 16. With 7000, a max of 6000 drops to 0 and a max of 8000 to 1.
  const Row rows[] = {
      {"original", original},
      {"original/1", original},
      // Levels divided with the remainder dropped; windows unchanged.
      {"original/50",
       {{1, 80, 50, 40, 30, 16, 120, {}},
        {2, 80, 60, 40, 30, 20, 120, {}},
        {3, 20, 102, 100, 80, 60, 120, {}},
        {4, 20, 110, 106, 84, 60, 160, {}},
        {5, 10, 110, 106, 84, 60, 160, {}}}},
      {"original/7000",
       {{1, 80, 0, 0, 0, 0, 0, {}},
        {2, 80, 0, 0, 0, 0, 0, {}},
        {3, 20, 0, 0, 0, 0, 0, {}},
        {4, 20, 0, 0, 0, 0, 1, {}},
        {5, 10, 0, 0, 0, 0, 1, {}}}},
      {"off", {{1, 80, 0, 0, 0, 0, 6000, {}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_TRUE(IsRatePreset(row.text));
    RateClassTable table;
    std::string error;
    ASSERT_TRUE(ParseRatePreset(row.text, table, error)) << error;
    EXPECT_EQ(Levels(table), row.levels);
    // Only "off" leaves the table unenforced. Its single class keeps max 6000 and has every other
    // level at 0.
    EXPECT_EQ(table.enforced, std::string(row.text) != "off");
  }
}

TEST(RateClassesTest, OnlyTheMessageIsInClassThreeOfTheOriginal) {
  const RateClassTable original = OriginalRateClasses(50);
  // Classes keep their declared order, so index 2 holds class id 3.
  ASSERT_EQ(original.classes.size(), 5u);
  EXPECT_EQ(original.classes[2].members, (std::vector<SnacId>{{0x0004, 0x0006}}));
  EXPECT_EQ(original.classes[0].members.size(), 20u);
  EXPECT_EQ(original.classes[0].members.back(), (SnacId{0x0015, 0x0002}));
  for (const std::size_t empty : {1, 3, 4}) EXPECT_TRUE(original.classes[empty].members.empty());
  // "off" lists the same SNACs in its one class.
  std::vector<SnacId> all = original.classes[0].members;
  // Position 14 is where SNAC(4,6) falls when the members are ordered by family and then subtype:
  // (1,2) … (4,2), (4,4), (4,6). That gives 21 members.
  all.insert(all.begin() + 14, SnacId{0x0004, 0x0006});
  EXPECT_EQ(NoRateLimits().classes[0].members, all);
}

TEST(RateClassesTest, BadPresetsAreRefused) {
  struct Row {
    const char* text;
    bool preset;  // named like one, so never taken for a file
  };
  // Each "original/" text counts as a preset even when its divisor is bad, so it never falls back
  // to being read as a file path. The match is exact and case-sensitive, so "Original" and "offf"
  // are not presets.
  const Row rows[] = {
      {"original/0", true},  {"original/", true},     {"original/-2", true},
      {"original/2x", true}, {"original/0x10", true}, {"original/4294967296", true},
      {"Original", false},   {"offf", false},         {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(IsRatePreset(row.text), row.preset);
    // Starting from a filled table lets the check below catch any partial write on a failed parse.
    RateClassTable table = OriginalRateClasses();
    std::string error;
    EXPECT_FALSE(ParseRatePreset(row.text, table, error));
    EXPECT_NE(error.find(row.text), std::string::npos) << error;
    EXPECT_EQ(table, OriginalRateClasses()) << "changed on failure";
  }
}

// Covers whole-line comments, indented comments, blank lines, CRLF or LF endings, tabs and extra
// spaces, decimal and 0x/0X hex numbers, and a last line with no newline.
TEST(RateClassesTest, FileDeclaresClassesInOrderWithTheirSnacs) {
  const std::string text =
      "# two classes\r\n"
      "class 0x10 4 80 60 40 20 100\r\n"
      "\n"
      "   # indented comment\n"
      "snac 16 0x0004 0x0006\n"
      "\tclass  2\t80  2500 2000 1500 800 6000   \n"
      "snac 2 1 0x1E\n"
      "snac 0x10 0X0004 0x000b\n"
      "class 3 1 0 0 0 0 0";
  RateClassTable table;
  std::string error;
  ASSERT_TRUE(ParseRateClasses(text, "rates.txt", table, error)) << error;
  // The two "snac 16"/"snac 0x10" lines both join class 16, even with class 2 declared between
  // them. Classes are not sorted by id.
  const RateClassTable expected{{
                                    {16, 4, 80, 60, 40, 20, 100, {{4, 6}, {4, 0x0B}}},
                                    {2, 80, 2500, 2000, 1500, 800, 6000, {{1, 0x1E}}},
                                    {3, 1, 0, 0, 0, 0, 0, {}},
                                },
                                true};
  EXPECT_EQ(table, expected);
}

TEST(RateClassesTest, BadFileLinesAreNamed) {
  struct Row {
    std::string text;
    std::string error;
  };
  const std::string good = "class 1 80 5 4 3 2 6\n";
  // Line numbers count from 1 and include comment and blank lines. Ids must fit 16 bits and levels
  // 32 bits. SNAC duplicates are compared by value, so 0x4 equals 4. A trailing "#" is not a
  // comment. Errors about the whole file carry no line number.
  const Row rows[] = {
      {good + "klass 2 80 5 4 3 2 6\n",
       "f.txt:2: unknown declaration \"klass\"; expected class or snac"},
      {"# first\n\nclass 1 80 5 4 3 2\n",
       "f.txt:3: expected \"class ID WINDOW CLEAR ALERT LIMIT DISCONNECT MAX\""},
      {"class 1 80 5 4 3 2 6 7\n",
       "f.txt:1: expected \"class ID WINDOW CLEAR ALERT LIMIT DISCONNECT MAX\""},
      {good + "snac 1 4\n", "f.txt:2: expected \"snac ID FAMILY SUBTYPE\""},
      {"class 65536 80 5 4 3 2 6\n", "f.txt:1: \"65536\" is not a number from 0 to 65535"},
      {"class 1 80 5 4 3 2 4294967296\n",
       "f.txt:1: \"4294967296\" is not a number from 0 to 4294967295"},
      {"class 1 80 5 4 3 -2 6\n", "f.txt:1: \"-2\" is not a number from 0 to 4294967295"},
      {"class 1 80 5 4 3 0x 6\n", "f.txt:1: \"0x\" is not a number from 0 to 4294967295"},
      {"class 1 80 5 4 3 2 0x6G\n", "f.txt:1: \"0x6G\" is not a number from 0 to 4294967295"},
      {"class 1 0 5 4 3 2 6\n", "f.txt:1: the window must be at least 1"},
      {"class 1 80 5 4 3 2 4\n",
       "f.txt:1: the levels must be ordered DISCONNECT <= LIMIT <= ALERT <= CLEAR <= MAX"},
      {"class 1 80 5 3 4 2 6\n",
       "f.txt:1: the levels must be ordered DISCONNECT <= LIMIT <= ALERT <= CLEAR <= MAX"},
      {"class 1 80 5 4 3 4 6\n",
       "f.txt:1: the levels must be ordered DISCONNECT <= LIMIT <= ALERT <= CLEAR <= MAX"},
      {good + "class 1 20 5 4 3 2 6\n", "f.txt:2: class 1 is declared twice"},
      {"snac 1 4 6\n" + good, "f.txt:1: class 1 is not declared above"},
      {good + "snac 2 4 6\n", "f.txt:2: class 2 is not declared above"},
      {good + "snac 1 4 6\r\nsnac 1 0x4 0x6\n", "f.txt:3: SNAC(4,6) is already in class 1"},
      {"", "f.txt: declares no class"},
      {"# nothing but comments\n\n", "f.txt: declares no class"},
      {"snac 1 4 6 # not a comment\n", "f.txt:1: expected \"snac ID FAMILY SUBTYPE\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Any table would do here; comparing against NoRateLimits afterwards shows that a failure
    // writes nothing.
    RateClassTable table = NoRateLimits();
    std::string error;
    EXPECT_FALSE(ParseRateClasses(row.text, "f.txt", table, error));
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(table, NoRateLimits()) << "changed on failure";
  }
}

TEST(RateClassesTest, ClassesMustFitOneAnnouncement) {
  // Header 10 + count 2 + record 35 + id and count 4 = 51 bytes, then 4 a
  // member: 2035 members fill 8191 bytes, 2036 would need 8195.
  const auto classWith = [](int members) {
    // One class with `members` distinct subtypes of family 7, each a separate member.
    std::string text = "class 1 80 5 4 3 2 6\n";
    for (int i = 0; i < members; ++i) text += "snac 1 7 " + std::to_string(i) + "\n";
    return text;
  };
  RateClassTable table;
  std::string error;
  EXPECT_TRUE(ParseRateClasses(classWith(2035), "big.txt", table, error)) << error;
  // The 2036-member table reports the size error against the file as a whole, with no line number.
  EXPECT_FALSE(ParseRateClasses(classWith(2036), "big.txt", table, error));
  EXPECT_EQ(error,
            "big.txt: the classes and their SNACs do not fit in one SNAC(1,7) of 8192 bytes");
}

using RateFileTest = servertest::FolderTest;

TEST_F(RateFileTest, RateLimitsNameAPresetOrAFile) {
  // The path is not a preset name, so it is read as a class file.
  const std::string path = write("rates.txt", "class 9 2 3 2 1 0 4\nsnac 9 4 6\n");
  RateClassTable table;
  std::string error;
  ASSERT_TRUE(LoadRateLimits(path, table, error)) << error;
  EXPECT_EQ(table, (RateClassTable{{{9, 2, 3, 2, 1, 0, 4, {{4, 6}}}}, true}));

  ASSERT_TRUE(LoadRateLimits("original/50", table, error)) << error;
  EXPECT_EQ(table, OriginalRateClasses(50));

  // Each load reads the file again, so rewriting it changes the next result. File errors are
  // prefixed with the path given.
  write("rates.txt", "class 9 2 3 2 1 0 4\nsnac 8 4 6\n");
  EXPECT_FALSE(LoadRateLimits(path, table, error));
  EXPECT_EQ(error, path + ":2: class 8 is not declared above");

  // The path sits inside the fixture's folder but the file is never written.
  const std::string missing = (dir_ / "missing.txt").string();
  EXPECT_FALSE(LoadRateLimits(missing, table, error));
  EXPECT_EQ(error, missing + ": cannot open the file");
  // A text that starts like a preset is never read as a file.
  EXPECT_FALSE(LoadRateLimits("original/x", table, error));
  EXPECT_NE(error.find("original/x"), std::string::npos);
}

}  // namespace
}  // namespace server
