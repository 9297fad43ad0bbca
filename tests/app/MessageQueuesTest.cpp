/*
 * Checks how the engine takes in, holds and hands out lines. At intake, commands and participants'
 * chat lines go into queues. The command tick and the chat tick take what is queued as a batch,
 * empty the queue and work through the batch with a busy flag set. The list tick rebuilds the list
 * boxes only when the room's changed flags say so. Tests drive the ticks through the Robot helpers
 * and hook the recording client's onSend to act in the middle of a batch or to throw. The last
 * test lets the real dispatcher timers, started by N3Click, run the ticks.
 */
#include "app/MessageQueues.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "EngineFixture.h"
#include "ExpectedTexts.h"
#include "app/RobotError.h"
#include "platform/Dispatcher.h"

namespace app::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::UnorderedElementsAre;
using Lines = std::vector<std::string>;
using Sent = std::vector<SentMessage>;

using MessageQueuesTest = RobotFixture;

// Populate joins these in order, so the first pair takes slot 1; the nicks also name the "nick>
// text" chat lines.
const std::vector<UinText> kTwo = {{"100", "a"}, {"200", "b"}};
const std::vector<UinText> kThree = {{"100", "a"}, {"200", "b"}, {"300", "c"}};

// Commands from anybody and chat lines from participants are only queued;
// a plain message from a sender without a slot is answered at once.
TEST_F(MessageQueuesTest, IntakeQueuesAndAnswersOnlyTheUnregistered) {
  // Populate leaves "100" in slot 1 as "a" and then clears the sent messages and both logs, so the
  // checks below see only this test's lines.
  ASSERT_NO_FATAL_FAILURE(robot.Populate({{"100", "a"}}));
  auto& queues = robot.engine.Queues;

  // A command is queued as "UIN: line" whether or not its sender holds a slot, and nothing is sent
  // for it before a command tick.
  robot.Say("555", "/join_x y");
  robot.Say("100", "/exit");
  // A participant's chat line is queued and written to Chat_LOG as "nick> text". A colon inside
  // the text and an empty text are kept as they came.
  robot.Say("100", "hi: there");
  robot.Say("100", "");
  EXPECT_EQ(queues.CommandQueue, (Lines{"555: /join_x y", "100: /exit"}));
  EXPECT_EQ(queues.ChatQueue, (Lines{"a> hi: there", "a> "}));
  EXPECT_EQ(robot.chatLog.lines, (Lines{"a> hi: there", "a> "}));
  EXPECT_TRUE(robot.client.sent.empty());

  // "555" holds no slot, so each of its plain lines is answered at once, even an empty one. "
  // /help" starts with a space, so it counts as a plain line and not as a command.
  robot.Say("555", "hi");
  robot.Say("555", "");
  robot.Say("555", " /help");
  EXPECT_EQ(robot.client.TakeSent(), ToEach({555, 555, 555}, NotRegisteredText()));
  // The counts are unchanged: none of the unregistered sender's lines reached a queue or either
  // log.
  EXPECT_EQ(queues.CommandQueue.size(), 2u);
  EXPECT_EQ(queues.ChatQueue.size(), 2u);
  EXPECT_EQ(robot.chatLog.lines.size(), 2u);
  EXPECT_TRUE(robot.consoleLog.lines.empty());
}

// Every command of the tick is handled in arrival order, and its line is
// in Console_LOG before anything is sent for it.
TEST_F(MessageQueuesTest, ACommandTickHandlesTheWholeQueueInOrder) {
  ASSERT_NO_FATAL_FAILURE(robot.Populate({{"100", "a"}}));
  // Each send records the newest Console_LOG line at that moment, which shows that the command was
  // logged before its reply went out.
  std::vector<std::pair<SentMessage, std::string>> sentAfter;
  robot.client.onSend = [&](std::uint32_t to, const std::string& text) {
    sentAfter.push_back({{to, text}, robot.consoleLog.lines.back()});
  };
  robot.Say("100", "/help");
  // "200" holds no slot, yet "/list" still answers it with one message per participant nick, here
  // just "a".
  robot.Say("200", "/list");
  robot.Say("300", "/foo");
  robot.CommandTick();

  const std::vector<std::pair<SentMessage, std::string>> expected = {
      {{100, HelpText()}, "100: /help"},
      {{200, "a"}, "200: /list"},
      {{300, WrongCommandText()}, "300: /foo"}};
  EXPECT_EQ(sentAfter, expected);
  EXPECT_EQ(robot.consoleLog.lines, (Lines{"100: /help", "200: /list", "300: /foo"}));
  // After the tick the queue and the batch are both empty and the busy flag is down again.
  EXPECT_TRUE(robot.engine.Queues.CommandQueue.empty());
  EXPECT_TRUE(robot.engine.Queues.CommandBatch.empty());
  EXPECT_FALSE(robot.engine.Queues.CommandBusy);
}

