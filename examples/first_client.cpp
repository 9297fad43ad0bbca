// The smallest whole program on the client library: log in, send one
// message, wait for the answer, disconnect. Read it top to bottom; the
// README's "Using the library" walks through it.
//
//   first-client HOST[:PORT] UIN TO_UIN TEXT    (the password on standard input)
//
// Prints "answer: TEXT" and ends with status 0 when TO_UIN answers within a
// minute; says why and ends with status 1 otherwise.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "client/ICQClient.h"
#include "platform/CodePage.h"
#include "platform/Dispatcher.h"

namespace {

// A text from the network for the terminal: UTF-8, control bytes escaped,
// so that it can neither break the line nor steer the terminal.
std::string Shown(const std::string& text) {
  std::string shown;
  for (const char c : platform::ToUtf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::uint32_t Number(const std::string& text) {
  try {
    std::size_t used = 0;
    const unsigned long value = std::stoul(text, &used);
    if (used == text.size() && value > 0 && value <= 0xFFFFFFFFul)
      return static_cast<std::uint32_t>(value);
  } catch (const std::exception&) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: first-client HOST[:PORT] UIN TO_UIN TEXT\n");
    return 2;
  }
  const std::string server = argv[1];
  const std::size_t colon = server.rfind(':');
  const std::string host = colon == std::string::npos ? server : server.substr(0, colon);
  const std::uint32_t port = colon == std::string::npos ? 5190 : Number(server.substr(colon + 1));
  const std::uint32_t uin = Number(argv[2]);
  const std::uint32_t to = Number(argv[3]);
  if (host.empty() || port == 0 || port > 65535 || uin == 0 || to == 0) {
    std::fprintf(stderr, "first-client: give HOST[:PORT], your UIN and the UIN to write to\n");
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);

  // Every event of the client is raised on the thread the dispatcher is
  // bound to, while that thread runs the dispatcher (runUntil below): the
  // sockets' worker threads hand their news over to it. Handlers may call
  // back into the client.
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  dispatcher.bindToCurrentThread();

  icq::TICQClient client;
  client.UIN = uin;
  client.Password = password;
  client.ICQServer = host;
  client.ICQPort = static_cast<std::uint16_t>(port);
  client.DisableDirectConnections = true;  // no listening port for one message

  bool done = false;
  bool answered = false;
  const std::string toText = std::to_string(to);
  // Texts are 8-bit Windows-1251 on the wire and in the client's events.
  const std::string text = platform::FromUtf8(argv[4]);

  client.OnLogin = [&](icq::TICQClient* sender) {
    std::printf("logged in as %u\n", uin);
    sender->SendMessage(to, text);
  };
  client.OnMessageRecv = [&](icq::TICQClient*, const std::string& msg, const std::string& from) {
    if (from != toText) return;
    std::printf("answer: %s\n", Shown(msg).c_str());
    answered = true;
    done = true;
  };
  // An error comes with a text in the client's error language (the
  // server's refusal of the login, a proxy's or socket's failure);
  // LastError() keeps the last one.
  client.OnError = [](icq::TICQClient*, icq::TErrorType, const std::string& message) {
    std::fprintf(stderr, "error: %s\n", Shown(message).c_str());
  };
  // Why a login failed or the connection went: OnFailure comes right before
  // OnConnectionFailed, with a kind to act on (a bad password is worth no
  // second try, a refused port may be) and a line for people.
  client.OnFailure = [](icq::TICQClient*, const icq::TFailure& failure) {
    std::fprintf(stderr, "no connection: %s\n", Shown(icq::FailureLine(failure)).c_str());
  };
  client.OnConnectionFailed = [&](icq::TICQClient*) { done = true; };
  // The server would not deliver the message (code 4: the recipient is not
  // online and the message could not be kept for it).
  client.OnMessageError = [&](icq::TICQClient*, std::uint16_t code) {
    std::fprintf(stderr, "the server did not deliver the message (error %u)\n", code);
    done = true;
  };

  client.Login();
  if (!dispatcher.runUntil([&] { return done; }, std::chrono::minutes(1)))
    std::fprintf(stderr, "no answer from %u within a minute\n", to);
  // The client reports its own ending as it goes; nobody needs that now.
  client.OnFailure = nullptr;
  client.OnConnectionFailed = nullptr;
  client.Disconnect();
  dispatcher.shutdown();
  return answered ? 0 : 1;
}
