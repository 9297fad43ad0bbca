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

#include "examples/EventLine.h"
#include "examples/OptionReader.h"
#include "examples/PasswordSource.h"
#include "examples/ServerListEvents.h"
#include "examples/ServerReplyEvents.h"
#include "icq/Conversions.h"
#include "client/ICQClient.h"
#include "platform/Dispatcher.h"

namespace {

constexpr const char* kHelp = R"(Usage: zorvel-icq [options]

A command-line ICQ client. It prints every event of the client as one line
on standard output and reads commands from standard input.

Options:
  --server HOST:PORT     login server (default login.icq.com:5190)
  --uin N                the account's UIN
  --password P           the account's password (other users of the
                         machine can read it in the process list)
  --password-file FILE   read the password from the first line of FILE
                         (the line end is not part of it)
  --status N             status to log in with (default 0, online)
  --proxy-type T         none, socks4, socks5, https or http (default none)
  --proxy HOST:PORT      the proxy's address
  --proxy-user U         proxy user name (turns proxy authentication on)
  --proxy-pass P         proxy password
  --proxy-resolve        let the proxy resolve host names
  --http-gateway HOST[:PORT]
                         the HTTP tunnelling gateway for --proxy-type http
                         (default http.proxy.icq.com:80)
  --no-direct            accept no direct peer connections
  --contact UIN          watch this UIN's presence (repeatable)
  --login                log in at start, as if "login" had been read
  --help                 this text

Environment:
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

struct Options {
  std::string server = "login.icq.com";
  std::uint16_t port = 5190;
  std::uint32_t uin = 0;
  std::optional<std::string> password;
  std::optional<std::string> passwordFile;
  std::uint32_t status = 0;
  icq::TProxyType proxyType = icq::P_NONE;
  std::string proxyHost;
  std::uint16_t proxyPort = 0;
  std::string proxyUser;
  std::string proxyPass;
  bool proxyResolve = false;
  std::string gatewayHost = "http.proxy.icq.com";
  std::uint16_t gatewayPort = 80;
  bool noDirect = false;
  bool loginAtStart = false;
  std::vector<std::string> contacts;
};

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "zorvel-icq: %s (try --help)\n", problem.c_str());
  std::exit(2);
}

std::uint64_t Number(std::string_view text, std::uint64_t max, const char* what) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos ||
      text.size() > 10) {
    Usage(std::string("not a number for ") + what + ": " + std::string(text));
  }
  const auto value = static_cast<std::uint64_t>(icq::TextToInt(text));
  if (value > max) Usage(std::string("out of range for ") + what + ": " + std::string(text));
  return value;
}

void HostPort(std::string_view text, std::string& host, std::uint16_t& port, const char* what) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) Usage(std::string(what) + " needs HOST:PORT");
  host = std::string(text.substr(0, colon));
  port = static_cast<std::uint16_t>(Number(text.substr(colon + 1), 65535, what));
}

Options Parse(int argc, char** argv) {
  Options options;
  examples::OptionReader reader(argc, argv, kHelp, Usage);
  auto value = [&reader] { return reader.Value(); };
  for (std::string_view arg; reader.Next(arg);) {
    if (arg == "--server") {
      HostPort(value(), options.server, options.port, "--server");
    } else if (arg == "--uin") {
      options.uin = static_cast<std::uint32_t>(Number(value(), 0xFFFFFFFF, "--uin"));
    } else if (arg == "--password") {
      options.password = value();
    } else if (arg == "--password-file") {
      options.passwordFile = value();
    } else if (arg == "--status") {
      options.status = static_cast<std::uint32_t>(Number(value(), 0xFFFFFFFF, "--status"));
    } else if (arg == "--proxy-type") {
      const std::string_view type = value();
      if (type == "none")
        options.proxyType = icq::P_NONE;
      else if (type == "socks4")
        options.proxyType = icq::P_SOCKS4;
      else if (type == "socks5")
        options.proxyType = icq::P_SOCKS5;
      else if (type == "https")
        options.proxyType = icq::P_HTTPS;
      else if (type == "http")
        options.proxyType = icq::P_HTTP;
      else
        Usage("unknown proxy type: " + std::string(type));
    } else if (arg == "--proxy") {
      HostPort(value(), options.proxyHost, options.proxyPort, "--proxy");
    } else if (arg == "--http-gateway") {
      const std::string gateway(value());
      if (gateway.find(':') == std::string::npos) {
        options.gatewayHost = gateway;
        options.gatewayPort = 80;
      } else {
        HostPort(gateway, options.gatewayHost, options.gatewayPort, "--http-gateway");
      }
    } else if (arg == "--proxy-user") {
      options.proxyUser = value();
    } else if (arg == "--proxy-pass") {
      options.proxyPass = value();
    } else if (arg == "--proxy-resolve") {
      options.proxyResolve = true;
    } else if (arg == "--no-direct") {
      options.noDirect = true;
    } else if (arg == "--contact") {
      options.contacts.emplace_back(value());
    } else if (arg == "--login") {
      options.loginAtStart = true;
    } else {
      Usage("unknown option: " + std::string(arg));
    }
  }
  if (options.password && options.passwordFile) Usage("--password and --password-file both given");
  if (options.passwordFile) {
    std::string error;
    options.password = examples::ReadPasswordFile(*options.passwordFile, error);
    if (!error.empty()) Usage(error);
  } else if (!options.password) {
    options.password = examples::PasswordFromEnvironment("ZORVEL_PASSWORD");
  }
  return options;
}

