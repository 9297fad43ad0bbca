// How fast the whole stack delivers one chat tick of a full room. The
// robot's engine relays every queued chat line to the 29 other participants,
// one SendMessage each, through its client and socket worker to the local
// server, which routes every copy to one of 29 receiving clients: all of it
// in this one process, on loopback.
//
// Thirty participants, each a RoomGuest with a client of its own, join the
// room. The robot's timers are switched off and the benchmark fires the
// ticks itself. For a batch of k chat lines (k guests say one line each, and
// all k are queued before the tick) it measures
//
//   tick       the chat tick's call alone: the engine and the client build
//              and queue the k × 29 messages (the send side; the socket
//              worker is already writing meanwhile);
//   delivered  from the start of the tick until the last of the k × 29
//              copies has reached its guest's OnText, with the dispatcher run
//              on the main thread as the robot's programs run it;
//   robot CPU  what the tick costs the robot: the main thread's CPU during
//              the tick's call, and the CPU of the robot's socket worker
//              (found by its thread name among the threads the robot
//              started) from the start of the tick until the last copy has
//              arrived, by which time it has written every copy;
//   send calls the send system calls of the socket workers meanwhile: the
//              guests' workers only receive, so these are the robot's.
//
// One batch of 30 goes first and is not counted. Every copy's text is
// checked after each batch, so that a lost, doubled or stray copy ends the
// run instead of skewing it.
//
//   bench_room_fanout [--repetitions N]     N batches per row, 9 by default
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/Robot.h"
#include "app/RobotTexts.h"
#include "bench/BenchRoom.h"
#include "bench/ThreadStats.h"
#include "examples/RoomGuest.h"
#include "net/EventSocket.h"
#include "platform/CodePage.h"
#include "platform/Dispatcher.h"
#include "server/LocalServer.h"

namespace {

using namespace std::chrono_literals;
using bench::BenchRoom;
using bench::DiscardLog;
using bench::Fail;
using Clock = std::chrono::steady_clock;

std::string Nick(int guest) {
  return BenchRoom::Nick(guest);
}

constexpr int kGuests = app::ChatRoom::kMaxParticipants;
constexpr int kCopiesPerLine = kGuests - 1;
// Every step takes milliseconds; the margin is for a heavily loaded machine.
constexpr std::chrono::milliseconds kWait = 10s;

// What the guests say in one row of the table, made unique per batch by
// `serial` so that a copy left over from an earlier batch is told apart.
struct LineKind {
  const char* name;
  std::function<std::string(int serial)> text;
};

std::string SerialTag(int serial) {
  char tag[16];
  std::snprintf(tag, sizeof tag, " #%04d", serial);
  return tag;
}

std::vector<LineKind> LineKinds() {
  // 94 letters, blanks and signs, one byte each in Windows-1251.
  const std::string russian = platform::FromUtf8(
      "Всем привет! Кто сегодня вечером идёт в кино на новый фильм? "
      "Встречаемся у входа ровно в семь.");
  return {
      {"ASCII, short", [](int serial) { return "hello" + SerialTag(serial); }},
      {"Russian, 1251", [russian](int serial) { return russian + SerialTag(serial); }},
  };
}

struct Durations {
  std::vector<Clock::duration> tick;
  std::vector<Clock::duration> delivered;
  std::vector<Clock::duration> tickCpu;    // the main thread's, during the tick's call
  std::vector<Clock::duration> workerCpu;  // the robot's socket worker's, until delivery
  std::vector<Clock::duration> robotCpu;   // the two together
  std::vector<std::uint64_t> sendCalls;
};

struct Row {
  std::string kind;
  std::size_t relayedBytes = 0;  // one copy's text: "nick> line"
  int lines = 0;
  Durations durations;
};

class Room {
 public:
  // The robot, its ticks all the benchmark's own, and the room full.
  void FillRoom() {
    const std::set<long> socketsBefore = bench::ThreadsNamed(net::kSocketThreadName);
    room_.StartRobot(log_, log_, "fan-out", true);
    FindRobotWorker(socketsBefore);
    room_.LogInGuests([this](const std::string&) { CountCopy(); });

    for (int guest = 0; guest < kGuests; ++guest) Guest(guest).Join(Nick(guest));
    // The joins may straddle ticks: fire one whenever some are waiting.
    app::Engine& robot = engine();
    while (robot.Room.ParticipantCount < kGuests) {
      WaitFor([&] { return !robot.Queues.CommandQueue.empty(); }, "join command");
      robot.Concole_Timer.Fire();
    }

    // The participant in slot s heard its own join and every later one, and
    // got the subject.
    WaitFor(
        [&] {
          for (int slot = 1; slot <= kGuests; ++slot) {
            const std::size_t expected = static_cast<std::size_t>(kGuests - slot + 2);
            if (GuestInSlot(slot).Received().size() < expected) return false;
          }
          return true;
        },
        "join announcements to every guest");
    for (int slot = 1; slot <= kGuests; ++slot) {
      const examples::RoomGuest& guest = GuestInSlot(slot);
      const std::size_t announcements = static_cast<std::size_t>(std::count_if(
          guest.Received().begin(), guest.Received().end(),
          [](const std::string& text) { return text.ends_with(app::texts::Joined()); }));
      if (guest.Received().size() != static_cast<std::size_t>(kGuests - slot + 2) ||
          announcements != static_cast<std::size_t>(kGuests - slot + 1)) {
        Fail("guest " + std::to_string(guest.uin()) + " got other texts than its announcements");
      }
    }
  }