// The queue is handed over and emptied in one step: what arrives while a
// batch runs waits for the next tick.
TEST_F(MessageQueuesTest, LinesArrivingDuringABatchWaitForTheNextTick) {
  ASSERT_NO_FATAL_FAILURE(robot.Populate(kTwo));
  auto& queues = robot.engine.Queues;
  bool injected = false;
  bool busyDuringBatch = false;
  // std::exchange makes the hook act on the batch's first send only. From inside the batch, the
  // hook reads the busy flag and says two more lines.
  robot.client.onSend = [&](std::uint32_t, const std::string&) {
    if (std::exchange(injected, true)) return;
    busyDuringBatch = queues.CommandBusy;
    robot.Say("777", "/help");
    robot.Say("200", "late");
  };
  robot.Say("100", "/list");
  robot.CommandTick();
  EXPECT_TRUE(busyDuringBatch);
  // Only the two "/list" replies went out in this tick. The "/help" said during the batch waits in
  // the queue, and the chat line waits for the chat tick.
  EXPECT_EQ(robot.client.TakeSent(), (Sent{{100, "a"}, {100, "b"}}));
  EXPECT_EQ(queues.CommandQueue, Lines{"777: /help"});
  EXPECT_EQ(queues.ChatQueue, Lines{"b> late"});
  robot.CommandTick();
  EXPECT_EQ(robot.client.TakeSent(), (Sent{{777, HelpText()}}));

  injected = false;
  busyDuringBatch = false;
  // The same probe for the chat tick, re-armed by resetting injected.
  robot.client.onSend = [&](std::uint32_t, const std::string&) {
    if (std::exchange(injected, true)) return;
    busyDuringBatch = queues.ChatBusy;
    robot.Say("100", "later");
  };
  robot.ChatTick();
  EXPECT_TRUE(busyDuringBatch);
  EXPECT_FALSE(queues.ChatBusy);
  // "b> late" goes to "100" alone: a chat line is not sent back to its sender.
  EXPECT_EQ(robot.client.TakeSent(), (Sent{{100, "b> late"}}));
  // Unlike the command batch, the chat batch still holds its lines after the tick. The next tick
  // replaces them, as its single send of "a> later" shows.
  EXPECT_EQ(queues.ChatBatch, Lines{"b> late"});
  EXPECT_EQ(queues.ChatQueue, Lines{"a> later"});
  robot.ChatTick();
  EXPECT_EQ(robot.client.TakeSent(), (Sent{{200, "a> later"}}));
}

TEST_F(MessageQueuesTest, ABusyFlagOrAnEmptyQueueMakesTheTickDoNothing) {
  ASSERT_NO_FATAL_FAILURE(robot.Populate(kTwo));
  auto& queues = robot.engine.Queues;

  // Both queues are empty here, so each tick hands nothing over and the preset batches stay as
  // they are.
  queues.CommandBatch = {"9: /help"};
  queues.ChatBatch = {"z> old"};
  robot.CommandTick();
  robot.ChatTick();
  EXPECT_EQ(queues.CommandBatch, Lines{"9: /help"});
  EXPECT_EQ(queues.ChatBatch, Lines{"z> old"});

  // ChatBatch still holds "z> old", yet the later chat tick sends only "a> hi". A tick therefore
  // replaces its batch and does not add to it.
  queues.CommandBatch.clear();
  robot.Say("300", "/help");
  robot.Say("100", "hi");
  // With a busy flag up, its tick returns at once: the queue keeps its line, and nothing is sent
  // or logged.
  queues.CommandBusy = true;
  queues.ChatBusy = true;
  robot.CommandTick();
  robot.ChatTick();
  EXPECT_EQ(queues.CommandQueue, Lines{"300: /help"});
  EXPECT_EQ(queues.ChatQueue, Lines{"a> hi"});
  EXPECT_TRUE(robot.client.sent.empty());
  EXPECT_TRUE(robot.consoleLog.lines.empty());

  queues.CommandBusy = false;
  queues.ChatBusy = false;
  robot.CommandTick();
  robot.ChatTick();
  // The command tick runs first, so the help reply comes before the chat line. "a> hi" goes to
  // "200" alone.
  EXPECT_EQ(robot.client.TakeSent(), (Sent{{300, HelpText()}, {200, "a> hi"}}));
}