void Print(const examples::EventLine& line) {
  std::fputs(line.str().c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

using examples::EventLine;

void WireEvents(icq::TICQClient& client) {
  client.OnLogin = [](icq::TICQClient*) { Print(EventLine("Login")); };
  client.OnConnectionFailed = [](icq::TICQClient*) { Print(EventLine("ConnectionFailed")); };
  client.OnFailure = [](icq::TICQClient*, const icq::TFailure& failure) {
    EventLine line("Failure");
    line.add("kind", icq::FailureKindName(failure.Kind)).add("text", failure.Text);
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
    Print(EventLine("SendHeld").add("held", std::uint64_t{held ? 1u : 0u}));
  };
  client.OnDirectPacketAck = [](icq::TICQClient*, std::uint16_t id) {
    Print(EventLine("DirectPacketAck").add("id", std::uint64_t{id}));
  };
  client.OnPktDirectParse = [](icq::TICQClient*, const void*, std::uint32_t bufLen, bool incoming,
                               std::uint32_t uin) {
    Print(EventLine("PktDirectParse")
              .add("buflen", std::uint64_t{bufLen})
              .add("incoming", std::uint64_t{incoming ? 1u : 0u})
              .add("uin", std::uint64_t{uin}));
  };
  examples::WireServerReplyEvents(client, Print);
  examples::WireServerListEvents(client, Print);
}

// The text up to the first blank, and the rest after that blank.
std::pair<std::string, std::string> FirstWord(const std::string& text) {
  const std::size_t space = text.find(' ');
  if (space == std::string::npos) return {text, std::string()};
  return {text.substr(0, space), text.substr(space + 1)};
}

// The UIN a command names, or a "#" line saying that it names none.
std::optional<std::uint32_t> UinOf(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
      text.size() > 10 || icq::TextToInt(text) > 0xFFFFFFFF) {
    std::printf("# not a UIN: %s\n", examples::EscapeValue(text).c_str());
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(icq::TextToInt(text));
}

// Logs in and tells where peers can reach this client directly.
void LogIn(icq::TICQClient& client, std::uint32_t status) {
  client.Login(status, false);
  if (const direct::TicqDCM* manager = client.DirectManager()) {
    std::printf("# direct connections on port %u\n", unsigned{manager->ListenPort});
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  dispatcher.bindToCurrentThread();

  icq::TICQClient client;
  client.ICQServer = options.server;
  client.ICQPort = options.port;
  client.UIN = options.uin;
  client.Password = options.password.value_or("");
  client.ProxyType = options.proxyType;
  client.ProxyHost = options.proxyHost;
  client.ProxyPort = options.proxyPort;
  client.ProxyUserID = options.proxyUser;
  client.ProxyPass = options.proxyPass;
  client.ProxyAuth = !options.proxyUser.empty();
  client.ProxyResolve = options.proxyResolve;
  client.Net().HTTPGatewayHost = options.gatewayHost;
  client.Net().HTTPGatewayPort = options.gatewayPort;
  client.DisableDirectConnections = options.noDirect;
  client.ContactList = options.contacts;
  WireEvents(client);

  bool quit = false;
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
      const auto [uin, reason] = FirstWord(line.substr(8));
      if (const auto number = UinOf(uin)) client.RequestAuthorization(*number, reason);
    } else if (line.starts_with("auth ")) {
      const auto [uin, rest] = FirstWord(line.substr(5));
      const auto [answer, reason] = FirstWord(rest);
      if (answer != "yes" && answer != "no") {
        std::printf("# not yes or no: %s\n", examples::EscapeValue(answer).c_str());
      } else if (const auto number = UinOf(uin)) {
        client.SendAuthResponse(*number, answer == "yes", reason);
      }
    } else if (line.starts_with("send ")) {
      const auto [uin, text] = FirstWord(line.substr(5));
      if (const auto number = UinOf(uin)) client.SendMessage(*number, text);
    } else if (!line.empty()) {
      std::printf("# unknown command: %s\n", examples::EscapeValue(line).c_str());
    }
    std::fflush(stdout);
  };

  // Standard input is read on a thread of its own; each line is handed to
  // the main thread, where the client lives.
  std::thread reader([&dispatcher, &command] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!dispatcher.synchronize([&] { command(line); })) return;
    }
    dispatcher.synchronize([&] { command("quit"); });
  });

  if (options.loginAtStart) LogIn(client, options.status);
  dispatcher.runUntil([&] { return quit; }, std::chrono::milliseconds::max());
  dispatcher.shutdown();
  reader.detach();  // may still wait for input; the process ends anyway
  std::fflush(stdout);
  std::_Exit(0);
}
