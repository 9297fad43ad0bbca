/*
 * Table-driven checks of the chat room engine through the fixture's Robot, each row in a fresh
 * temporary folder with a newly started robot. A row joins its room in the given order, adds its
 * bans, queues every line with Say and runs a single tick. It then compares every message sent, in
 * send order, and the participant table that is left. Command rows run CommandTick. Relay rows
 * queue participant lines before operator lines and run ChatTick. Expected replies are built with
 * the ExpectedTexts helpers, so every comparison is of exact bytes.
 */
#include "app/ChatRoom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "ExpectedTexts.h"

namespace app::testing {
namespace {

using ChatRoomCommandTest = EngineFixture;

// The three rooms share their first entries, so Rows(kTwo) is exactly what is left of kThree once
// "300" exits.
const std::vector<UinText> kTwo = {{"100", "a"}, {"200", "b"}};
const std::vector<UinText> kThree = {{"100", "a"}, {"200", "b"}, {"300", "c"}};
const std::vector<UinText> kFive = {
    {"100", "a"}, {"200", "b"}, {"300", "c"}, {"400", "d"}, {"500", "e"}};

// Gives 1001 through 1030 inclusive, thirty numbers in slot order; the 30th-join case expects the
// join announcement to reach each of them, with 1030 last.
std::vector<std::uint32_t> FullRoomUINs() {
  std::vector<std::uint32_t> uins;
  for (std::uint32_t uin = 1001; uin <= 1030; ++uin) uins.push_back(uin);
  return uins;
}

// One command row; every list in it is ordered, and an extra, missing or reordered item fails the
// row.
struct CommandCase {
  const char* what;
  std::vector<UinText> room;      // joined beforehand, in this order
  std::vector<std::string> bans;  // in force beforehand
  std::vector<UinText> in;        // (UIN, message), all handled in one tick
  // Every (UIN, text) the client sends during the tick, in send order.
  std::vector<SentMessage> out;
  // Table rows as "nick: UIN text" in slot order; the UIN keeps its text as typed, so "007" stays
  // "x: 007".
  std::vector<std::string> tableAfter;
};

std::vector<CommandCase> CommandCases() {
  const std::string subject = "Subject: room";  // the default configuration's subject
  // Dropping the last entry of the full room leaves one slot free for the row that joins "1030".
  std::vector<UinText> almostFull = FullRoom();
  almostFull.pop_back();
  // Rows worth tracing: with kFive, "200" exits and the last slot ("e", 500) moves into its gap,
  // so a later /list reads a, e, c, d. "007" joins, but "/exit" from "7" finds no slot because UIN
  // texts compare as text, although both replies go to the numeric UIN 7. A nick is everything
  // after "/join_", so "x: y" gives the row "x: y: 200".
  return {
      {"help works for anybody", {}, {}, {{"555", "/help"}}, {{555, HelpText()}}, {}},
      {"capitals, trailing blanks and extra text are wrong commands",
       kThree,
       {},
       {{"100", "/JOIN_bob"},
        {"100", "/exit "},
        {"100", "/list more"},
        {"100", "/help "},
        {"100", "/Help"},
        {"100", "/"},
        {"100", "/join"},
        {"100", "/nick"},
        {"100", "/ join_x"}},
       ToEach({100, 100, 100, 100, 100, 100, 100, 100, 100}, WrongCommandText()),
       Rows(kThree)},
      {"a join is announced to the whole room, newcomer included, then the subject",
       kTwo,
       {},
       {{"300", "/join_c"}},
       {{100, JoinedText("c")}, {200, JoinedText("c")}, {300, JoinedText("c")}, {300, subject}},
       Rows(kThree)},
      {"an empty nick joins; a second empty nick is a duplicate",
       {},
       {},
       {{"100", "/join_"}, {"200", "/join_"}},
       {{100, JoinedText("")}, {100, subject}, {200, AlreadyRegisteredText()}},
       {": 100"}},
      {"the nick is everything after /join_, blanks and \": \" included",
       {},
       {},
       {{"100", "/join_bob  smith "}, {"200", "/join_x: y"}},
       {{100, JoinedText("bob  smith ")},
        {100, subject},
        {100, JoinedText("x: y")},
        {200, JoinedText("x: y")},
        {200, subject}},
       {"bob  smith : 100", "x: y: 200"}},
      {"a participant cannot join again, a nick cannot be taken twice",
       kThree,
       {},
       {{"100", "/join_z"}, {"400", "/join_b"}},
       ToEach({100, 400}, AlreadyRegisteredText()),
       Rows(kThree)},
      {"the operator's nick is free for a participant",
       {},
       {},
       {{"100", "/join_AdMiN"}},
       {{100, JoinedText("AdMiN")}, {100, subject}},
       {"AdMiN: 100"}},
      {"UIN texts compare exactly",
       {},
       {},
       {{"007", "/join_x"}, {"7", "/exit"}},
       {{7, JoinedText("x")}, {7, subject}, {7, AlreadyLeftText()}},
       {"x: 007"}},
      {"exit from a sender without a slot",
       kThree,
       {},
       {{"555", "/exit"}},
       {{555, AlreadyLeftText()}},
       Rows(kThree)},
      {"exit is announced to the leaver too and moves the last slot into the gap",
       kFive,
       {},
       {{"200", "/exit"}, {"900", "/list"}},
       Cat(ToEach({100, 200, 300, 400, 500}, LeavesText("b")),
           {{900, "a"}, {900, "e"}, {900, "c"}, {900, "d"}}),
       {"a: 100", "e: 500", "c: 300", "d: 400"}},
      {"exit of the last slot shortens the table",
       kThree,
       {},
       {{"300", "/exit"}},
       ToEach({100, 200, 300}, LeavesText("c")),
       Rows(kTwo)},
      {"list of an empty room sends nothing", {}, {}, {{"555", "/list"}}, {}, {}},
      {"a nick change is announced to the whole room",
       kTwo,
       {},
       {{"100", "/nick_z"}, {"555", "/list"}},
       Cat(ToEach({100, 200}, ChangedNickText("a", "z")), {{555, "z"}, {555, "b"}}),
       {"z: 100", "b: 200"}},
      {"/nick_ alone sets an empty nick",
       {{"100", "a"}},
       {},
       {{"100", "/nick_"}},
       {{100, ChangedNickText("a", "")}},
       {": 100"}},
      {"a new nick is not compared with the others",
       kTwo,
       {},
       {{"200", "/nick_a"}},
       ToEach({100, 200}, ChangedNickText("b", "a")),
       {"a: 100", "a: 200"}},
      {"a nick change from a sender without a slot changes nothing",
       {{"100", "a"}},
       {},
       {{"555", "/nick_z"}},
       {{555, NotRegisteredText()}},
       {"a: 100"}},
      {"a banned UIN cannot join but may list and ask for help",
       kThree,
       {"555"},
       {{"555", "/join_x"}, {"555", "/list"}, {"555", "/help"}},
       {{555, BannedText()}, {555, "a"}, {555, "b"}, {555, "c"}, {555, HelpText()}},
       Rows(kThree)},
      {"the ban reply comes before the full room's",
       FullRoom(),
       {"1", "555"},
       {{"555", "/join_x"}},
       {{555, BannedText()}},
       Rows(FullRoom())},
      {"the 30th join fills the room",
       almostFull,
       {},
       {{"1030", "/join_n30"}},
       Cat(ToEach(FullRoomUINs(), JoinedText("n30")), {{1030, subject}}),
       Rows(FullRoom())},
      {"the 31st join is refused",
       FullRoom(),
       {},
       {{"555", "/join_x"}},
       {{555, RoomFullText()}},
       Rows(FullRoom())},
      {"a participant who joins again in a full room is told he is registered",
       FullRoom(),
       {},
       {{"1001", "/join_again"}},
       {{1001, AlreadyRegisteredText()}},
       Rows(FullRoom())},
  };
}

// The length check guards the help text before any row compares against it, so a changed help text
// fails here once instead of in every row.
TEST_F(ChatRoomCommandTest, AnswersEveryCommandWithTheExactBytes) {
  ASSERT_EQ(HelpText().size(), 176u);  // guards the typed help text
  // Each row gets its own folder and robot, so no room, ban or log state carries over from one row
  // to the next.
  for (const CommandCase& row : CommandCases()) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    Robot robot(dir.path() / ConfigFileName);
    ASSERT_NO_FATAL_FAILURE(robot.Start());
    ASSERT_NO_FATAL_FAILURE(robot.Populate(row.room));
    // Bans go in after the room is populated and before any line is said, so they apply to the
    // row's joins only; a refused ban stops the row.
    for (const std::string& uin : row.bans) ASSERT_TRUE(robot.engine.Room.AddBan(uin));

    // Say only queues each line; nothing is handled until the tick.
    for (const auto& [uin, msg] : row.in) robot.Say(uin, msg);
    EXPECT_TRUE(robot.client.sent.empty()) << "commands are answered at the tick only";
    // One tick handles every queued line in the order it was said, so replies appear in the order
    // of the row's input.
    robot.CommandTick();

    // TakeSent also empties the client's record, so nothing from this row remains to be compared
    // later.
    EXPECT_EQ(robot.client.TakeSent(), row.out);
    EXPECT_EQ(robot.Table(), row.tableAfter);
    EXPECT_TRUE(robot.errors.empty());
  }
}

// Every command line goes to Console_LOG before it is handled; joins are
// announced in both logs, exits and nick changes in Chat_LOG; replies to
// one sender are not logged.
TEST_F(ChatRoomCommandTest, LogsCommandLinesAndAnnouncements) {
  TempDir dir;
  Robot robot(dir.path() / ConfigFileName);
  ASSERT_NO_FATAL_FAILURE(robot.Start());
  ASSERT_NO_FATAL_FAILURE(robot.Populate({{"100", "a"}}));

  // The batch mixes a join, a nick change, an exit, a wrong command and an exit from a sender with
  // no slot, to show which of them log more than their command line.
  for (const auto& [uin, msg] : std::vector<UinText>{{"200", "/join_b"},
                                                     {"300", "/help"},
                                                     {"100", "/nick_z"},
                                                     {"300", "/list"},
                                                     {"200", "/exit"},
                                                     {"300", "/bad"},
                                                     {"300", "/exit"}})
    robot.Say(uin, msg);
  // One tick handles the whole batch, so the log order checked below is the handling order.
  robot.CommandTick();

  // Each command line first, then what it announces; a join in Console_LOG
  // before Chat_LOG.
  const std::vector<std::string> both = {"Console_LOG: 200: /join_b",
                                         "Console_LOG: " + JoinedText("b"),
                                         "Chat_LOG: " + JoinedText("b"),
                                         "Console_LOG: 300: /help",
                                         "Console_LOG: 100: /nick_z",
                                         "Chat_LOG: " + ChangedNickText("a", "z"),
                                         "Console_LOG: 300: /list",
                                         "Console_LOG: 200: /exit",
                                         "Chat_LOG: " + LeavesText("b"),
                                         "Console_LOG: 300: /bad",
                                         "Console_LOG: 300: /exit"};
  // Both logs are compared as a single list, so the order across the two logs counts as well as
  // the order within each.
  EXPECT_EQ(robot.bothLogs, both);
}

// A newcomer hears the subject as it is now, also an empty one.
TEST_F(ChatRoomCommandTest, NewcomersGetTheCurrentSubject) {
  TempDir dir;
  Robot robot(dir.path() / ConfigFileName);
  // A file with only three lines leaves the subject empty, so the first newcomer gets "Subject: "
  // with nothing after it.
  ASSERT_NO_FATAL_FAILURE(robot.Start("1\r\npw\r\nBOT\r\n"));
  robot.Say("100", "/join_a");
  robot.CommandTick();
  const std::vector<SentMessage> emptySubject = {{100, JoinedText("a")}, {100, "Subject: "}};
  EXPECT_EQ(robot.client.TakeSent(), emptySubject);

  const std::string subject = Ru("  тема: чат  ");
  // The new subject has leading and trailing blanks and a colon; the join reply must carry it byte
  // for byte.
  robot.engine.Button4Click(subject);
  // Drops everything sent so far, so only the second join's messages are compared.
  robot.client.TakeSent();
  robot.Say("200", "/join_b");
  robot.CommandTick();
  const std::vector<SentMessage> newSubject = {
      {100, JoinedText("b")}, {200, JoinedText("b")}, {200, "Subject: " + subject}};
  EXPECT_EQ(robot.client.TakeSent(), newSubject);
}

// One relay row; the output is compared whole, in send order.
struct RelayCase {
  const char* what;
  std::vector<UinText> room;
  std::vector<UinText> said;              // by participants, in this order
  std::vector<std::string> operatorSaid;  // then by the operator
  // Each relayed line is "nick> text", sent once to each recipient.
  std::vector<SentMessage> out;
};

// As the expected outputs show, the sender is skipped by nick, not by UIN. A nick holding "> "
// therefore fails to match its own sender and the line returns to it. A participant whose nick
// equals the operator's is skipped for the operator's lines.
std::vector<RelayCase> RelayCases() {
  return {
      {"a line goes to everybody but its sender",
       kThree,
       {{"200", "hi"}},
       {},
       ToEach({100, 300}, "b> hi")},
      {"lines go out in order",
       kThree,
       {{"100", "1"}, {"300", "2"}},
       {},
       {{200, "a> 1"}, {300, "a> 1"}, {100, "c> 2"}, {200, "c> 2"}}},
      {"a text holding \"> \" is relayed whole",
       kThree,
       {{"100", "x> y"}},
       {},
       ToEach({200, 300}, "a> x> y")},
      {"an empty message is a chat line", kTwo, {{"100", ""}}, {}, {{200, "a> "}}},
      {"a nick holding \"> \" brings the line back to its sender",
       {{"100", "p> q"}, {"200", "b"}},
       {{"100", "hi"}},
       {},
       ToEach({100, 200}, "p> q> hi")},
      {"the operator's line goes to everybody",
       kThree,
       {},
       {"hello"},
       ToEach({100, 200, 300}, "AdMiN> hello")},
      {"a participant holding the operator's nick does not get the operator's line",
       {{"100", "a"}, {"200", "AdMiN"}, {"300", "c"}},
       {},
       {"hello"},
       ToEach({100, 300}, "AdMiN> hello")},
  };
}

TEST_F(ChatRoomCommandTest, RelaysChatLinesAsTheTableSays) {
  for (const RelayCase& row : RelayCases()) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    Robot robot(dir.path() / ConfigFileName);
    ASSERT_NO_FATAL_FAILURE(robot.Start());
    ASSERT_NO_FATAL_FAILURE(robot.Populate(row.room));
    for (const auto& [uin, msg] : row.said) robot.Say(uin, msg);
    // Each line is copied, so Button1Click gets a string of its own rather than a row's const
    // element.
    for (std::string line : row.operatorSaid) robot.engine.Button1Click(line);
    // One chat tick relays every queued line, participants' first, then the operator's.
    robot.ChatTick();
    EXPECT_EQ(robot.client.TakeSent(), row.out);
    EXPECT_TRUE(robot.errors.empty());
  }
}

// Two participants share the nick "x" once 100 renames itself; 200's line
// "x> hi", relayed after the rename, is taken for 100's and so comes back
// to 200 and skips 100.
TEST_F(ChatRoomCommandTest, EqualNicksAreResolvedToTheFirstSlot) {
  TempDir dir;
  Robot robot(dir.path() / ConfigFileName);
  ASSERT_NO_FATAL_FAILURE(robot.Start());
  ASSERT_NO_FATAL_FAILURE(robot.Populate({{"100", "a"}, {"200", "x"}, {"300", "c"}}));
  // The chat line is queued while 200 is still the only "x".
  robot.Say("200", "hi");
  robot.Say("100", "/nick_x");
  // The command tick runs the rename before any chat is relayed, so when the line goes out, two
  // slots hold "x" and the first of them, 100, counts as its sender.
  robot.CommandTick();
  // Discards the nick change announcement so only the relay is compared.
  robot.client.TakeSent();
  robot.ChatTick();
  EXPECT_EQ(robot.client.TakeSent(), ToEach({200, 300}, "x> hi"));
}

}  // namespace
}  // namespace app::testing
