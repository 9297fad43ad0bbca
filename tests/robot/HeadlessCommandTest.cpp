// The terminal runner's command interpreter in-process, on a robot that is
// not connected: what each line does to the engine and what it prints.
#include "app/HeadlessRunner.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/EngineFixture.h"

namespace app::testing {
namespace {

using Texts = std::vector<std::string>;

// Builds a runner whose output sink collects the printed lines, with a configuration path in a
// temporary directory. Run clears the output first, so it returns only what that one line printed.
class HeadlessCommandTest : public EngineFixture {
 protected:
  // The lines that one input line printed.
  Texts Run(const std::string& line) {
    output.clear();
    runner.Execute(line);
    return output;
  }

  // Participants joined as the command and list ticks would let them in.
  void Populate(const std::vector<std::string>& nicks) {
    // Gives the UINs 5001, 5002, … in the order of `nicks`.
    Engine& engine = runner.robot().engine();
    for (std::size_t i = 0; i < nicks.size(); ++i)
      engine.ChatMessageRecv("/join_" + nicks[i], std::to_string(5001 + i));
    // Firing both timers by hand stands in for waiting for their ticks. The list rows only change
    // after List_Timer fires.
    engine.Concole_Timer.Fire();
    engine.List_Timer.Fire();
  }

  // Members are built in declaration order. dir and configPath come before runner, which reads
  // configPath.
  TempDir dir;
  std::filesystem::path configPath = dir.path() / ConfigFileName;
  Texts output;
  HeadlessRunner runner{[this](const std::string& line) { output.push_back(line); },
                        configPath.string()};
};

TEST_F(HeadlessCommandTest, BadLinesPrintAnErrorAndChangeNothing) {
  // A row must be plain digits that fit. An empty row is quoted as empty, and row 0 of an empty
  // list is missing. A trailing CR is dropped, and an empty line or a lone CR prints nothing.
  // Commands match case exactly, and extra words after exit, list or help make the command
  // unknown.
  struct Case {
    const char* line;
    Texts printed;
  };
  const Case cases[] = {
      {"kick x", {"[error] not a row number: x"}},
      {"kick -1", {"[error] not a row number: -1"}},
      {"ban 1x", {"[error] not a row number: 1x"}},
      {"unban 99999999999", {"[error] not a row number: 99999999999"}},
      {"kick", {"[error] not a row number: "}},
      {"kick 0", {"[error] no row 0 in the participant list"}},
      {"unban 0", {"[error] no row 0 in the ban list"}},
      {"account 4242", {"[error] account needs a UIN and a password: account 4242"}},
      {"account 4242 ", {"[error] account needs a UIN and a password: account 4242 "}},
      {"account", {"[error] account needs a UIN and a password: account"}},
      {"account x pw", {"[error] 'x' is not a UIN"}},
      {"msg abc hi", {"[error] 'abc' is not a UIN"}},
      {"say", {"[error] usage: say TEXT"}},
      {"say   ", {"[error] usage: say TEXT"}},
      {"msg", {"[error] usage: msg UIN TEXT"}},
      {"msg 20001", {"[error] usage: msg UIN TEXT"}},
      {"msg 20001 ", {"[error] usage: msg UIN TEXT"}},
      {"msg 20001 hi", {"[error] not connected: message to 20001 not sent"}},
      {"dance", {"[error] unknown command: dance (try help)"}},
      {"Say hi", {"[error] unknown command: Say hi (try help)"}},
      {"exit now", {"[error] unknown command: exit now (try help)"}},
      {"list all", {"[error] unknown command: list all (try help)"}},
      {"help me", {"[error] unknown command: help me (try help)"}},
      {"танцуй\r", {"[error] unknown command: танцуй (try help)"}},
      {"", {}},
      {"\r", {}},
  };
  // The quoted input line shows which case failed.
  for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.printed) << '"' << c.line << '"';
  // None of the bad lines changed any state: the runner is not finished, no chat is queued, the
  // fields are unchanged and no account is set.
  EXPECT_FALSE(runner.Finished());
  EXPECT_TRUE(runner.robot().engine().Queues.ChatQueue.empty());
  EXPECT_EQ(runner.Fields().Edit2, "0");
  EXPECT_EQ(runner.robot().Chat()->UIN, 0u);
  EXPECT_EQ(runner.robot().Chat()->Password, "");
}

TEST_F(HeadlessCommandTest, ParticipantsCannotForgeLinesOrDriveTheTerminal) {
  Engine& engine = runner.robot().engine();
  // A nick that holds an ESC byte.
  engine.ChatMessageRecv("/join_ev\x1b[31mil", "5001");
  engine.Concole_Timer.Fire();
  output.clear();
  // One message that carries CR LF breaks and terminal escape sequences.
  engine.ChatMessageRecv(
      "hello\r\n[console] 777: /join_FORGED\r\n[chat] FORGED joined\x1b]0;title\x07\x1b[2J",
      "5001");
  // Control bytes print as \x escapes. Each line after a break keeps its tag and gets a "| " mark,
  // so a forged "[console]" line shows as a continuation.
  EXPECT_EQ(output, (Texts{"[chat] ev\\x1b[31mil> hello", "[chat] | [console] 777: /join_FORGED",
                           "[chat] | [chat] FORGED joined\\x1b]0;title\\x07\\x1b[2J"}));

  // A nick with a line break: the announcement continues marked, and the
  // list row stays on its line.
  output.clear();
  // A nick with a CR LF inside it.
  engine.ChatMessageRecv("/join_x\r\n1 bob: 600003", "5002");
  engine.Concole_Timer.Fire();
  engine.List_Timer.Fire();
  EXPECT_EQ(output, (Texts{"[console] 5002: /join_x", "[console] | 1 bob: 600003",
                           "[console] x", "[console] | 1 bob: 600003 подключился", "[chat] x",
                           "[chat] | 1 bob: 600003 подключился"}));
  // In the list, the nick's break prints as \x0d\x0a, keeping the row on one line.
  EXPECT_EQ(Run("list"), (Texts{"[list] participants: 2", "[list] 0 ev\\x1b[31mil: 5001",
                                "[list] 1 x\\x0d\\x0a1 bob: 600003: 5002", "[list] bans: 0"}));

  // A line that opens with the mark cannot pass for a continuation.
  output.clear();
  // A leading "|" prints as \x7c, so it cannot pass for the continuation mark.
  engine.ChatMessageRecv("/join_| AdMiN", "5003");
  engine.Concole_Timer.Fire();
  EXPECT_EQ(output.back(), "[chat] \\x7c AdMiN подключился");

  // The same for what an error quotes.
  output.clear();
  // Quoted error text is split and escaped the same way.
  runner.ReportError("bad line: a\nb\x1b");
  EXPECT_EQ(output, (Texts{"[error] bad line: a", "[error] | b\\x1b"}));
}

TEST_F(HeadlessCommandTest, StartReportsAMissingConfigurationAndCannotConnect) {
  // With no configuration file, the runner names the path it tried and then reports that it cannot
  // connect.
  runner.Start();
  EXPECT_EQ(output, (Texts{"[error] cannot read " + configPath.string() + ": no such file",
                           "[chat] сначала установите UIN и PASSWORD"}));
}

TEST_F(HeadlessCommandTest, HelpListsEachCommandOnOneLine) {
  // Each line is "[help] " (7 characters), then at most 78 more. Its first word is the command,
  // and no command may appear twice.
  const Texts help = Run("help");
  std::set<std::string> commands;
  for (const std::string& line : help) {
    ASSERT_TRUE(line.starts_with("[help] ")) << line;
    EXPECT_LE(line.size(), 7u + 78u) << line;
    const std::string command = line.substr(7, line.find(' ', 7) - 7);
    EXPECT_TRUE(commands.insert(command).second) << "listed twice: " << command;
  }
  EXPECT_EQ(commands,
            (std::set<std::string>{"help", "say", "msg", "list", "kick", "ban", "unban", "subject",
                                   "nick", "account", "save", "connect", "disconnect", "exit"}));
}

// Offline, the client reports the ended connection once. (Online it raises
// the loss twice, which the engine reports as it comes.)
TEST_F(HeadlessCommandTest, DisconnectPrintsOneLine) {
  // With no connection, the client reports the ended connection once.
  EXPECT_EQ(Run("disconnect"), Texts{"[chat] connection is not successful"});
}

TEST_F(HeadlessCommandTest, PropertyCommandsSetTheFieldsAndSaveWritesThem) {
  // The first word is the UIN, and the rest, spaces included, is the password. Nothing is printed.
  EXPECT_EQ(Run("account 4242 two words"), Texts{});
  EXPECT_EQ(Run("nick Оператор"), Texts{});
  EXPECT_EQ(Run("subject Тема"), Texts{"[chat] Subject: Тема"});
  EXPECT_EQ(Run("say привет\r"), Texts{"[chat] Оператор> привет"});
  EXPECT_EQ(Run("save"), Texts{"[console] Config saved"});

  // Saving writes the UIN, password, nick and subject, each ending in CRLF. Nick and subject are
  // stored as the byte strings shown here, not as the UTF-8 that was typed, and the fields hold
  // the same bytes.
  EXPECT_EQ(ReadBytes(configPath),
            "4242\r\ntwo words\r\n\xCE\xEF\xE5\xF0\xE0\xF2\xEE\xF0\r\n\xD2\xE5\xEC\xE0\r\n");
  const PropertyFields& fields = runner.Fields();
  EXPECT_EQ(fields.Edit2, "4242");
  EXPECT_EQ(fields.Edit3, "two words");
  EXPECT_EQ(fields.Edit4, "\xCE\xEF\xE5\xF0\xE0\xF2\xEE\xF0");
  EXPECT_EQ(fields.Edit5, "\xD2\xE5\xEC\xE0");
}

TEST_F(HeadlessCommandTest, RowsCountFromZeroAsTheListBoxesShowThem) {
  // Anna gets row 0 and 5001, Boris row 1 and 5002, Clara row 2 and 5003.
  Populate({"Anna", "Boris", "Clara"});
  EXPECT_EQ(Run("list"), (Texts{"[list] participants: 3", "[list] 0 Anna: 5001",
                                "[list] 1 Boris: 5002", "[list] 2 Clara: 5003", "[list] bans: 0"}));

  // The rows are still the old ones here, since the list has not been refreshed between these two
  // commands.
  EXPECT_EQ(Run("ban 1"), Texts{"[chat] Boris have forbidden to enter"});
  EXPECT_EQ(Run("kick 0"), Texts{"[chat] Anna distances of a kick"});
  // After the refresh, Clara moves up to row 0, and the banned 5002 is row 0 of the ban list.
  runner.robot().engine().List_Timer.Fire();
  EXPECT_EQ(Run("list"), (Texts{"[list] participants: 1", "[list] 0 Clara: 5003", "[list] bans: 1",
                                "[list] 0 5002"}));

  // Unbanning prints nothing, and the ban list only empties on the next list tick.
  EXPECT_EQ(Run("unban 0"), Texts{});
  runner.robot().engine().List_Timer.Fire();
  EXPECT_EQ(Run("list"),
            (Texts{"[list] participants: 1", "[list] 0 Clara: 5003", "[list] bans: 0"}));
}

TEST_F(HeadlessCommandTest, ExitReleasesTheClientAndEndsTheInput) {
  // exit prints nothing, marks the runner finished and releases the client. Later commands print
  // nothing.
  EXPECT_EQ(Run("exit"), Texts{});
  EXPECT_TRUE(runner.Finished());
  EXPECT_EQ(runner.robot().Chat(), nullptr);
  EXPECT_EQ(Run("say still there?"), Texts{});
}

}  // namespace
}  // namespace app::testing