// The command tick ran first, so the leaver's last line no longer finds
// its sender and goes to everybody left.
TEST_F(MessageQueuesTest, ALineOfAParticipantWhoLeftGoesToEverybodyLeft) {
  // "a> bye" is queued while "a" still holds slot 1. The command tick then removes "a" and
  // announces the leave to all three, "100" included.
  ASSERT_NO_FATAL_FAILURE(robot.Populate(kThree));
  robot.Say("100", "bye");
  robot.Say("100", "/exit");
  robot.CommandTick();
  // The chat tick no longer finds "100" in a slot, so the line goes to every remaining
  // participant. Removing slot 1 moved slot 3 into it, which is why "300" comes before "200".
  robot.ChatTick();
  EXPECT_EQ(robot.client.TakeSent(),
            Cat(ToEach({100, 200, 300}, LeavesText("a")), ToEach({300, 200}, "a> bye")));
}

TEST_F(MessageQueuesTest, TheListTickRebuildsOnlyWhatChanged) {
  auto& queues = robot.engine.Queues;
  // A freshly started robot has the participant flag up and the ban flag down. The first list tick
  // therefore empties the participant box into an empty room and leaves the ban box's junk alone.
  EXPECT_TRUE(robot.engine.Room.ParticipantsChanged);
  EXPECT_FALSE(robot.engine.Room.BansChanged);
  queues.Participant_List = {"junk"};
  queues.BAN_LOG = {"junk"};
  robot.ListTick();
  EXPECT_TRUE(queues.Participant_List.empty());
  EXPECT_EQ(queues.BAN_LOG, Lines{"junk"});
  EXPECT_FALSE(robot.engine.Room.ParticipantsChanged);

  queues.BAN_LOG.clear();
  ASSERT_NO_FATAL_FAILURE(robot.Populate(kThree));
  EXPECT_EQ(queues.Participant_List, Rows(kThree));

  // Once the flag is down, the list tick leaves even a stale participant box as it is.
  queues.Participant_List = {"stale"};
  robot.ListTick();
  EXPECT_EQ(queues.Participant_List, Lines{"stale"});

  // Everything after "/nick_" becomes the nick, space included, which gives "z z".
  robot.Say("200", "/nick_z z");
  robot.CommandTick();
  EXPECT_TRUE(robot.engine.Room.ParticipantsChanged);
  robot.ListTick();
  EXPECT_EQ(queues.Participant_List, (Lines{"a: 100", "z z: 200", "c: 300"}));
  EXPECT_FALSE(robot.engine.Room.ParticipantsChanged);

  // Banning row 0 removes slot 1, moves the last slot into it and raises both flags, so the next
  // tick rebuilds both boxes with "c" first.
  robot.engine.ban1Click(0);
  EXPECT_TRUE(robot.engine.Room.ParticipantsChanged);
  EXPECT_TRUE(robot.engine.Room.BansChanged);
  robot.ListTick();
  EXPECT_EQ(queues.Participant_List, (Lines{"c: 300", "z z: 200"}));
  EXPECT_EQ(queues.BAN_LOG, Lines{"100"});
  EXPECT_FALSE(robot.engine.Room.ParticipantsChanged);
  EXPECT_FALSE(robot.engine.Room.BansChanged);

  // The ban box is likewise left alone once its flag is down.
  queues.BAN_LOG = {"stale"};
  robot.ListTick();
  EXPECT_EQ(queues.BAN_LOG, Lines{"stale"});
}

// A slot whose UIN text is not a number (the intake keeps the text as it
// came) makes the announcement fail: the batch ends there, the rest of it
// is dropped, and the next tick works.
TEST_F(MessageQueuesTest, ASenderWhoseUINIsNotANumberIsRefusedAtIntake) {
  // No reply could ever reach such a sender, and a slot holding it would make
  // every announcement to the room fail.
  ASSERT_NO_FATAL_FAILURE(robot.Populate({{"100", "a"}}));
  // A non-numeric text, a number above 4294967295 and an empty text are each refused at intake.
  // Each Say reports one error through the handler, and nothing is queued or sent.
  for (const std::string uin : {"abc", "99999999999", ""}) {
    SCOPED_TRACE(uin);
    robot.errors.clear();
    robot.Say(uin, "/join_x");
    robot.Say(uin, "hi");
    EXPECT_EQ(robot.errors, (Lines{"'" + uin + "' is not a UIN", "'" + uin + "' is not a UIN"}));
    EXPECT_TRUE(robot.engine.Queues.CommandQueue.empty());
    EXPECT_TRUE(robot.engine.Queues.ChatQueue.empty());
    EXPECT_TRUE(robot.client.sent.empty());
  }
  // The tick finds nothing queued, so the table still holds only "a".
  robot.CommandTick();
  EXPECT_EQ(robot.Table(), Lines{"a: 100"});
}

