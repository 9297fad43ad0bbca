#include "app/HeadlessRunner.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>

#include "app/TerminalText.h"
#include "client/ConnectionFailure.h"
#include "platform/CodePage.h"

namespace app {

namespace {

constexpr std::string_view kChatPrefix = "[chat] ";
constexpr std::string_view kConsolePrefix = "[console] ";
constexpr std::string_view kListPrefix = "[list] ";
constexpr std::string_view kErrorPrefix = "[error] ";
constexpr std::string_view kHelpPrefix = "[help] ";

// The block of Usage() that "help" prints: one line per command.
constexpr std::string_view kCommandsHeading = "Commands (UTF-8, one a line):\n";

// The first word of `text` and what follows the blank after it; the rest is
// empty when there is no blank.
struct Split {
  std::string word;
  std::string rest;
  bool hasRest = false;
};

Split SplitWord(const std::string& text) {
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) return {text, {}, false};
  return {text.substr(0, blank), text.substr(blank + 1), true};
}

bool IsBlank(const std::string& text) {
  return text.find_first_not_of(' ') == std::string::npos;
}

}  // namespace

const char* HeadlessRunner::Usage() {
  return R"(Commands (UTF-8, one a line):
  help                  this list of commands
  say TEXT              TEXT to the room under the operator's nick
  msg UIN TEXT          TEXT to that UIN alone ("to UIN: TEXT" in the log)
  list                  the participant and ban lists, rows counted from 0
  kick ROW              removes the participant of row ROW
  ban ROW               bans and removes the participant of row ROW
  unban ROW             lifts the ban of ban-list row ROW
  subject TEXT          sets the room's subject and announces it
  nick TEXT             sets the operator's nick
  account UIN PASSWORD  the robot's UIN and password for the next connect
  save                  writes the configuration file
  connect               logs in and starts the robot's timers
  disconnect            logs out and stops the timers
  exit                  ends the program (so do end of input, SIGTERM, Ctrl+C)

Output (UTF-8, one line each):
  [chat] LINE           a line of the chat log
  [console] LINE        a line of the console log
  [list] ...            the answer to "list"
  [help] ...            the answer to "help"
  [error] TEXT          an error; the program goes on
A line break inside an entry continues on a new line with the same prefix
and "| " after it ("[chat] | ..."); an entry that starts with "|" has it
written as \x7c, so "| " after a prefix always means a continuation. A
list row stays on one line: its line breaks are written as \x0d and \x0a.
Other control characters are written as \xHH (ESC as \x1b).
)";
}

HeadlessRunner::HeadlessRunner(Output output, ConfigLocation config, const RobotNetwork& network,
                               const std::optional<Reconnector::Backoff>& reconnect)
    : output_(std::move(output)),
      chatLog_(*this, std::string(kChatPrefix)),
      consoleLog_(*this, std::string(kConsolePrefix)),
      robot_(chatLog_, consoleLog_, std::move(config), network),
      fields_(InitialPropertyFields()) {
  robot_.engine().SetErrorHandler([this](const std::string& text) { ReportError(text); });
  if (reconnect) {
    reconnector_ = std::make_unique<Reconnector>(
        [this] {
          try {
            robot_.engine().N3Click();
          } catch (const std::exception& error) {
            ReportError(error.what());
          }
        },
        consoleLog_, *reconnect);
    robot_.SetConnectionObserver([this](bool loggedIn) {
      if (loggedIn) {
        reconnector_->LoggedIn();
      } else if (const icq::TFailure& failure = robot_.Chat()->LastFailure();
                 icq::RefusesCredentials(failure)) {
        reconnector_->Refused(icq::FailureLine(failure));
      } else {
        reconnector_->ConnectionLost();
      }
    });
  }
}

void HeadlessRunner::Start() {
  fields_ = robot_.engine().FormCreate();
  try {
    Connect();
  } catch (const std::exception& error) {
    ReportError(error.what());
  }
}

void HeadlessRunner::Connect() {
  Engine& engine = robot_.engine();
  engine.N3Click();
  // Without a UIN or password the connect only wrote its hint: nothing to
  // keep up.
  if (reconnector_) reconnector_->SetWanted(engine.Chat_Timer.Enabled());
}

void HeadlessRunner::Disconnect() {
  // Told first: the disconnect reports the lost connection itself.
  if (reconnector_) reconnector_->SetWanted(false);
  robot_.engine().N4Click();
}

void HeadlessRunner::Execute(std::string_view utf8Line) {
  if (finished_) return;
  if (utf8Line.ends_with('\r')) utf8Line.remove_suffix(1);
  if (utf8Line.empty()) return;
  const std::string line = platform::FromUtf8(utf8Line);
  try {
    Run(line);
  } catch (const std::exception& error) {
    // As the window's message box: the action changed nothing and the
    // program goes on.
    ReportError(error.what());
  }
}

void HeadlessRunner::ReportError(std::string_view text) {
  Print(kErrorPrefix, text);
}

