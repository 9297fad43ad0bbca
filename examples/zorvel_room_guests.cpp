// zorvel-room-guests: a few simulated participants for the robot's room,
// so that a robot on the local server has somebody to talk to. Run with
// --help for the details.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/Program.h"
#include "examples/SimulatedGuest.h"
#include "platform/CodePage.h"
#include "platform/Dispatcher.h"

namespace {

constexpr const char* kSummary = R"(Simulated participants of the robot's chat room. Each guest logs in under
its own UIN, waits until the robot is online, joins with /join_NICK and then
now and then says a canned line (English or Russian), asks for /list or
changes its nick to NICK2 and back. A guest the robot no longer knows
(kicked, say) joins again after a pause; a guest that is told it is banned
stays quiet; a failed login is tried again after a pause.
)";

constexpr const char* kFooter = R"(Output: one line per event, in UTF-8: "NICK says: ...", "NICK got: ...",
"NICK joined", and so on. SIGINT or SIGTERM ends the program; every guest
disconnects first.
)";

// One per --guest, in command-line order; each becomes one SimulatedGuest in main.
struct GuestAccount {
  std::uint32_t uin = 0;
  std::string password;
  std::string nick;  // Windows-1251
};

struct Options {
  examples::GuestSettings settings;
  std::vector<GuestAccount> guests;
  // Set from the --seed handle after parsing; when false, main draws the seed from
  // std::random_device.
  bool seeded = false;
  std::uint32_t seed = 0;
  bool quiet = false;
};

// A guest's UIN:PASSWORD:NICK; the password may hold colons, the nick may not.
std::string TakeGuest(const std::string& text, std::vector<GuestAccount>& guests) {
  const std::size_t first = text.find(':');
  const std::size_t last = text.rfind(':');
  // Equal positions mean there is only one colon, so there are not three parts.
  if (first == std::string::npos || first == last) return "needs UIN:PASSWORD:NICK";
  GuestAccount guest;
  const std::string_view uin = std::string_view(text).substr(0, first);
  // from_chars rejects blanks, signs and values over 32 bits; the end check rejects trailing text
  // such as "42x".
  const auto [end, failure] = std::from_chars(uin.data(), uin.data() + uin.size(), guest.uin);
  if (uin.empty() || failure != std::errc() || end != uin.data() + uin.size() || guest.uin == 0)
    return "'" + std::string(uin) + "' is not a UIN from 1 to 4294967295";
  guest.password = text.substr(first + 1, last - first - 1);
  // The nick arrives in UTF-8 and is stored in Windows-1251.
  guest.nick = platform::FromUtf8(std::string_view(text).substr(last + 1));
  if (guest.nick.empty()) return "empty nick in " + text;
  // A second guest with the same UIN is refused; the error string is returned to the parser as the
  // complaint.
  for (const GuestAccount& other : guests)
    if (other.uin == guest.uin) return "two guests with UIN " + std::to_string(guest.uin);
  guests.push_back(std::move(guest));
  return {};
}

// Parses the command line into `options`; the exit status when the program
// ends here.
std::optional<int> Parse(int argc, char** argv, Options& options) {
  cli::Program program("zorvel-room-guests", kSummary, kFooter);
  std::optional<cli::HostPort> server;
  program.Address("--server", "the ICQ server (the local one, usually)", server);
  program.Number("--robot", "UIN", "the robot's UIN", options.settings.robotUIN, 1, 0xFFFFFFFF);
  program.Values("--guest", "UIN:PASSWORD:NICK", "a guest (repeatable; at least one)",
                 [&options](const std::string& text) { return TakeGuest(text, options.guests); });
  // Bounded so that one and a half intervals still fit in 32 bits.
  program.Number("--interval-ms", "N", "mean pause between a guest's lines (default 8000)",
                 options.settings.intervalMs, 1, 3'600'000);
  program.Number("--retry-ms", "N",
                 "pause before a login or a join is tried again\n"
                 "(default 10000)",
                 options.settings.retryMs, 1, 3'600'000);
  const cli::Option seed =
      program.Number("--seed", "N", "make the guests' choices repeatable", options.seed, 0,
                     0xFFFFFFFF);
  program.Flag("--quiet", options.quiet, "print nothing");
  // Runs after every option is read; it repeats the zero test for --robot because an absent option
  // leaves robotUIN at 0.
  program.Check([&] {
    if (!server) return std::string("--server is needed");
    if (options.settings.robotUIN == 0) return std::string("--robot is needed");
    if (options.guests.empty()) return std::string("at least one --guest is needed");
    for (const GuestAccount& guest : options.guests)
      if (guest.uin == options.settings.robotUIN)
        return std::string("a guest cannot have the robot's UIN");
    return std::string();
  });
  if (const std::optional<int> status = program.ParseMain(argc, argv)) return status;
  // server holds a value here because the Check refuses its absence.
  options.settings.serverHost = server->host;
  options.settings.serverPort = server->port;
  options.seeded = seed.Given();
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> status = Parse(argc, argv, options)) return *status;

  // Taken by sigwait() on a thread of its own; blocked before any other
  // thread starts, so that every socket worker inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  dispatcher.bindToCurrentThread();

  // Captures quiet by value; each line is written whole and flushed so the output interleaves line
  // by line.
  auto print = [quiet = options.quiet](const std::string& line) {
    if (quiet) return;
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };

  // Guests get consecutive seeds, so one --seed repeats every guest's choices: with seed 7 and
  // three guests they get 7, 8 and 9. The unsigned counter wraps past 0xFFFFFFFF.
  std::uint32_t seed = options.seeded ? options.seed : std::random_device()();
  std::vector<std::unique_ptr<examples::SimulatedGuest>> guests;
  for (const GuestAccount& account : options.guests) {
    guests.push_back(std::make_unique<examples::SimulatedGuest>(
        account.uin, account.password, account.nick, options.settings, seed++, print));
  }

  bool stop = false;
  // Waits for SIGINT or SIGTERM, which are blocked on every thread, and then only posts the stop
  // to the main thread, so stop is written and read there alone.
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

  // Guests are stopped and destroyed before the dispatcher shuts down, since their timers and
  // clients live on it. The join cannot block, because stop is only set after sigwait has
  // returned.
  for (auto& guest : guests) guest->Stop();
  guests.clear();
  dispatcher.shutdown();
  signalWaiter.join();
  print("room guests: stopped");
  return 0;
}
