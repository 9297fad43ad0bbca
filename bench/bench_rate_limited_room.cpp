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
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/Robot.h"
#include "bench/BenchRoom.h"
#include "platform/Dispatcher.h"
#include "server/LocalServer.h"

namespace {

using bench::BenchRoom;
using bench::Fail;
using Clock = std::chrono::steady_clock;

// Generous: at scale 1 a full round without joining takes over an hour.
constexpr std::chrono::milliseconds kWait = std::chrono::hours(3);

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
      : scale_(scale), room_(Options(scale), participants, kWait) {}

  void Fill() {
    room_.StartRobot(log_, log_, "rate limits", false);
    room_.LogInGuests();
    app::Engine& engine = room_.robot().engine();
    for (int guest = 0; guest < room_.guestCount(); ++guest) room_.Guest(guest).Join(Nick(guest));
    room_.WaitFor([&] { return engine.Room.ParticipantCount == room_.guestCount(); }, "joins");
    // The chat ticks are the benchmark's from here on.
    engine.Chat_Timer.SetEnabled(false);
    room_.WaitFor(
        [&] { return !room_.robot().Chat()->SendHeld() && !room_.robot().outbox().Waiting(); },
        "the join announcements to leave");
  }

  Result Round(bool joining) {
    room_.robot().outbox().SetJoining(joining);
    // Every class full again: an idle stretch of window × maximum
    // milliseconds brings any level back to its maximum.
    platform::Dispatcher::instance().runFor(
        std::chrono::milliseconds(2 * 80 * 8000 / scale_ + 100));
    for (const auto& guest : room_.guests()) guest->ClearReceived();

    const int participants = room_.guestCount();
    for (int guest = 0; guest < participants; ++guest) {
      room_.Guest(guest).Say("hello from " + Nick(guest));
    }
    app::Engine& engine = room_.robot().engine();
    room_.WaitFor(
        [&] { return engine.Queues.ChatQueue.size() == static_cast<std::size_t>(participants); },
        "the lines in the chat queue");

    const std::size_t copies = static_cast<std::size_t>(participants) * (participants - 1);
    const Clock::time_point start = Clock::now();
    engine.Chat_Timer.Fire();
    room_.WaitFor([&] { return Received() == copies; }, "every copy");
    Result result;
    result.delivered = Clock::now() - start;
    result.participants = participants;
    result.joining = joining;
    result.copies = copies;
    for (const auto& guest : room_.guests()) result.messages += guest->Messages();
    Check();
    return result;
  }

 private:
  static server::ServerOptions Options(std::uint32_t scale) {
    server::ServerOptions options;
    options.rateLimits = server::OriginalRateClasses(scale);
    return options;
  }

  static std::string Nick(int guest) { return BenchRoom::Nick(guest); }

  std::size_t Received() const {
    std::size_t texts = 0;
    for (const auto& guest : room_.guests()) texts += guest->Received().size();
    return texts;
  }

  // Each guest got every other guest's line once, and not its own, and the
  // server never limited the robot.
  void Check() {
    const int participants = room_.guestCount();
    for (int listener = 0; listener < participants; ++listener) {
      for (int speaker = 0; speaker < participants; ++speaker) {
        const std::string line = Nick(speaker) + "> hello from " + Nick(speaker);
        const int count = room_.Guest(listener).Count(line);
        if (count != (speaker == listener ? 0 : 1)) {
          Fail(Nick(listener) + " got \"" + line + "\" " + std::to_string(count) + " times");
        }
      }
    }
    const server::RateCounters counters = room_.server().rateCounters(BenchRoom::kRobotUIN);
    if (counters.droppedSnacs != 0 || counters.limits != 0 || counters.disconnects != 0) {
      Fail("the server limited the robot");
    }
  }

  std::uint32_t scale_;
  BenchRoom room_;
  bench::DiscardLog log_;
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