void HeadlessRunner::Run(const std::string& line) {
  Engine& engine = robot_.engine();
  const Split command = SplitWord(line);
  const std::string& name = command.word;
  const std::string& argument = command.rest;

  if (name == "say") {
    // The window sends an empty line as the operator's nick alone; typed
    // here, a bare "say" is a slip.
    if (IsBlank(argument)) {
      ReportError("usage: say TEXT");
      return;
    }
    std::string edit1 = argument;
    engine.Button1Click(edit1);
  } else if (name == "msg") {
    const Split message = SplitWord(argument);
    if (message.word.empty() || IsBlank(message.rest)) {
      ReportError("usage: msg UIN TEXT");
      return;
    }
    std::string edit8 = message.rest;
    engine.Button5Click(message.word, edit8);
  } else if (name == "kick") {
    if (const auto row = Row(argument, engine.Queues.Participant_List.size(), "participant"))
      engine.kick1Click(*row);
  } else if (name == "ban") {
    if (const auto row = Row(argument, engine.Queues.Participant_List.size(), "participant"))
      engine.ban1Click(*row);
  } else if (name == "unban") {
    if (const auto row = Row(argument, engine.Queues.BAN_LOG.size(), "ban")) engine.ban2Click(*row);
  } else if (name == "subject") {
    engine.Button4Click(argument);
    fields_.Edit5 = argument;
  } else if (name == "nick") {
    engine.Button3Click(argument);
    fields_.Edit4 = argument;
  } else if (name == "account") {
    const Split account = SplitWord(argument);
    if (!account.hasRest || account.rest.empty()) {
      ReportError("account needs a UIN and a password: " + line);
      return;
    }
    engine.Button2Click(account.word, account.rest);
    fields_.Edit2 = account.word;
    fields_.Edit3 = account.rest;
  } else if (command.hasRest) {
    // Every other command stands alone on its line.
    ReportError("unknown command: " + line + " (try help)");
  } else if (name == "help") {
    PrintHelp();
  } else if (name == "list") {
    PrintLists();
  } else if (name == "save") {
    engine.saveconfig1Click();
  } else if (name == "connect") {
    Connect();
  } else if (name == "disconnect") {
    Disconnect();
  } else if (name == "exit") {
    if (reconnector_) reconnector_->SetWanted(false);
    robot_.N2Click();
    finished_ = true;
  } else {
    ReportError("unknown command: " + line + " (try help)");
  }
}

void HeadlessRunner::PrintHelp() {
  // The commands as --help lists them, so that the two never differ.
  std::string_view usage = Usage();
  const std::size_t heading = usage.find(kCommandsHeading);
  if (heading == std::string_view::npos) return;
  usage = usage.substr(heading + kCommandsHeading.size());
  usage = usage.substr(0, usage.find("\n\n"));
  while (!usage.empty()) {
    const std::size_t end = std::min(usage.find('\n'), usage.size());
    std::string_view line = usage.substr(0, end);
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    output_(std::string(kHelpPrefix) + std::string(line));
    usage.remove_prefix(std::min(end + 1, usage.size()));
  }
}

void HeadlessRunner::PrintLists() {
  const MessageQueues& queues = robot_.engine().Queues;
  Print(kListPrefix, "participants: " + std::to_string(queues.Participant_List.size()));
  // A row holds a participant's nick: it stays on its line, so that no nick
  // can add a row the operator would kick or ban by.
  for (std::size_t row = 0; row < queues.Participant_List.size(); ++row)
    PrintRow(std::to_string(row) + " " + queues.Participant_List[row]);
  Print(kListPrefix, "bans: " + std::to_string(queues.BAN_LOG.size()));
  for (std::size_t row = 0; row < queues.BAN_LOG.size(); ++row)
    PrintRow(std::to_string(row) + " " + queues.BAN_LOG[row]);
}

std::optional<int> HeadlessRunner::Row(const std::string& text, std::size_t rows,
                                       const char* listName) {
  int row = -1;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, row);
  // Digits only: no sign, and nothing the window's list box could not
  // select.
  if (text.empty() || text.front() == '-' || error != std::errc() || stop != end) {
    ReportError("not a row number: " + text);
    return std::nullopt;
  }
  if (static_cast<std::size_t>(row) >= rows) {
    ReportError("no row " + text + " in the " + listName + " list");
    return std::nullopt;
  }
  return row;
}

void HeadlessRunner::Print(std::string_view prefix, std::string_view cp1251Text) {
  // Every physical line keeps the prefix, every continuation is marked, and
  // no control character reaches the terminal: a participant can neither
  // forge a line nor drive the terminal.
  for (const std::string& line : TerminalEntry(cp1251Text)) output_(std::string(prefix) + line);
}

void HeadlessRunner::PrintRow(std::string_view cp1251Row) {
  output_(std::string(kListPrefix) + TerminalLine(cp1251Row));
}

}  // namespace app