TEST_F(MessageQueuesTest, AnErrorEndsTheCommandBatchAndTheNextTickWorks) {
  ASSERT_NO_FATAL_FAILURE(robot.Populate({{"100", "a"}, {"200", "b"}}));
  auto& queues = robot.engine.Queues;
  // The second participant's copy of the join announcement fails.
  robot.client.onSend = [](std::uint32_t to, const std::string&) {
    if (to == 200) throw RobotError("send failed");
  };
  // The join announcement goes to "100" and then to "200", where it throws. That ends the batch,
  // so the "/help" from "400" is dropped without being logged or answered.
  robot.Say("300", "/join_x");
  robot.Say("400", "/help");
  robot.CommandTick();

  // The RobotError's text reaches the error handler, and the tick still lowers the busy flag and
  // empties the batch.
  EXPECT_EQ(robot.errors, Lines{"send failed"});
  // The recorder lists a message even when its hook throws for it.
  EXPECT_EQ(robot.client.TakeSent(), (Sent{{100, JoinedText("x")}, {200, JoinedText("x")}}));
  EXPECT_EQ(robot.consoleLog.Take(), Lines{"300: /join_x"});
  EXPECT_FALSE(queues.CommandBusy);
  EXPECT_TRUE(queues.CommandBatch.empty());
  EXPECT_TRUE(queues.CommandQueue.empty());

  robot.client.onSend = nullptr;
  // The next tick has nothing to send: the rest of the failed batch was dropped, not carried over.
  robot.CommandTick();
  EXPECT_TRUE(robot.client.sent.empty());
  robot.Say("400", "/help");
  robot.CommandTick();
  EXPECT_EQ(robot.client.TakeSent(), (Sent{{400, HelpText()}}));
  EXPECT_EQ(robot.consoleLog.lines, Lines{"400: /help"});
  EXPECT_EQ(robot.errors.size(), 1u);
}

TEST_F(MessageQueuesTest, AnErrorEndsTheChatBatchAndTheNextTickWorks) {
  ASSERT_NO_FATAL_FAILURE(robot.Populate({{"100", "a"}, {"200", "b"}}));
  auto& queues = robot.engine.Queues;
  robot.client.onSend = [](std::uint32_t to, const std::string&) {
    if (to == 100) throw RobotError("send failed");
  };
  std::string edit1 = "hi";
  // Button1Click queues the operator's line under the default nick "AdMiN", ahead of "b> yo".
  robot.engine.Button1Click(edit1);
  robot.Say("200", "yo");
  ASSERT_EQ(queues.ChatQueue, (Lines{"AdMiN> hi", "b> yo"}));
  robot.ChatTick();
  EXPECT_EQ(robot.errors, Lines{"send failed"});
  // The batch ended at the failing copy: "b> yo" was dropped with it.
  EXPECT_EQ(robot.client.TakeSent(), (Sent{{100, "AdMiN> hi"}}));
  EXPECT_FALSE(queues.ChatBusy);
  EXPECT_TRUE(queues.ChatQueue.empty());

  robot.client.onSend = nullptr;
  robot.ChatTick();
  EXPECT_TRUE(robot.client.sent.empty());
  robot.Say("200", "again");
  robot.ChatTick();
  // "b> again" goes only to the other participant, "100".
  EXPECT_EQ(robot.client.TakeSent(), (Sent{{100, "b> again"}}));
  EXPECT_EQ(robot.errors.size(), 1u);
}

TEST_F(MessageQueuesTest, EachTimerRunsItsTick) {
  ASSERT_NO_FATAL_FAILURE(robot.Populate(kTwo));
  robot.Say("300", "/help");
  robot.Say("100", "hi");
  robot.Say("200", "/nick_z");

  // Firing a timer runs the same tick as the Robot helpers. Concole_Timer handles commands, so the
  // nick change is announced to both participants.
  robot.engine.Concole_Timer.Fire();
  EXPECT_EQ(robot.client.TakeSent(),
            Cat(Sent{{300, HelpText()}}, ToEach({100, 200}, ChangedNickText("b", "z"))));
  robot.engine.Chat_Timer.Fire();
  EXPECT_EQ(robot.client.TakeSent(), (Sent{{200, "a> hi"}}));
  robot.engine.List_Timer.Fire();
  EXPECT_EQ(robot.engine.Queues.Participant_List, (Lines{"a: 100", "z: 200"}));
}

