/*
 * Checks the engine's operator actions: connecting and disconnecting, the operator's chat lines, a
 * console message to one UIN, setting the account and the subject, exiting, and kick, ban and
 * remove-ban on a selected list-box row. Each test starts from a robot started with the default
 * configuration. It calls the N- and Button- handlers and the click handlers directly, then reads
 * the recording client, both logs, and the room's participant and ban tables with their changed
 * flags. Removing a slot or a ban entry moves the last one into its place. The ban list holds at
 * most thirty entries.
 */
#include "app/Engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "ExpectedTexts.h"
#include "app/RobotError.h"
#include "platform/Dispatcher.h"

namespace app::testing {
namespace {

using Lines = std::vector<std::string>;
using Sent = std::vector<SentMessage>;

using OperatorActionsTest = RobotFixture;

const std::vector<UinText> kThree = {{"100", "a"}, {"200", "b"}, {"300", "c"}};

// True while any of the three engine timers is enabled.
bool AnyTimerEnabled(const Engine& engine) {
  return engine.Chat_Timer.Enabled() || engine.Concole_Timer.Enabled() ||
         engine.List_Timer.Enabled();
}

// The client's own UIN and password decide, not the edit fields.
TEST_F(OperatorActionsTest, ConnectWithoutUINOrPasswordOnlyWritesTheHint) {
  struct Row {
    const char* what;
    std::uint32_t uin;
    std::string password;
  };
  // The fixture starts with 12345 and "secret". Each row blanks one or both of them on the client
  // itself, not in the edit fields.
  const Row rows[] = {{"no UIN", 0, "secret"}, {"no password", 12345, ""}, {"neither", 0, ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    robot.client.uin = row.uin;
    robot.client.password = row.password;
    robot.engine.N3Click();
    // Without both values, N3Click only writes the hint to Chat_LOG. It does not log in or start
    // any timer.
    EXPECT_EQ(robot.chatLog.Take(), Lines{SetUINFirstText()});
    EXPECT_TRUE(robot.consoleLog.lines.empty());
    EXPECT_TRUE(robot.client.logins.empty());
    EXPECT_FALSE(AnyTimerEnabled(robot.engine));
  }
}

TEST_F(OperatorActionsTest, ConnectStartsTheTimersAndLogsIn) {
  robot.engine.N3Click();
  EXPECT_TRUE(robot.engine.Chat_Timer.Enabled());
  EXPECT_TRUE(robot.engine.Concole_Timer.Enabled());
  EXPECT_TRUE(robot.engine.List_Timer.Enabled());
  EXPECT_EQ(robot.client.logins, (std::vector<LoginCall>{LoginCall{0, false}}));
  // bothLogs keeps the order of writing: both Chat_LOG lines come before the two Console_LOG
  // lines.
  EXPECT_EQ(robot.bothLogs, (Lines{"Chat_LOG: there is a connection", "Chat_LOG: please wait...",
                                    "Console_LOG: there is a connectio",
                                    "Console_LOG: please wait..."}));

  // A second connect logs in again; the client's events are only logged.
  robot.engine.N3Click();
  EXPECT_EQ(robot.client.logins.size(), 2u);
  robot.Forget();
  // ChatLogin writes to both logs. ChatConnectionFailed writes its line to Chat_LOG only, and a
  // reason, when given, follows in both logs.
  robot.engine.ChatLogin();
  robot.engine.ChatConnectionFailed();
  // With a reason, it follows in both logs.
  robot.engine.ChatConnectionFailed("login refused: bad password");
  EXPECT_EQ(robot.bothLogs,
            (Lines{"Chat_LOG: connection is successful", "Console_LOG: connection is successful",
                   "Chat_LOG: connection is not successful",
                   "Chat_LOG: connection is not successful",
                   "Chat_LOG: login refused: bad password",
                   "Console_LOG: login refused: bad password"}));
  // None of these client events stops the timers.
  EXPECT_TRUE(robot.engine.Chat_Timer.Enabled());
  EXPECT_TRUE(robot.engine.Concole_Timer.Enabled());
  EXPECT_TRUE(robot.engine.List_Timer.Enabled());
}

// The client reports the loss itself from inside Disconnect: once when it
// was offline, twice when it was online; the operator reads it once. A loss
// reported later is reported again.
TEST_F(OperatorActionsTest, DisconnectStopsTheTimersAndKeepsTheRoom) {
  ASSERT_NO_FATAL_FAILURE(robot.Populate(kThree));
  bool online = false;
  // The hook reports the loss as the client does: once, and a second time if it was online. It
  // also resets online, so a later disconnect counts as offline.
  robot.client.onDisconnect = [&] {
    robot.engine.ChatConnectionFailed();
    if (std::exchange(online, false)) robot.engine.ChatConnectionFailed();
  };

  robot.engine.N4Click();
  EXPECT_EQ(robot.client.disconnects, 1);
  // The engine writes a repeated loss report only once.
  EXPECT_EQ(robot.chatLog.Take(), Lines{"connection is not successful"});

  robot.engine.N3Click();
  robot.engine.ChatLogin();
  online = true;
  robot.Forget();
  robot.engine.N4Click();
  EXPECT_EQ(robot.client.disconnects, 2);
  EXPECT_EQ(robot.chatLog.Take(), Lines{"connection is not successful"});
  // A loss reported after Disconnect returned is logged again.
  robot.engine.ChatConnectionFailed();
  EXPECT_EQ(robot.chatLog.Take(), Lines{"connection is not successful"});
  EXPECT_FALSE(AnyTimerEnabled(robot.engine));
  EXPECT_FALSE(platform::Dispatcher::instance().timeUntilNextTimer());
  // Disconnecting leaves the room as it was and sends nothing.
  EXPECT_EQ(robot.Table(), Rows(kThree));
  EXPECT_TRUE(robot.client.sent.empty());
}

TEST_F(OperatorActionsTest, TheOperatorsLinesAreQueuedUnderTheNickInForce) {
  std::string edit1;
  // An empty edit still queues and logs "AdMiN> ".
  robot.engine.Button1Click(edit1);
  EXPECT_EQ(robot.engine.Queues.ChatQueue, Lines{"AdMiN> "});
  EXPECT_EQ(robot.chatLog.Take(), Lines{"AdMiN> "});

  edit1 = Ru("привет всем");
  robot.engine.Button1Click(edit1);
  // The edit field is cleared once its line is queued.
  EXPECT_EQ(edit1, "");
  // Button3Click changes the nick for later lines only; lines already queued keep "AdMiN".
  robot.engine.Button3Click("BOT");
  EXPECT_EQ(robot.engine.Room.OperatorNick, "BOT");
  edit1 = "x";
  robot.engine.Button1Click(edit1);
  const Lines queued = {"AdMiN> ", "AdMiN> " + Ru("привет всем"), "BOT> x"};
  EXPECT_EQ(robot.engine.Queues.ChatQueue, queued);
  // Take drained the log after the first line, so only the two later lines show.
  EXPECT_EQ(robot.chatLog.Take(), (Lines{queued[1], queued[2]}));
  EXPECT_TRUE(robot.client.sent.empty());
}

TEST_F(OperatorActionsTest, AConsoleMessageGoesToItsUINAlone) {
  ASSERT_NO_FATAL_FAILURE(robot.Populate({{"100", "a"}}));
  std::string edit8 = Ru("личное сообщение");
  // A leading space in the UIN field is accepted. The message goes to that UIN alone and is
  // neither queued as chat nor written to Chat_LOG.
  robot.engine.Button5Click(" 555", edit8);
  EXPECT_EQ(robot.client.TakeSent(), (Sent{{555, Ru("личное сообщение")}}));
  // "to": a message from 555 is logged as "555: ...".
  EXPECT_EQ(robot.consoleLog.Take(), Lines{"to 555: " + Ru("личное сообщение")});
  // The edit is cleared only after the send.
  EXPECT_EQ(edit8, "");
  EXPECT_TRUE(robot.engine.Queues.ChatQueue.empty());
  EXPECT_TRUE(robot.chatLog.lines.empty());
}

TEST_F(OperatorActionsTest, AConsoleMessageWhileNotConnectedIsRefused) {
  robot.client.loggedIn = false;
  std::string edit8 = "hi";
  try {
    // "0020001" is taken as 20001. While the client is not logged in, the engine throws before
    // sending or logging and leaves the edit as it was.
    robot.engine.Button5Click("0020001", edit8);
    ADD_FAILURE() << "no RobotError";
  } catch (const RobotError& error) {
    EXPECT_STREQ(error.what(), "not connected: message to 20001 not sent");
  }
  EXPECT_TRUE(robot.client.sent.empty());
  EXPECT_TRUE(robot.consoleLog.lines.empty());
  EXPECT_EQ(edit8, "hi");
}

TEST_F(OperatorActionsTest, ABadUINFieldChangesNothing) {
  // The texts are an empty one, letters, 4294967296, a sign and a trailing space. Both
  // Button5Click and Button2Click throw the same error for each and change nothing.
  for (const std::string bad : {"", "12a", "4294967296", "-1", "12 "}) {
    SCOPED_TRACE("'" + bad + "'");
    const std::string message = "'" + bad + "' is not a UIN";

    std::string edit8 = "text";
    try {
      robot.engine.Button5Click(bad, edit8);
      ADD_FAILURE() << "Button5Click took the UIN";
    } catch (const RobotError& error) {
      EXPECT_EQ(error.what(), message);
    }
    EXPECT_EQ(edit8, "text");
    EXPECT_TRUE(robot.client.sent.empty());
    EXPECT_TRUE(robot.consoleLog.lines.empty());

    try {
      robot.engine.Button2Click(bad, "other");
      ADD_FAILURE() << "Button2Click took the UIN";
    } catch (const RobotError& error) {
      EXPECT_EQ(error.what(), message);
    }
    // The account stays the fixture's 12345 and "secret".
    EXPECT_EQ(robot.client.uin, 12345u);
    EXPECT_EQ(robot.client.password, "secret");
  }
}

TEST_F(OperatorActionsTest, TheAccountAndTheSubjectAreTaken) {
  ASSERT_NO_FATAL_FAILURE(robot.Populate({{"100", "a"}, {"200", "b"}}));
  // 4294967295 is accepted, and the password is kept with its spaces.
  robot.engine.Button2Click("4294967295", " new pass ");
  EXPECT_EQ(robot.client.uin, 4294967295u);
  EXPECT_EQ(robot.client.password, " new pass ");

  const std::string subject = Ru("новая тема ");
  robot.engine.Button4Click(subject);
  EXPECT_EQ(robot.engine.Room.RoomSubject, subject);
  // The subject goes to each participant as "Subject: " plus the subject, trailing space kept, and
  // is logged once.
  EXPECT_EQ(robot.client.TakeSent(), ToEach({100, 200}, "Subject: " + subject));
  EXPECT_EQ(robot.chatLog.Take(), Lines{"Subject: " + subject});
}

// Row i of the list box stands for slot (or ban entry) i + 1; a row that
// names no slot or entry any more is ignored.
struct RowCase {
  const char* what;
  // action picks the click handler to run; row is the list-box index passed to it, -1 meaning no
  // selection.
  enum { kKick, kBan, kRemoveBan } action;
  int row;
  // The expected participant rows, ban entries, sends and Chat_LOG lines after the click.
  Lines tableAfter;
  Lines bansAfter;
  Sent out;
  Lines chatLog;
};

TEST_F(OperatorActionsTest, KickBanAndRemoveBanActOnTheSelectedRow) {
  const Lines room = Rows(kThree);
  const Lines bans = {"900", "901", "902"};
  // A kick removes the slot, moves the last slot into it and announces to all three, the removed
  // one included. The sent text has no space after the nick; the Chat_LOG line has one. A ban does
  // the same and appends the UIN to the ban list. Removing a ban moves the last entry into the
  // freed place. Rows -1 and 3 change nothing.
  const RowCase rows[] = {
      {"kick row 0",
       RowCase::kKick,
       0,
       {"c: 300", "b: 200"},
       bans,
       ToEach({100, 200, 300}, "adistances of a kick"),
       {"a distances of a kick"}},
      {"kick row 1",
       RowCase::kKick,
       1,
       {"a: 100", "c: 300"},
       bans,
       ToEach({100, 200, 300}, "bdistances of a kick"),
       {"b distances of a kick"}},
      {"kick row 2",
       RowCase::kKick,
       2,
       {"a: 100", "b: 200"},
       bans,
       ToEach({100, 200, 300}, "cdistances of a kick"),
       {"c distances of a kick"}},
      {"kick without a selection", RowCase::kKick, -1, room, bans, {}, {}},
      {"kick below the rows", RowCase::kKick, 3, room, bans, {}, {}},
      {"ban row 1",
       RowCase::kBan,
       1,
       {"a: 100", "c: 300"},
       {"900", "901", "902", "200"},
       ToEach({100, 200, 300}, "b have forbidden to enter"),
       {"b have forbidden to enter"}},
      {"ban row 2",
       RowCase::kBan,
       2,
       {"a: 100", "b: 200"},
       {"900", "901", "902", "300"},
       ToEach({100, 200, 300}, "c have forbidden to enter"),
       {"c have forbidden to enter"}},
      {"ban without a selection", RowCase::kBan, -1, room, bans, {}, {}},
      {"ban below the rows", RowCase::kBan, 3, room, bans, {}, {}},
      {"remove ban row 0", RowCase::kRemoveBan, 0, room, {"902", "901"}, {}, {}},
      {"remove ban row 1", RowCase::kRemoveBan, 1, room, {"900", "902"}, {}, {}},
      {"remove ban row 2", RowCase::kRemoveBan, 2, room, {"900", "901"}, {}, {}},
      {"remove ban without a selection", RowCase::kRemoveBan, -1, room, bans, {}, {}},
      {"remove ban below the rows", RowCase::kRemoveBan, 3, room, bans, {}, {}},
  };
  for (const RowCase& row : rows) {
    SCOPED_TRACE(row.what);
    // Each case gets its own directory and robot, so the cases cannot affect each other.
    TempDir rowDir;
    Robot r(rowDir.path() / ConfigFileName);
    ASSERT_NO_FATAL_FAILURE(r.Start());
    // The bans are added before Populate. Raising BansChanged makes Populate's list tick fill
    // BAN_LOG, which gives ban2Click three rows.
    for (const std::string& uin : bans) ASSERT_TRUE(r.engine.Room.AddBan(uin));
    r.engine.Room.BansChanged = true;
    ASSERT_NO_FATAL_FAILURE(r.Populate(kThree));
    ASSERT_EQ(r.engine.Queues.BAN_LOG, bans);
    // The flags are cleared so that the checks below see only what the click set.
    r.engine.Room.ParticipantsChanged = false;
    r.engine.Room.BansChanged = false;

    switch (row.action) {
      case RowCase::kKick:
        r.engine.kick1Click(row.row);
        break;
      case RowCase::kBan:
        r.engine.ban1Click(row.row);
        break;
      case RowCase::kRemoveBan:
        r.engine.ban2Click(row.row);
        break;
    }
    EXPECT_EQ(r.Table(), row.tableAfter);
    EXPECT_EQ(r.Bans(), row.bansAfter);
    EXPECT_EQ(r.client.TakeSent(), row.out);
    EXPECT_EQ(r.chatLog.lines, row.chatLog);
    EXPECT_TRUE(r.consoleLog.lines.empty());
    // A flag is up exactly when its table changed.
    EXPECT_EQ(r.engine.Room.ParticipantsChanged, row.tableAfter != room);
    EXPECT_EQ(r.engine.Room.BansChanged, row.bansAfter != bans);
    EXPECT_TRUE(r.errors.empty());
  }
}

// The list boxes are rebuilt only by the list tick, which does not run
// while the timers are off: their rows may name slots that are gone.
TEST_F(OperatorActionsTest, StaleRowsAreIgnored) {
  auto& engine = robot.engine;
  engine.kick1Click(0);  // the room is empty and so is the list box
  engine.ban1Click(0);
  engine.ban2Click(0);
  ASSERT_NO_FATAL_FAILURE(robot.Populate(kThree));
  // Banning row 2 and then row 1 leaves only "a", with the bans in the order "300", "200". No list
  // tick ran, so the boxes keep their old rows.
  engine.ban1Click(2);
  engine.ban1Click(1);
  ASSERT_EQ(robot.Table(), Lines{"a: 100"});
  ASSERT_EQ(robot.Bans(), (Lines{"300", "200"}));
  robot.Forget();

  engine.kick1Click(2);  // the list box still shows three participants
  engine.kick1Click(1);
  engine.ban1Click(1);
  engine.ban2Click(0);  // the ban list box was never rebuilt
  EXPECT_EQ(robot.Table(), Lines{"a: 100"});
  EXPECT_EQ(robot.Bans(), (Lines{"300", "200"}));
  EXPECT_TRUE(robot.client.sent.empty());
  EXPECT_TRUE(robot.chatLog.lines.empty());

  // Rows that still name a slot act on what the slot holds now.
  robot.Say("400", "/join_d");
  robot.CommandTick();
  robot.Forget();
  engine.kick1Click(1);
  EXPECT_EQ(robot.Table(), Lines{"a: 100"});
  // The kick is announced to everyone in the room at that moment, "d" included.
  EXPECT_EQ(robot.client.TakeSent(), ToEach({100, 400}, "ddistances of a kick"));

  robot.ListTick();
  EXPECT_EQ(engine.Queues.BAN_LOG, (Lines{"300", "200"}));
  // After the list tick the ban box has two rows. Row 2 names no entry; row 1 removes "200".
  engine.ban2Click(2);
  EXPECT_EQ(robot.Bans(), (Lines{"300", "200"}));
  engine.ban2Click(1);
  EXPECT_EQ(robot.Bans(), Lines{"300"});
}

// Kicking row 1 of 3 moves slot 3 into slot 2, and the next list tick
// shows it so.
TEST_F(OperatorActionsTest, AKickedParticipantMayComeBackABannedOneMayNot) {
  auto& engine = robot.engine;
  ASSERT_NO_FATAL_FAILURE(robot.Populate(kThree));
  engine.kick1Click(1);
  robot.ListTick();
  EXPECT_EQ(engine.Queues.Participant_List, (Lines{"a: 100", "c: 300"}));
  // A kick bans nothing, so "200" can join again and takes slot 3.
  robot.Say("200", "/join_b");
  robot.CommandTick();
  EXPECT_EQ(robot.Table(), (Lines{"a: 100", "c: 300", "b: 200"}));
  robot.ListTick();
  robot.Forget();

  // Banning slot 1 moves "b" from slot 3 into it.
  engine.ban1Click(0);
  EXPECT_EQ(robot.Table(), (Lines{"b: 200", "c: 300"}));
  robot.Forget();
  robot.Say("100", "/join_a");
  robot.Say("100", "/list");
  robot.Say("100", "/help");
  robot.Say("100", "hello");
  // Only "hello" is answered at once. In the tick, the join is refused with the ban text, but
  // "/list" and "/help" still answer the banned UIN.
  EXPECT_EQ(robot.client.TakeSent(), (Sent{{100, NotRegisteredText()}}));
  robot.CommandTick();
  EXPECT_EQ(robot.client.TakeSent(),
            (Sent{{100, BannedText()}, {100, "b"}, {100, "c"}, {100, HelpText()}}));

  // Bans on 100, 200, 300 in that order; lifting 200's leaves 100 and 300,
  // 300 now in entry 2, and lets 200 back in.
  robot.ListTick();
  // A list tick before each ban makes row 0 name the current first slot. The bans then read "100",
  // "200", "300".
  engine.ban1Click(0);
  robot.ListTick();
  engine.ban1Click(0);
  robot.ListTick();
  ASSERT_EQ(engine.Queues.BAN_LOG, (Lines{"100", "200", "300"}));
  robot.Forget();
  // Removing entry 2 moves the last entry, "300", into its place.
  engine.ban2Click(1);
  EXPECT_EQ(robot.Bans(), (Lines{"100", "300"}));
  EXPECT_TRUE(engine.Room.BansChanged);
  robot.ListTick();
  EXPECT_EQ(engine.Queues.BAN_LOG, (Lines{"100", "300"}));
  EXPECT_TRUE(robot.client.sent.empty());
  EXPECT_TRUE(robot.chatLog.lines.empty());
  EXPECT_TRUE(robot.consoleLog.lines.empty());
  robot.Say("200", "/join_b");
  robot.Say("300", "/join_c");
  robot.CommandTick();
  // "200" is back in, while "300" stays banned.
  EXPECT_EQ(robot.Table(), Lines{"b: 200"});
}

TEST_F(OperatorActionsTest, ABanBeyondThirtyIsRefused) {
  auto& engine = robot.engine;
  ASSERT_NO_FATAL_FAILURE(robot.Populate(FullRoom()));
  // Each ban takes row 0, with a list tick before the next one. Thirty bans fill the ban list and
  // empty the room.
  for (int i = 0; i < 30; ++i) {
    engine.ban1Click(0);
    robot.ListTick();
  }
  ASSERT_EQ(engine.Room.BanCount, 30);
  ASSERT_EQ(engine.Room.ParticipantCount, 0);
  ASSERT_NO_FATAL_FAILURE(robot.Populate({{"2000", "late"}}));
  const Lines bans = robot.Bans();
  // The flag is cleared so that a refused ban can be seen not to raise it.
  engine.Room.BansChanged = false;

  engine.ban1Click(0);
  EXPECT_EQ(robot.Bans(), bans);
  EXPECT_EQ(robot.Table(), Lines{"late: 2000"});
  EXPECT_FALSE(engine.Room.BansChanged);
  EXPECT_TRUE(robot.client.sent.empty());
  EXPECT_TRUE(robot.chatLog.lines.empty());
  // The refused ban removes no one and sends nothing. It writes "ban list is full" to Console_LOG
  // only, and AddBan itself returns false.
  EXPECT_EQ(robot.consoleLog.lines, Lines{"ban list is full"});
  EXPECT_FALSE(engine.Room.AddBan("2000"));
  EXPECT_EQ(robot.Bans(), bans);
}

TEST_F(OperatorActionsTest, ExitStopsTheTimersAndDropsTheQueues) {
  auto& engine = robot.engine;
  ASSERT_NO_FATAL_FAILURE(robot.Populate({{"100", "a"}}));
  robot.Say("100", "hi");
  robot.Say("200", "/help");
  // Lines wait in both queues, and a command batch is preset, before N2Click runs with the timers
  // enabled.
  engine.N3Click();
  robot.ChatTick();
  robot.Say("100", "again");
  engine.Queues.CommandBatch = {"300: /help"};
  // N2Click disables the timers, leaves no dispatcher timer, and empties both queues and both
  // batches.
  engine.N2Click();
  EXPECT_FALSE(AnyTimerEnabled(engine));
  EXPECT_FALSE(platform::Dispatcher::instance().timeUntilNextTimer());
  EXPECT_TRUE(engine.Queues.CommandQueue.empty());
  EXPECT_TRUE(engine.Queues.CommandBatch.empty());
  EXPECT_TRUE(engine.Queues.ChatQueue.empty());
  EXPECT_TRUE(engine.Queues.ChatBatch.empty());
}

}  // namespace
}  // namespace app::testing
