// zorvel-icq: a command-line ICQ client over TICQClient. It prints every
// event as one line (see EventLine.h) and takes commands from standard
// input, one a line. Run with --help for the details.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/RobotNetwork.h"
#include "cli/Program.h"
#include "examples/EventLine.h"
#include "examples/PasswordSource.h"
#include "examples/ServerListEvents.h"
#include "examples/ServerReplyEvents.h"
#include "icq/Conversions.h"
#include "client/ICQClient.h"
#include "platform/Dispatcher.h"

namespace {

constexpr const char* kSummary =
    "A command-line ICQ client. It prints every event of the client as one line\n"
    "on standard output and reads commands from standard input.\n";

// Fixed text: the command list must be kept in step with the branches of the command lambda in
// main, and the output description with EventLine and the handlers in WireEvents, by hand.
constexpr const char* kFooter = R"(Environment:
  ZORVEL_PASSWORD        the password, when neither --password nor
                         --password-file is given

Commands (one a line on standard input):
  login                  log in
  disconnect             end the connection
  send UIN TEXT          send TEXT (the rest of the line, bytes unchanged)
  offline                ask the server for the messages kept while offline
                         (they are deleted on the server once received)
  info UIN               ask the server for the UIN's directory information
  shortinfo UIN          ask for the UIN's nick, names and e-mail address
  serverlist             ask for the contact list stored on the server
  authreq UIN TEXT       ask UIN for authorisation, with TEXT as the reason
  auth UIN yes|no TEXT   answer UIN's authorisation request
  quit                   end the program (also at the end of the input)

Output: one line per event: the event's name without "On", then key=value
fields separated by blanks, for example
  Login
  StatusChange uin=12345 status=0
  MessageRecv uin=12345 msg=hello\x20there
  Error type=6 msg=Bad\x20password
  Failure kind=connection-refused text=connection\x20refused code=111 address=127.0.0.1:1
  ConnectionFailed
An event that carries a list prints the number of items and then one line
per item, named after the list:
  UserInfoInterests uin=12345 interests=1
  Interests item=Sports=football
Dates are written as 2004-02-29T10:05:00, as the server sent them.
Every byte of a value outside printable ASCII, every blank and every
backslash is written as \xHH (two hex digits); texts are the client's 8-bit
bytes (Windows-1251). Lines about the program itself begin with "#".
)";

// Filled by Parse and read once by main to set up the client before any login.
struct Options {
  // Server, proxy, HTTP gateway and direct-connection settings filled by the app:: option helpers;
  // a missing server falls back to login.icq.com:cli::kIcqPort in main.
  app::RobotNetwork network;
  std::uint32_t uin = 0;
  // Taken from --password, else from the first line of --password-file, else from ZORVEL_PASSWORD;
  // main turns a missing value into an empty password.
  std::optional<std::string> password;
  std::optional<std::string> passwordFile;
  // Passed to Login on every "login" command, so a disconnect followed by a new login keeps the
  // same status.
  std::uint32_t status = 0;
  bool loginAtStart = false;
  // Kept as given text, in command-line order, without a UIN check; main assigns them to the
  // client's ContactList before any login.
  std::vector<std::string> contacts;
};

// Parses the command line into `options`; the exit status when the program
// ends here.
std::optional<int> Parse(int argc, char** argv, Options& options) {
  cli::Program program("zorvel-icq", kSummary, kFooter);
  app::AddServerOption(program, options.network);
  // The lower bound is 0, so an absent --uin reaches the client as UIN 0.
  program.Number("--uin", "N", "the account's UIN", options.uin, 0, 0xFFFFFFFF);
  // The Option handle is kept only so that the Check below can tell whether the option was given;
  // the callback returns an empty string to accept the text.
  const cli::Option password = program.Value(
      "--password", "P",
      "the account's password (other users of the\n"
      "machine can read it in the process list)",
      [&options](const std::string& text) {
        options.password = text;
        return std::string();
      });
  // Only the path is stored here; the file is read after ParseMain succeeds, so a bad command line
  // never opens it.
  const cli::Option passwordFile = program.Value(
      "--password-file", "FILE",
      "read the password from the first line of FILE\n"
      "(the line end is not part of it)",
      [&options](const std::string& text) {
        options.passwordFile = text;
        return std::string();
      });
  program.Number("--status", "N", "status to log in with (default 0, online)", options.status, 0,
                 0xFFFFFFFF);
  app::AddProxyOptions(program, options.network);
  program.Flag("--proxy-resolve", options.network.proxy.Resolve,
               "let the proxy resolve host names");
  app::AddDirectOptions(program, options.network, false);
  // Each occurrence appends, duplicates included.
  program.Values("--contact", "UIN", "watch this UIN's presence (repeatable)",
                 [&options](const std::string& text) {
                   options.contacts.push_back(text);
                   return std::string();
                 });
  program.Flag("--login", options.loginAtStart,
               "log in at start, as if \"login\" had been read");
  // Captures the two handles by value; a non-empty returned string is the complaint shown to the
  // user.
  program.Check([password, passwordFile] {
    return password.Given() && passwordFile.Given()
               ? std::string("--password and --password-file both given")
               : std::string();
  });
  // When ParseMain yields a status, it becomes the exit status and none of the password sources
  // below is consulted.
  if (const std::optional<int> status = program.ParseMain(argc, argv)) return status;

  // The file takes precedence over the environment; --password cannot also be present because of
  // the Check above.
  if (options.passwordFile) {
    std::string error;
    options.password = examples::ReadPasswordFile(*options.passwordFile, error);
    // Failure is judged by the error text, not by the returned password.
    if (!error.empty()) {
      std::fputs(program.ErrorLine(error).c_str(), stderr);
      return 2;
    }
  } else if (!options.password) {
    // The environment is read only when neither option gave a password.
    options.password = examples::PasswordFromEnvironment("ZORVEL_PASSWORD");
  }
  return std::nullopt;
}