  // One batch: the first `lines` guests each say one line, the chat tick
  // relays them, and every copy is awaited and checked.
  void Batch(const LineKind& kind, int lines, Durations& durations) {
    ++serial_;
    for (const auto& guest : guests_) guest->ClearReceived();
    std::vector<std::string> said;
    for (int guest = 0; guest < lines; ++guest) {
      said.push_back(kind.text(serial_));
      Guest(guest).Say(said.back());
    }
    app::Engine& robot = engine();
    WaitFor([&] { return robot.Queues.ChatQueue.size() == static_cast<std::size_t>(lines); },
            "chat lines in the robot's queue");

    copiesExpected_ = static_cast<long>(lines) * kCopiesPerLine;
    copiesArrived_ = 0;
    const std::uint64_t workerBefore = WorkerCpuNs();
    const std::uint64_t sendsBefore = net::SocketSendCalls();
    // The tick runs as a task of the main loop, as the robot's timer runs
    // it, so that what it queues leaves once it has returned.
    std::uint64_t cpuBefore = 0;
    std::uint64_t cpuAfter = 0;
    Clock::time_point start;
    Clock::time_point ticked;
    platform::Dispatcher::instance().post([&] {
      cpuBefore = bench::OwnThreadCpuNs();
      start = Clock::now();
      robot.Chat_Timer.Fire();
      ticked = Clock::now();
      cpuAfter = bench::OwnThreadCpuNs();
    });
    WaitFor([&] { return copiesArrived_ >= copiesExpected_; }, "delivery of every copy");
    const std::uint64_t workerAfter = WorkerCpuNs();
    durations.tick.push_back(ticked - start);
    durations.delivered.push_back(lastCopy_ - start);
    const std::chrono::nanoseconds tickCpu(cpuAfter - cpuBefore);
    const std::chrono::nanoseconds workerCpu(workerAfter - workerBefore);
    durations.tickCpu.push_back(tickCpu);
    durations.workerCpu.push_back(workerCpu);
    durations.robotCpu.push_back(tickCpu + workerCpu);
    durations.sendCalls.push_back(net::SocketSendCalls() - sendsBefore);

    for (int listener = 0; listener < kGuests; ++listener) {
      std::vector<std::string> expected;
      for (int speaker = 0; speaker < lines; ++speaker) {
        if (speaker != listener) expected.push_back(Nick(speaker) + "> " + said[speaker]);
      }
      std::vector<std::string> received = Guest(listener).Received();
      std::sort(expected.begin(), expected.end());
      std::sort(received.begin(), received.end());
      if (received != expected) {
        Fail(Nick(listener) + " received other copies than the lines of the others");
      }
    }
  }

  // A direct message to every guest, which the robot sends at once: a copy
  // of the last batch that came late would arrive before it.
  void CheckNothingStray() {
    for (const auto& guest : guests_) guest->ClearReceived();
    const std::string fence = "fence";
    for (const auto& guest : guests_) {
      std::string edit8 = fence;
      engine().Button5Click(std::to_string(guest->uin()), edit8);
    }
    WaitFor(
        [&] {
          return std::all_of(guests_.begin(), guests_.end(),
                             [](const auto& guest) { return !guest->Received().empty(); });
        },
        "fence at every guest");
    for (const auto& guest : guests_) {
      if (guest->Received() != std::vector<std::string>{fence}) {
        Fail("guest " + std::to_string(guest->uin()) + " got a stray text after the last batch");
      }
    }
  }

  app::Engine& engine() { return room_.robot().engine(); }

 private:
  examples::RoomGuest& Guest(int guest) { return room_.Guest(guest); }
  void WaitFor(const std::function<bool()>& condition, const std::string& what) const {
    room_.WaitFor(condition, what);
  }

  examples::RoomGuest& GuestInSlot(int slot) {
    const std::string uin = engine().Room.ParticipantUIN(slot);
    for (const auto& guest : guests_) {
      if (std::to_string(guest->uin()) == uin) return *guest;
    }
    Fail("slot " + std::to_string(slot) + " holds no guest of ours");
  }

  // The robot's connection to the server is the one socket worker it
  // started that stays: the login server's connection ends after the
  // redirect.
  void FindRobotWorker(const std::set<long>& before) {
    WaitFor(
        [&] {
          std::set<long> added;
          for (long tid : bench::ThreadsNamed(net::kSocketThreadName)) {
            if (!before.contains(tid)) added.insert(tid);
          }
          if (added.size() != 1) return false;
          robotWorker_ = *added.begin();
          return true;
        },
        "single socket worker of the robot");
  }

