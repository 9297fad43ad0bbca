// How long a round of chat takes to reach everybody when the server enforces
// the original network's rate classes: every participant of a full room says
// one line in the same second, and the robot must deliver each line to all
// the others without taking its message class below the alert level (about
// one message every 5 s once its first burst is spent).
//
// For rooms of 10 and 30 participants, with the robot's joining of waiting
// texts (one message carries every text waiting for one participant) and
// without it (one message per relayed copy), it measures the time from the
// chat tick until the last copy has arrived.
//
// Under the original classes a round without joining takes over an hour, so
// the run uses the original classes with every level divided by a scale
// (100 by default): the level arithmetic is the same, every wait is that
// many times shorter, and the figure times the scale is the time under the
// original classes (the client's margin scales with the classes too; the
// milliseconds of real work and loopback do not, which makes the scaled-up
// figure slightly pessimistic).
//
// Each round starts from a full level: the room is filled, and then the
// robot is left idle long enough for every class to recover.
//
//   bench_rate_limited_room [--scale N]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/ConfigFile.h"
#include "app/LineLog.h"
#include "app/Robot.h"
#include "app/ServerAddress.h"
#include "examples/RoomGuest.h"
#include "platform/Dispatcher.h"
#include "server/LocalServer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRobotUIN = 7000;
constexpr const char* kPassword = "pw";
constexpr std::uint32_t kFirstGuestUIN = 5001;
// Generous: at scale 1 a full round without joining takes over an hour.
constexpr auto kWait = std::chrono::hours(3);

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_rate_limited_room: %s\n", what.c_str());
  std::exit(1);
}

void WaitFor(const std::function<bool()>& condition, const std::string& what) {
  auto& dispatcher = platform::Dispatcher::instance();
  // The server's state changes without the dispatcher hearing of it.
  const auto poke = dispatcher.startTimer(20, [] {});
  const bool held =
      dispatcher.runUntil(condition, std::chrono::duration_cast<std::chrono::milliseconds>(kWait));
  dispatcher.stopTimer(poke);
  if (!held) Fail("no " + what);
}

class NullLog : public app::LineLog {
 public:
  void Append(const std::string&) override {}
};

std::string Nick(int guest) {
  char nick[16];
  std::snprintf(nick, sizeof nick, "guest%02d", guest + 1);
  return nick;
}

struct Result {
  int participants = 0;
  bool joining = false;
  Clock::duration delivered{};
  std::size_t copies = 0;
  std::size_t messages = 0;
};

class RateLimitedRoom {
 public:
  RateLimitedRoom(int participants, std::uint32_t scale)
      : participants_(participants), scale_(scale), server_(Options(scale)) {
    server_.addAccount(kRobotUIN, kPassword);
    for (int guest = 0; guest < participants_; ++guest)
      server_.addAccount(kFirstGuestUIN + static_cast<std::uint32_t>(guest), kPassword);
    port_ = server_.start();
    if (port_ == 0) Fail("the local server did not start: " + server_.error());
  }

  ~RateLimitedRoom() {
    guests_.clear();
    if (robot_) robot_->N2Click();
    robot_.reset();
    server_.stop();
  }

  RateLimitedRoom(const RateLimitedRoom&) = delete;
  RateLimitedRoom& operator=(const RateLimitedRoom&) = delete;

  void Fill() {
    std::string dirName =
        (std::filesystem::temp_directory_path() / "zorvel-rate-room-XXXXXX").string();
    if (::mkdtemp(dirName.data()) == nullptr) Fail("mkdtemp failed");
    const std::filesystem::path config = std::filesystem::path(dirName) / app::ConfigFileName;
    std::ofstream(config, std::ios::binary) << kRobotUIN << "\r\n"
                                            << kPassword << "\r\nBOT\r\nrate limits\r\n";
    robot_ = std::make_unique<app::Robot>(log_, log_, config.string(),
                                          app::ServerAddress{"127.0.0.1", port_});
    robot_->engine().SetErrorHandler([](const std::string& text) { Fail("robot error: " + text); });
    robot_->engine().FormCreate();
    std::error_code ignored;
    std::filesystem::remove_all(dirName, ignored);
    robot_->engine().N3Click();
    WaitFor([&] { return robot_->Chat()->LoggedIn(); }, "login of the robot");

    for (int guest = 0; guest < participants_; ++guest) {
      guests_.push_back(
          std::make_unique<examples::RoomGuest>(kFirstGuestUIN + static_cast<std::uint32_t>(guest),
                                                kPassword, "127.0.0.1", port_, kRobotUIN));
      guests_.back()->Login();
    }
    WaitFor(
        [&] {
          return std::all_of(guests_.begin(), guests_.end(),
                             [](const auto& guest) { return guest->LoggedIn(); });
        },
        "login of every guest");
    // Online for the server too, or their first messages would be kept
    // offline.
    if (!server_.waitOnline(kRobotUIN)) Fail("the server never saw the robot online");
    for (const auto& guest : guests_) {
      if (!server_.waitOnline(guest->uin())) Fail("the server never saw a guest online");
    }
    for (int guest = 0; guest < participants_; ++guest) guests_[guest]->Join(Nick(guest));
    WaitFor([&] { return robot_->engine().Room.ParticipantCount == participants_; }, "joins");
    // The chat ticks are the benchmark's from here on.
    robot_->engine().Chat_Timer.SetEnabled(false);
    WaitFor([&] { return !robot_->Chat()->SendHeld() && !robot_->outbox().Waiting(); },
            "the join announcements to leave");
  }