// Flushes after every line, so a program reading the pipe sees each event when it happens rather
// than when a buffer fills; also handed to the Wire*Events helpers as their printer.
void Print(const examples::EventLine& line) {
  std::fputs(line.str().c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

using examples::EventLine;

// Each handler assigned here only prints and never calls back into the client; it must run before
// any Login so that early events are printed.
void WireEvents(icq::TICQClient& client) {
  client.OnLogin = [](icq::TICQClient*) { Print(EventLine("Login")); };
  client.OnConnectionFailed = [](icq::TICQClient*) { Print(EventLine("ConnectionFailed")); };
  client.OnFailure = [](icq::TICQClient*, const icq::TFailure& failure) {
    EventLine line("Failure");
    line.add("kind", icq::FailureKindName(failure.Kind)).add("text", failure.Text);
    // Optional fields are left out when zero or empty, so a reader of the output cannot rely on a
    // fixed set of fields.
    if (failure.Code != 0) line.add("code", std::uint64_t{failure.Code});
    if (!failure.ServerText.empty()) line.add("servertext", failure.ServerText);
    if (!failure.Address.empty()) line.add("address", failure.Address);
    Print(line);
  };
  client.OnMessageError = [](icq::TICQClient*, std::uint16_t code) {
    Print(EventLine("MessageError").add("code", std::uint64_t{code}));
  };
  client.OnError = [](icq::TICQClient*, icq::TErrorType type, const std::string& msg) {
    Print(EventLine("Error").add("type", std::uint64_t{type}).add("msg", msg));
  };
  client.OnMessageRecv = [](icq::TICQClient*, const std::string& msg, const std::string& uin) {
    Print(EventLine("MessageRecv").add("uin", uin).add("msg", msg));
  };
  client.OnStatusChange = [](icq::TICQClient*, const std::string& uin, std::uint32_t status) {
    Print(EventLine("StatusChange").add("uin", uin).add("status", std::uint64_t{status}));
  };
  client.OnUserOffline = [](icq::TICQClient*, const std::string& uin) {
    Print(EventLine("UserOffline").add("uin", uin));
  };
  client.OnOnlineInfo = [](icq::TICQClient*, const std::string& uin, std::uint16_t port,
                           const std::string& internalIP, const std::string& externalIP,
                           icq::TDateTime onlineTime, std::uint16_t idle, std::uint32_t icqVersion,
                           std::uint32_t mirandaVersion, std::uint8_t protoVer,
                           std::uint8_t userCaps) {
    Print(EventLine("OnlineInfo")
              .add("uin", uin)
              .add("port", std::uint64_t{port})
              .add("internal", internalIP)
              .add("external", externalIP)
              .add("onlinetime", std::to_string(onlineTime))
              .add("idle", std::uint64_t{idle})
              .add("icqversion", std::uint64_t{icqVersion})
              .add("mirandaversion", std::uint64_t{mirandaVersion})
              .add("protover", std::uint64_t{protoVer})
              .add("caps", std::uint64_t{userCaps}));
  };
  client.OnMsgAck = [](icq::TICQClient*, const std::string& uin, std::uint16_t id) {
    Print(EventLine("MsgAck").add("uin", uin).add("id", std::uint64_t{id}));
  };
  client.OnAdvancedMsgAck = [](icq::TICQClient*, const std::string& uin, std::uint16_t id,
                               std::uint8_t acceptType, const std::string& acceptMsg) {
    Print(EventLine("AdvancedMsgAck")
              .add("uin", uin)
              .add("id", std::uint64_t{id})
              .add("accepttype", std::uint64_t{acceptType})
              .add("acceptmsg", acceptMsg));
  };
  client.OnAutoMsgResponse = [](icq::TICQClient*, const std::string& uin, std::uint16_t id,
                                std::uint8_t respStatus, const std::string& msg) {
    Print(EventLine("AutoMsgResponse")
              .add("uin", uin)
              .add("id", std::uint64_t{id})
              .add("status", std::uint64_t{respStatus})
              .add("msg", msg));
  };
  client.OnURLRecv = [](icq::TICQClient*, const std::string& description, const std::string& url,
                        const std::string& uin) {
    Print(EventLine("URLRecv").add("uin", uin).add("description", description).add("url", url));
  };
  client.OnWPagerRecv = [](icq::TICQClient*, const std::string& sender, const std::string& email,
                           const std::string& senderIP, const std::string& msg) {
    Print(EventLine("WPagerRecv")
              .add("sender", sender)
              .add("email", email)
              .add("ip", senderIP)
              .add("msg", msg));
  };
  client.OnContactListRecv = [](icq::TICQClient*, const std::string& uin,
                                std::vector<std::string> contacts) {
    EventLine line("ContactListRecv");
    line.add("uin", uin);
    // One contact= field per entry, all on the same line; an empty list prints only uin.
    for (const std::string& contact : contacts) line.add("contact", contact);
    Print(line);
  };
  client.OnContactListRequest = [](icq::TICQClient*, const std::string& uin,
                                   const std::string& reason) {
    Print(EventLine("ContactListRequest").add("uin", uin).add("reason", reason));
  };
  client.OnFTRequest = [](icq::TICQClient*, const icq::TFTRequestRec& request) {
    Print(EventLine("FTRequest")
              .add("uin", std::uint64_t{request.RequestUIN})
              .add("description", request.Description)
              .add("file", request.FileName)
              .add("size", std::uint64_t{request.FileSize})
              .add("port", std::uint64_t{request.Port}));
  };
  client.OnSMSReply = [](icq::TICQClient*, const std::string& source, const std::string& sender,
                         const std::string& time, const std::string& text) {
    Print(EventLine("SMSReply")
              .add("source", source)
              .add("sender", sender)
              .add("time", time)
              .add("text", text));
  };
  client.OnNewUINRegistered = [](icq::TICQClient*, const std::string& uin) {
    Print(EventLine("NewUINRegistered").add("uin", uin));
  };
  client.OnNewUINRefused = [](icq::TICQClient*) { Print(EventLine("NewUINRefused")); };
  client.OnRateChange = [](icq::TICQClient*, std::uint16_t classId, std::uint16_t code) {
    Print(EventLine("RateChange")
              .add("class", std::uint64_t{classId})
              .add("code", std::uint64_t{code}));
  };
  client.OnSendHeld = [](icq::TICQClient*, bool held) {
    // EventLine is given a number, so the flag prints as 1 or 0.
    Print(EventLine("SendHeld").add("held", std::uint64_t{held ? 1u : 0u}));
  };
  client.OnDirectPacketAck = [](icq::TICQClient*, std::uint16_t id) {
    Print(EventLine("DirectPacketAck").add("id", std::uint64_t{id}));
  };
  // Only the buffer's length is printed; its bytes are ignored.
  client.OnPktDirectParse = [](icq::TICQClient*, const void*, std::uint32_t bufLen, bool incoming,
                               std::uint32_t uin) {
    Print(EventLine("PktDirectParse")
              .add("buflen", std::uint64_t{bufLen})
              .add("incoming", std::uint64_t{incoming ? 1u : 0u})
              .add("uin", std::uint64_t{uin}));
  };
  // The remaining events are wired by the helpers with the same Print, so their lines share this
  // format.
  examples::WireServerReplyEvents(client, Print);
  examples::WireServerListEvents(client, Print);
}

// The text up to the first blank, and the rest after that blank.
std::pair<std::string, std::string> FirstWord(const std::string& text) {
  // Splits at the first single blank only: "12 a  b" gives "12" and "a  b". A leading blank gives
  // an empty first word, which UinOf then rejects.
  const std::size_t space = text.find(' ');
  if (space == std::string::npos) return {text, std::string()};
  return {text.substr(0, space), text.substr(space + 1)};
}

// The UIN a command names, or a "#" line saying that it names none.
std::optional<std::uint32_t> UinOf(const std::string& text) {
  // Digits only, at most ten of them, and a value no greater than 0xFFFFFFFF. Thanks to the
  // short-circuit, TextToInt only sees strings of ten digits or fewer. "4294967296" has ten digits
  // but is rejected by the last test; "0" passes.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      text.size() > 10 || icq::TextToInt(text) > 0xFFFFFFFF) {
    // The caller does nothing more with a rejected UIN, so this "#" line is the only trace of the
    // dropped command.
    std::printf("# not a UIN: %s\n", examples::EscapeValue(text).c_str());
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(icq::TextToInt(text));
}

// Logs in and tells where peers can reach this client directly.
void LogIn(icq::TICQClient& client, std::uint32_t status) {
  client.Login(status, false);
  // The port is printed only when the client has a direct-connection manager right after Login.
  if (const direct::TicqDCM* manager = client.DirectManager()) {
    std::printf("# direct connections on port %u\n", unsigned{manager->ListenPort});
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> status = Parse(argc, argv, options)) return *status;
  // Bound before the client is created, so every client event and every command runs on this
  // thread.
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  dispatcher.bindToCurrentThread();

  icq::TICQClient client;
  const app::ServerAddress server =
      options.network.server.value_or(app::ServerAddress{"login.icq.com", cli::kIcqPort});
  client.ICQServer = server.host;
  client.ICQPort = server.port;
  client.UIN = options.uin;
  client.Password = options.password.value_or("");
  client.Proxy = options.network.proxy;
  if (options.network.gateway) {
    client.Net().HTTPGatewayHost = options.network.gateway->host;
    client.Net().HTTPGatewayPort = options.network.gateway->port;
  }
  client.DisableDirectConnections = options.network.noDirect;
  client.ContactList = options.contacts;
  WireEvents(client);

  // Set only by the command lambda and read only by the runUntil predicate, both on the main
  // thread.
  bool quit = false;
  // Runs only on the main thread through synchronize, so it can call the client directly; unknown
  // or malformed lines print a "#" line and change nothing.
  auto command = [&](const std::string& line) {
    if (line == "login") {
      LogIn(client, options.status);
    } else if (line == "disconnect") {
      client.Disconnect();
    } else if (line == "quit") {
      quit = true;
    } else if (line == "offline") {
      client.RequestOfflineMessages();
    } else if (line.starts_with("info ") || line.starts_with("shortinfo ")) {
      const std::string uin = line.substr(line.find(' ') + 1);
      if (const auto number = UinOf(uin)) {
        if (line.starts_with("info ")) {
          client.RequestInfo(*number);
        } else {
          client.RequestShortInfo(*number);
        }
      }
    } else if (line == "serverlist") {
      client.RequestServerList();
    } else if (line.starts_with("authreq ")) {
      // substr(8) skips "authreq "; the reason may be empty.
      const auto [uin, reason] = FirstWord(line.substr(8));
      if (const auto number = UinOf(uin)) client.RequestAuthorization(*number, reason);
    } else if (line.starts_with("auth ")) {
      const auto [uin, rest] = FirstWord(line.substr(5));
      // The answer is the second word and the reason is the rest. The answer is checked before the
      // UIN, so a line with both wrong reports only the answer.
      const auto [answer, reason] = FirstWord(rest);
      if (answer != "yes" && answer != "no") {
        std::printf("# not yes or no: %s\n", examples::EscapeValue(answer).c_str());
      } else if (const auto number = UinOf(uin)) {
        client.SendAuthResponse(*number, answer == "yes", reason);
      }
    } else if (line.starts_with("send ")) {
      const auto [uin, text] = FirstWord(line.substr(5));
      // An empty text, as in "send 123", still reaches SendMessage.
      if (const auto number = UinOf(uin)) client.SendMessage(*number, text);
    } else if (!line.empty()) {
      std::printf("# unknown command: %s\n", examples::EscapeValue(line).c_str());
    }
    // Flushes the "#" lines, which printf writes without flushing.
    std::fflush(stdout);
  };

  // Standard input is read on a thread of its own; each line is handed to
  // the main thread, where the client lives.
  std::thread reader([&dispatcher, &command] {
    std::string line;
    while (std::getline(std::cin, line)) {
      // Drops a trailing carriage return so that CRLF input gives the same commands.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Stops reading as soon as synchronize returns false, and in that case sends no "quit".
      if (!dispatcher.synchronize([&] { command(line); })) return;
    }
    // The end of input acts as the quit command.
    dispatcher.synchronize([&] { command("quit"); });
  });

  if (options.loginAtStart) LogIn(client, options.status);
  // The maximal duration makes quit the only way out of the loop.
  dispatcher.runUntil([&] { return quit; }, std::chrono::milliseconds::max());
  dispatcher.shutdown();
  // The reader may be blocked in getline, so it is detached rather than joined.
  reader.detach();  // may still wait for input; the process ends anyway
  std::fflush(stdout);
  // _Exit skips static destructors and atexit handlers, so the process ends even with the reader
  // still blocked; that is why stdout is flushed first. The exit status is always 0.
  std::_Exit(0);
}