// With the timers off nothing is handled; "connect" starts the real
// one-second timers, whose first ticks handle what waited, and
// "disconnect" stops them again.
TEST_F(MessageQueuesTest, LinesWaitForConnectAndGoOutAtTheFirstTicks) {
  auto& engine = robot.engine;
  auto& dispatcher = platform::Dispatcher::instance();
  ASSERT_NO_FATAL_FAILURE(robot.Populate(kTwo));
  robot.Say("300", "/help");
  robot.Say("200", "/nick_z");
  robot.Say("100", "hi");
  EXPECT_FALSE(engine.Chat_Timer.Enabled());
  EXPECT_FALSE(engine.Concole_Timer.Enabled());
  EXPECT_FALSE(engine.List_Timer.Enabled());
  // timeUntilNextTimer is empty while the dispatcher has no timer scheduled.
  EXPECT_FALSE(dispatcher.timeUntilNextTimer()) << "no timer may run before connect";
  EXPECT_EQ(engine.Queues.CommandQueue.size(), 2u);
  EXPECT_EQ(engine.Queues.ChatQueue, Lines{"a> hi"});

  // When the first effect of each timer's tick shows, from connect on.
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Each optional keeps the time since connect at which that tick's first effect was first seen.
  std::optional<Clock::duration> commands, chat, lists;
  const auto sentTo = [&](std::uint32_t uin, const std::string& text) {
    return std::find(robot.client.sent.begin(), robot.client.sent.end(),
                     SentMessage{uin, text}) != robot.client.sent.end();
  };
  const auto firstEffects = [&] {
    const auto now = Clock::now() - start;
    if (!commands && sentTo(300, HelpText())) commands = now;
    if (!chat && sentTo(200, "a> hi")) chat = now;
    // The rebuilt box holds "z", so it can show only after the command tick has made the nick
    // change.
    if (!lists && engine.Queues.Participant_List == Lines{"a: 100", "z: 200"}) lists = now;
    return commands && chat && lists;
  };
  // With the fixture's account in place, N3Click enables all three timers and logs in.
  engine.N3Click();
  EXPECT_TRUE(engine.Chat_Timer.Enabled());
  EXPECT_TRUE(engine.Concole_Timer.Enabled());
  EXPECT_TRUE(engine.List_Timer.Enabled());
  // runUntil runs the dispatcher on this thread and calls firstEffects until it returns true or 10
  // seconds pass.
  ASSERT_TRUE(dispatcher.runUntil(firstEffects, 10s))
      << "sent " << robot.client.sent.size() << " messages";
  // One second each; the upper bound leaves room for a loaded machine.
  for (const auto& [name, when] :
       {std::pair{"commands", *commands}, std::pair{"chat", *chat}, std::pair{"lists", *lists}}) {
    // The lower bound sits just under one second, so a tick that ran at once would fail here.
    EXPECT_GE(when, 950ms) << name;
    EXPECT_LE(when, 2500ms) << name;
  }
  EXPECT_THAT(robot.client.TakeSent(),
              UnorderedElementsAre(
                  SentMessage{300, HelpText()}, SentMessage{100, ChangedNickText("b", "z")},
                  SentMessage{200, ChangedNickText("b", "z")}, SentMessage{200, "a> hi"}));
  // The timers go on: a line said now leaves with the chat timer's second
  // tick, a second after its first.
  robot.Say("100", "again");
  // "a> again" goes to "200" alone. It can leave only with a later chat tick, one period after the
  // first.
  ASSERT_TRUE(dispatcher.runUntil([&] { return sentTo(200, "a> again"); }, 10s));
  const auto second = Clock::now() - start;
  EXPECT_GE(second, *chat + 950ms);
  EXPECT_LE(second, *chat + 2500ms);
  robot.client.TakeSent();

  // N4Click disables the timers and leaves no dispatcher timer, so a new command just waits in the
  // queue.
  engine.N4Click();
  EXPECT_FALSE(engine.Chat_Timer.Enabled());
  EXPECT_FALSE(engine.Concole_Timer.Enabled());
  EXPECT_FALSE(engine.List_Timer.Enabled());
  EXPECT_FALSE(dispatcher.timeUntilNextTimer());
  robot.Say("300", "/list");
  EXPECT_EQ(engine.Queues.CommandQueue, Lines{"300: /list"});
  EXPECT_TRUE(robot.errors.empty());
}

}  // namespace
}  // namespace app::testing