  Result Round(bool joining) {
    robot_->outbox().SetJoining(joining);
    // Every class full again: an idle stretch of window × maximum
    // milliseconds brings any level back to its maximum.
    platform::Dispatcher::instance().runFor(
        std::chrono::milliseconds(2 * 80 * 8000 / scale_ + 100));
    for (auto& guest : guests_) guest->ClearReceived();

    for (int guest = 0; guest < participants_; ++guest)
      guests_[guest]->Say("hello from " + Nick(guest));
    app::Engine& engine = robot_->engine();
    WaitFor(
        [&] { return engine.Queues.ChatQueue.size() == static_cast<std::size_t>(participants_); },
        "the lines in the chat queue");

    const std::size_t copies = static_cast<std::size_t>(participants_) * (participants_ - 1);
    const Clock::time_point start = Clock::now();
    engine.Chat_Timer.Fire();
    WaitFor([&] { return Received() == copies; }, "every copy");
    Result result;
    result.delivered = Clock::now() - start;
    result.participants = participants_;
    result.joining = joining;
    result.copies = copies;
    for (const auto& guest : guests_) result.messages += guest->Messages();
    Check();
    return result;
  }

 private:
  static server::ServerOptions Options(std::uint32_t scale) {
    server::ServerOptions options;
    options.recordPackets = false;
    options.rateLimits = server::OriginalRateClasses(scale);
    return options;
  }

  std::size_t Received() const {
    std::size_t texts = 0;
    for (const auto& guest : guests_) texts += guest->Received().size();
    return texts;
  }

  // Each guest got every other guest's line once, and not its own.
  void Check() const {
    for (int listener = 0; listener < participants_; ++listener) {
      for (int speaker = 0; speaker < participants_; ++speaker) {
        const std::string line = Nick(speaker) + "> hello from " + Nick(speaker);
        const int expected = speaker == listener ? 0 : 1;
        if (guests_[listener]->Count(line) != expected) {
          Fail(Nick(listener) + " got \"" + line + "\" " +
               std::to_string(guests_[listener]->Count(line)) + " times");
        }
      }
    }
    const server::RateCounters counters = server_.rateCounters(kRobotUIN);
    if (counters.droppedSnacs != 0 || counters.limits != 0 || counters.disconnects != 0) {
      Fail("the server limited the robot");
    }
  }

  int participants_;
  std::uint32_t scale_;
  server::LocalServer server_;
  std::uint16_t port_ = 0;
  NullLog log_;
  std::unique_ptr<app::Robot> robot_;
  std::vector<std::unique_ptr<examples::RoomGuest>> guests_;
};

std::uint32_t ParseScale(int argc, char** argv) {
  std::uint32_t scale = 100;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--scale" && i + 1 < argc) {
      const long value = std::strtol(argv[++i], nullptr, 10);
      if (value < 1 || value > 1000) Fail("--scale takes a whole number from 1 to 1000");
      scale = static_cast<std::uint32_t>(value);
    } else {
      Fail("usage: bench_rate_limited_room [--scale N]");
    }
  }
  return scale;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t scale = ParseScale(argc, argv);
  platform::Dispatcher::instance().bindToCurrentThread();

  std::printf("original classes, every level divided by %u; times scaled back up\n\n", scale);
  std::printf(
      "| participants | joining | copies | messages | delivered (scaled run) | "
      "under the original classes |\n|---|---|---|---|---|---|\n");
  for (const int participants : {10, 30}) {
    RateLimitedRoom room(participants, scale);
    room.Fill();
    for (const bool joining : {true, false}) {
      const Result result = room.Round(joining);
      const double seconds = std::chrono::duration<double>(result.delivered).count();
      std::printf("| %d | %s | %zu | %zu | %.2f s | %.0f s |\n", result.participants,
                  result.joining ? "on" : "off", result.copies, result.messages, seconds,
                  seconds * scale);
      std::fflush(stdout);
    }
  }
  platform::Dispatcher::instance().shutdown();
  return 0;
}