  std::uint64_t WorkerCpuNs() const {
    const std::optional<bench::ThreadSample> sample = bench::SampleThread(robotWorker_);
    if (!sample) Fail("the robot's socket worker has ended");
    return sample->cpuNs;
  }

  void CountCopy() {
    if (++copiesArrived_ == copiesExpected_) lastCopy_ = Clock::now();
  }

  BenchRoom room_{server::ServerOptions{}, kGuests, kWait};
  DiscardLog log_;
  const std::vector<std::unique_ptr<examples::RoomGuest>>& guests_ = room_.guests();
  long robotWorker_ = 0;
  int serial_ = 0;
  long copiesExpected_ = 0;
  long copiesArrived_ = 0;
  Clock::time_point lastCopy_;
};

double Ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

Spread SpreadOf(std::vector<Clock::duration> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  const double median =
      n % 2 == 1 ? Ms(samples[n / 2]) : (Ms(samples[n / 2 - 1]) + Ms(samples[n / 2])) / 2;
  return {median, Ms(samples.front()), Ms(samples.back())};
}

Spread SpreadOf(std::vector<std::uint64_t> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  const double median = n % 2 == 1 ? static_cast<double>(samples[n / 2])
                                   : static_cast<double>(samples[n / 2 - 1] + samples[n / 2]) / 2;
  return {median, static_cast<double>(samples.front()), static_cast<double>(samples.back())};
}

std::string Format(const Spread& spread) {
  char text[64];
  std::snprintf(text, sizeof text, "%8.3f (%.3f-%.3f)", spread.median, spread.min, spread.max);
  return text;
}

void PrintTable(const std::vector<Row>& rows, int repetitions) {
  std::printf("Room fan-out: %d participants on the local server, loopback, one process;\n",
              kGuests);
  std::printf("median (min-max) of %d batches per row, in ms\n\n", repetitions);
  std::printf("%-14s %6s %6s %7s  %-26s %-26s %10s %9s\n", "line", "bytes", "lines", "copies",
              "tick (send side)", "delivered (last copy)", "copies/s", "of 1 s");
  for (const Row& row : rows) {
    const long copies = static_cast<long>(row.lines) * kCopiesPerLine;
    const Spread tick = SpreadOf(row.durations.tick);
    const Spread delivered = SpreadOf(row.durations.delivered);
    std::printf("%-14s %6zu %6d %7ld  %-26s %-26s %10.0f %8.2f%%\n", row.kind.c_str(),
                row.relayedBytes, row.lines, copies, Format(tick).c_str(),
                Format(delivered).c_str(), static_cast<double>(copies) / (delivered.median / 1e3),
                delivered.median / 10.0);
  }
  std::printf(
      "\nbytes: one relayed copy's text, \"nick> line\"; copies/s and \"of 1 s\" from the\n"
      "median delivery time (\"of 1 s\": its share of the robot's 1,000 ms chat tick)\n");

  std::printf("\nThe robot's CPU per tick, median (min-max) in ms, and the socket workers' send "
              "calls\n\n");
  std::printf("%-14s %6s %7s  %-26s %-26s %-26s %-22s\n", "line", "lines", "copies",
              "tick: main thread CPU", "socket worker CPU", "robot CPU (both)", "send calls");
  for (const Row& row : rows) {
    const long copies = static_cast<long>(row.lines) * kCopiesPerLine;
    const Spread calls = SpreadOf(row.durations.sendCalls);
    char callText[64];
    std::snprintf(callText, sizeof callText, "%6.0f (%.0f-%.0f)", calls.median, calls.min,
                  calls.max);
    std::printf("%-14s %6d %7ld  %-26s %-26s %-26s %-22s\n", row.kind.c_str(), row.lines, copies,
                Format(SpreadOf(row.durations.tickCpu)).c_str(),
                Format(SpreadOf(row.durations.workerCpu)).c_str(),
                Format(SpreadOf(row.durations.robotCpu)).c_str(), callText);
  }
}

int ParseRepetitions(int argc, char** argv) {
  long repetitions = 9;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repetitions" && i + 1 < argc) {
      char* end = nullptr;
      repetitions = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || repetitions < 1 || repetitions > 100) {
        Fail("--repetitions takes 1 to 100");
      }
    } else {
      Fail("usage: bench_room_fanout [--repetitions N]");
    }
  }
  return static_cast<int>(repetitions);
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = ParseRepetitions(argc, argv);
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  dispatcher.bindToCurrentThread();

  std::vector<Row> rows;
  {
    Room room;
    room.FillRoom();

    const std::vector<LineKind> kinds = LineKinds();
    Durations warmUp;
    room.Batch(kinds.front(), kGuests, warmUp);

    for (const LineKind& kind : kinds) {
      for (const int lines : {1, 10, kGuests}) {
        Row row{kind.name, Nick(0).size() + 2 + kind.text(0).size(), lines, {}};
        for (int repetition = 0; repetition < repetitions; ++repetition) {
          room.Batch(kind, lines, row.durations);
        }
        rows.push_back(std::move(row));
      }
    }
    room.CheckNothingStray();
  }
  dispatcher.shutdown();

  PrintTable(rows, repetitions);
  return 0;
}
