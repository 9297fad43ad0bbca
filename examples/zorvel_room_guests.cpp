// zorvel-room-guests: a few simulated participants for the robot's room,
// so that a robot on the local server has somebody to talk to. Run with
// --help for the details.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/ServerAddress.h"
#include "examples/OptionReader.h"
#include "examples/SimulatedGuest.h"
#include "platform/CodePage.h"
#include "platform/Dispatcher.h"

namespace {

constexpr const char* kHelp = R"(Usage: zorvel-room-guests [options]

Simulated participants of the robot's chat room. Each guest logs in under
its own UIN, waits until the robot is online, joins with /join_NICK and then
now and then says a canned line (English or Russian), asks for /list or
changes its nick to NICK2 and back. A guest the robot no longer knows
(kicked, say) joins again after a pause; a guest that is told it is banned
stays quiet; a failed login is tried again after a pause.

Options:
  --server HOST:PORT        the ICQ server (the local one, usually)
  --robot UIN               the robot's UIN
  --guest UIN:PASSWORD:NICK a guest (repeatable; at least one)
  --interval-ms N           mean pause between a guest's lines (default 8000)
  --retry-ms N              pause before a login or a join is tried again
                            (default 10000)
  --seed N                  make the guests' choices repeatable
  --quiet                   print nothing
  --help                    this text

Output: one line per event, in UTF-8: "NICK says: ...", "NICK got: ...",
"NICK joined", and so on. SIGINT or SIGTERM ends the program; every guest
disconnects first.
)";

struct GuestAccount {
  std::uint32_t uin = 0;
  std::string password;
  std::string nick;  // Windows-1251
};

struct Options {
  examples::GuestSettings settings;
  std::vector<GuestAccount> guests;
  bool seeded = false;
  std::uint32_t seed = 0;
  bool quiet = false;
};

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "zorvel-room-guests: %s (try --help)\n", problem.c_str());
  std::exit(2);
}

std::uint32_t Number(std::string_view text, std::uint32_t min, std::uint32_t max,
                     const std::string& what) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min ||
      value > max) {
    Usage("bad value for " + what + ": " + std::string(text));
  }
  return value;
}

GuestAccount Guest(std::string_view text) {
  // The password may hold colons; the nick may not.
  const std::size_t first = text.find(':');
  const std::size_t last = text.rfind(':');
  if (first == std::string_view::npos || first == last) Usage("--guest needs UIN:PASSWORD:NICK");
  GuestAccount guest;
  guest.uin = Number(text.substr(0, first), 1, 0xFFFFFFFF, "the guest's UIN");
  guest.password = std::string(text.substr(first + 1, last - first - 1));
  guest.nick = platform::FromUtf8(text.substr(last + 1));
  if (guest.nick.empty()) Usage("empty nick in --guest " + std::string(text));
  return guest;
}

Options Parse(int argc, char** argv) {
  Options options;
  bool haveServer = false;
  std::set<std::uint32_t> uins;
  examples::OptionReader arguments(argc, argv, kHelp, Usage);
  for (std::string_view arg; arguments.Next(arg);) {
    if (arg == "--server") {
      const std::string_view text = arguments.Value();
      const auto address = app::ParseServerAddress(text);
      if (!address) Usage("--server needs HOST:PORT, not " + std::string(text));
      options.settings.serverHost = address->host;
      options.settings.serverPort = address->port;
      haveServer = true;
    } else if (arg == "--robot") {
      options.settings.robotUIN = Number(arguments.Value(), 1, 0xFFFFFFFF, "--robot");
    } else if (arg == "--guest") {
      options.guests.push_back(Guest(arguments.Value()));
      if (!uins.insert(options.guests.back().uin).second) {
        Usage("two guests with UIN " + std::to_string(options.guests.back().uin));
      }
    } else if (arg == "--interval-ms") {
      // Bounded so that one and a half intervals still fit in 32 bits.
      options.settings.intervalMs = Number(arguments.Value(), 1, 3'600'000, "--interval-ms");
    } else if (arg == "--retry-ms") {
      options.settings.retryMs = Number(arguments.Value(), 1, 3'600'000, "--retry-ms");
    } else if (arg == "--seed") {
      options.seed = Number(arguments.Value(), 0, 0xFFFFFFFF, "--seed");
      options.seeded = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else {
      Usage("unknown option: " + std::string(arg));
    }
  }
  if (!haveServer) Usage("--server is needed");
  if (options.settings.robotUIN == 0) Usage("--robot is needed");
  if (options.guests.empty()) Usage("at least one --guest is needed");
  if (uins.count(options.settings.robotUIN)) Usage("a guest cannot have the robot's UIN");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);

  // Taken by sigwait() on a thread of its own; blocked before any other
  // thread starts, so that every socket worker inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  dispatcher.bindToCurrentThread();

  auto print = [quiet = options.quiet](const std::string& line) {
    if (quiet) return;
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };

  std::uint32_t seed = options.seeded ? options.seed : std::random_device()();
  std::vector<std::unique_ptr<examples::SimulatedGuest>> guests;
  for (const GuestAccount& account : options.guests) {
    guests.push_back(std::make_unique<examples::SimulatedGuest>(
        account.uin, account.password, account.nick, options.settings, seed++, print));
  }

  bool stop = false;
  std::thread signalWaiter([&dispatcher, &stop, stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    dispatcher.post([&stop] { stop = true; });
  });

  print("room guests: " + std::to_string(guests.size()) + " guest(s) for robot " +
        std::to_string(options.settings.robotUIN) + " on " + options.settings.serverHost + ":" +
        std::to_string(options.settings.serverPort));
  for (auto& guest : guests) guest->Start();
  dispatcher.runUntil([&stop] { return stop; }, std::chrono::milliseconds::max());

  for (auto& guest : guests) guest->Stop();
  guests.clear();
  dispatcher.shutdown();
  signalWaiter.join();
  print("room guests: stopped");
  return 0;
}
