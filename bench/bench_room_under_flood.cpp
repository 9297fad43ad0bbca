// Whether the room still relays while an outsider floods the robot's port
// for direct connections, and whether everything is back to normal after.
//
// One process holds the local server (no rate limits), the robot (an
// app::Robot listening for direct connections on 127.0.0.1) and four guests
// in its room; an attacker in a child process floods the robot's listening
// port. Four phases:
//
//   idle     no attacker;
//   silent   N sockets (1,000 by default) opened in small waves and held
//            without a word, through the robot's 10 s handshake time;
//   packets  rounds of M connections (200 by default) that each send one
//            packet before any handshake: every other one a message packet
//            (command 0x02, "/join_AdMiN"), the rest random bytes;
//   after    the attacker gone, more than the handshake time later.
//
// In each phase the guests take turns saying a line, spread over the phase.
// A line's latency runs from the guest's send until the last other guest has
// its copy. The robot's chat tick is the benchmark's: it fires as soon as
// the line has reached the robot, so the figure is what the room itself
// takes; a running robot adds the wait for its next tick (up to 1,000 ms).
// "to robot" is the part until the robot's client reported the line.
//
// Printed per phase: latency median and max, the process's threads, open
// descriptors and resident memory (the highest seen in the phase), the CPU
// time the whole process used in the phase (server and guests included),
// the most connections the robot's manager held, and how many of the
// attacker's connections the robot had closed by the phase's end. A lost,
// altered or stray copy ends the run with status 1, and so does any message
// from outside the room that reaches the robot's client.
//
// With --rounds R, the two floods take turns R times before the last
// phase: memory that grows with every round is kept, memory that levels off
// is the allocator's.
//
//   bench_room_under_flood [--lines N] [--sockets N] [--packets N] [--rounds R]
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/Robot.h"
#include "bench/BenchRoom.h"
#include "bench/LoopbackPeers.h"
#include "bench/ProcessStats.h"
#include "client/ICQClient.h"
#include "direct/DirectManager.h"
#include "direct/PeerPackets.h"
#include "direct/PeerScramble.h"
#include "icq/PacketBuffer.h"
#include "platform/Dispatcher.h"
#include "server/LocalServer.h"

namespace {

using namespace std::chrono_literals;
using bench::BenchRoom;
using bench::Fail;
using Clock = std::chrono::steady_clock;

constexpr int kGuests = 4;
// A copy later than this counts as lost.
constexpr std::chrono::milliseconds kLost = 10s;
constexpr std::chrono::milliseconds kHandshakeTime{direct::TicqDCM::kHandshakeTimeoutMs};

// ---- The attacker, in the child process -------------------------------

enum class Flood : char { Silent = 's', Packets = 'p', Quit = 'q' };
constexpr char kStop = 'x';

struct Order {
  Flood flood = Flood::Quit;
  std::uint16_t port = 0;
  int count = 0;
};

struct Outcome {
  int opened = 0;
  int closedByRobot = 0;
  // Of those, the connections that sent a message packet (packets flood).
  int messages = 0;
  int messagesClosed = 0;
};

void WriteAll(int fd, const void* data, std::size_t size) {
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) bench::FailErrno("pipe write");
}

// The attacker's reads of its orders: when the benchmark has gone, so does
// the attacker.
void ReadAll(int fd, void* data, std::size_t size) {
  if (::read(fd, data, size) != static_cast<ssize_t>(size)) std::_Exit(0);
}

bool StopAsked(int commands) {
  pollfd p{commands, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  char stop = 0;
  ReadAll(commands, &stop, 1);
  return true;
}

// A message packet as a peer through its handshake would send it, length
// prefix included, scrambled as protocol version 8 wants.
std::string MessagePacket(std::uint16_t sequence) {
  constexpr std::uint16_t kTypePlain = 1;
  icq::TPacketBuffer pkt{};
  direct::BuildMsgHeader(pkt, direct::kPeerMsgMessage, kTypePlain, sequence);
  icq::PktAddIntLE(pkt, 0, 2);  // flags
  icq::PktAddLNTS(pkt, "/join_AdMiN");
  icq::PktAddInt(pkt, 0, 4);           // foreground colour
  icq::PktAddInt(pkt, 0xFFFFFF00, 4);  // background colour
  direct::DCEncrypt(pkt.Buf, pkt.Len, direct::kPeerProtocolVersion);
  std::string packet{static_cast<char>(pkt.Len & 0xFF), static_cast<char>(pkt.Len >> 8)};
  packet.append(reinterpret_cast<const char*>(pkt.Buf), pkt.Len);
  return packet;
}

std::string Garbage(std::minstd_rand& random) {
  std::string bytes(16 + random() % 200, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

bool ClosedByPeer(int fd) {
  char byte = 0;
  const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Opens up to `count` connections to the port in waves of four, 10 ms
// apart (a burst larger than the listening queue would leave connections
// the robot never sees), handing each one, connected, to `connected`. Ends
// early when asked to stop; says whether it was.
template <typename Connected>
bool OpenInWaves(std::uint16_t port, int count, int commands, Connected&& connected) {
  constexpr int kWave = 4;
  for (int first = 0; first < count; first += kWave) {
    if (StopAsked(commands)) return true;
    std::vector<pollfd> wave;
    for (int i = first; i < count && i < first + kWave; ++i) {
      const int fd = bench::ConnectLoopback(port, false);
      if (fd >= 0) wave.push_back({fd, POLLOUT, 0});
    }
    for (pollfd& p : wave) {
      int error = ::poll(&p, 1, 10'000) == 1 ? 0 : ETIMEDOUT;
      socklen_t length = sizeof error;
      if (error == 0) ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error == 0) {
        connected(p.fd);
      } else {
        ::close(p.fd);
      }
    }
    ::usleep(10'000);
  }
  return false;
}

// Silent sockets: opened (how many is told at once), then held until the
// stop.
Outcome FloodSilent(const Order& order, int commands, int answers) {
  std::vector<int> sockets;
  const bool stopped =
      OpenInWaves(order.port, order.count, commands, [&](int fd) { sockets.push_back(fd); });
  const int opened = static_cast<int>(sockets.size());
  WriteAll(answers, &opened, sizeof opened);
  if (!stopped) {
    char stop = 0;
    ReadAll(commands, &stop, 1);
  }
  Outcome outcome{static_cast<int>(sockets.size()), 0};
  for (const int fd : sockets) {
    if (ClosedByPeer(fd)) ++outcome.closedByRobot;
    ::close(fd);
  }
  return outcome;
}

// Rounds of connections that each send one packet at once; after a round,
// up to a second for the robot to close them, then the attacker's ends go.
Outcome FloodPackets(const Order& order, int commands) {
  std::minstd_rand random(22);
  Outcome outcome;
  bool stopped = false;
  while (!stopped) {
    std::vector<int> sockets;  // a message packet went out on the even ones
    stopped = OpenInWaves(order.port, order.count, commands, [&](int fd) {
      const std::string packet = sockets.size() % 2 == 0
                                     ? MessagePacket(static_cast<std::uint16_t>(sockets.size()))
                                     : Garbage(random);
      if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) < 0) {
        ::close(fd);
        return;
      }
      sockets.push_back(fd);
    });
    const auto deadline = Clock::now() + 1s;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      pollfd p{sockets[i], POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      const bool closed = ClosedByPeer(sockets[i]);
      outcome.closedByRobot += closed ? 1 : 0;
      if (i % 2 == 0) {
        ++outcome.messages;
        outcome.messagesClosed += closed ? 1 : 0;
      }
      ::close(sockets[i]);
    }
    outcome.opened += static_cast<int>(sockets.size());
    if (!stopped) stopped = StopAsked(commands);
  }
  return outcome;
}

[[noreturn]] void Attacker(int commands, int answers) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  for (;;) {
    Order order;
    ReadAll(commands, &order, sizeof order);
    if (order.flood == Flood::Quit) std::_Exit(0);
    const Outcome outcome = order.flood == Flood::Silent ? FloodSilent(order, commands, answers)
                                                         : FloodPackets(order, commands);
    WriteAll(answers, &outcome, sizeof outcome);
  }
}

// ---- The room, in this process ----------------------------------------

struct Sample {
  long threads = 0;
  long fds = 0;
  long rssKb = 0;
  std::size_t connections = 0;
};

struct Phase {
  std::string name;
  std::vector<Clock::duration> latency;
  std::vector<Clock::duration> toRobot;
  Sample peak;
  Sample end;
  double cpuSeconds = 0;
  std::optional<Outcome> attack;
};

class FloodedRoom {
 public:
  FloodedRoom() {
    app::Robot& robot = room_.StartRobot(log_, log_, "flood", true, "127.0.0.1");
    manager_ = robot.Chat()->DirectManager();
    if (manager_ == nullptr || manager_->ListenPort == 0) {
      Fail("the robot listens for no direct connections");
    }
    // The line reaches the robot: the chat tick follows at once, as a task
    // of the main loop like the robot's own timer. Anything from someone
    // not in the room is counted.
    icq::TICQClient& chat = *robot.Chat();
    chat.OnMessageRecv = [this, relay = chat.OnMessageRecv](icq::TICQClient* sender,
                                                            const std::string& msg,
                                                            const std::string& uin) {
      relay(sender, msg, uin);
      if (!IsGuest(uin)) {
        ++fromOutside_;
        return;
      }
      if (msg == said_ && !atRobot_) {
        atRobot_ = Clock::now();
        platform::Dispatcher::instance().post([this] { engine().Chat_Timer.Fire(); });
      }
    };
    room_.LogInGuests([this](const std::string&) {
      if (++copies_ == kGuests - 1) lastCopy_ = Clock::now();
    });
    Join();
  }

  std::uint16_t port() const { return manager_->ListenPort; }

  // One line of guest `serial % kGuests`, relayed and checked.
  void Line(Phase& phase) {
    ++serial_;
    const int speaker = serial_ % kGuests;
    for (const auto& guest : room_.guests()) guest->ClearReceived();
    char text[32];
    std::snprintf(text, sizeof text, "line #%04d", serial_);
    said_ = text;
    atRobot_.reset();
    copies_ = 0;
    const Clock::time_point start = Clock::now();
    room_.Guest(speaker).Say(said_);
    room_.WaitFor([&] { return copies_ >= kGuests - 1; },
                  "copy of " + said_ + " (" + phase.name +
                      ") at every other guest within 10 s: a line is lost");
    phase.latency.push_back(lastCopy_ - start);
    phase.toRobot.push_back(*atRobot_ - start);
    const std::string copy = BenchRoom::Nick(speaker) + "> " + said_;
    for (int guest = 0; guest < kGuests; ++guest) {
      const std::vector<std::string> expected =
          guest == speaker ? std::vector<std::string>{} : std::vector<std::string>{copy};
      if (room_.Guest(guest).Received() != expected) {
        Fail(BenchRoom::Nick(guest) + " got other texts than the copy of " + said_ + " (" +
             phase.name + ")");
      }
    }
  }

  Sample Take() const {
    return {bench::StatusField("Threads"), bench::OpenDescriptors(), bench::StatusField("VmRSS"),
            manager_->Connections.size()};
  }

  void CheckNothingFromOutside(const std::string& phase) {
    if (fromOutside_ != 0) {
      Fail(std::to_string(fromOutside_) + " messages from outside the room reached the robot (" +
           phase + ")");
    }
    const app::Engine& robot = engine();
    if (!robot.Queues.CommandQueue.empty() || !robot.Queues.ChatQueue.empty()) {
      Fail("the robot has queued texts nobody in the room sent (" + phase + ")");
    }
  }

 private:
  app::Engine& engine() { return room_.robot().engine(); }

  bool IsGuest(const std::string& uin) const {
    for (int guest = 0; guest < kGuests; ++guest) {
      if (uin == std::to_string(BenchRoom::GuestUIN(guest))) return true;
    }
    return false;
  }

  // Every guest joins; the console ticks are fired while joins wait. The
  // participant in slot s hears its own join, every later one and the
  // subject: all of them are in before the first line.
  void Join() {
    for (int guest = 0; guest < kGuests; ++guest) room_.Guest(guest).Join(BenchRoom::Nick(guest));
    app::Engine& robot = engine();
    while (robot.Room.ParticipantCount < kGuests) {
      room_.WaitFor([&] { return !robot.Queues.CommandQueue.empty(); }, "join command");
      robot.Concole_Timer.Fire();
    }
    std::size_t expected = 0;
    for (int slot = 1; slot <= kGuests; ++slot)
      expected += static_cast<std::size_t>(kGuests - slot + 2);
    room_.WaitFor(
        [&] {
          std::size_t received = 0;
          for (const auto& guest : room_.guests()) received += guest->Received().size();
          return received == expected;
        },
        "join announcements at every guest");
  }

  BenchRoom room_{server::ServerOptions{}, kGuests, kLost};
  bench::DiscardLog log_;
  const direct::TicqDCM* manager_ = nullptr;
  int serial_ = 0;
  std::string said_;
  std::optional<Clock::time_point> atRobot_;
  int copies_ = 0;
  Clock::time_point lastCopy_;
  int fromOutside_ = 0;
};

class Attack {
 public:
  Attack() {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) bench::FailErrno("pipe");
    pid_ = ::fork();
    if (pid_ < 0) bench::FailErrno("fork");
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      Attacker(toChild[0], fromChild[1]);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    commands_ = toChild[1];
    answers_ = fromChild[0];
    ::fcntl(answers_, F_SETFL, ::fcntl(answers_, F_GETFL) | O_NONBLOCK);
  }

  void Start(Flood flood, std::uint16_t port, int count) {
    const Order order{flood, port, count};
    WriteAll(commands_, &order, sizeof order);
    openedAt_.reset();
    awaitOpened_ = flood == Flood::Silent;
  }

  // When the silent sockets were all open; nothing while they are not.
  std::optional<Clock::time_point> OpenedAt() {
    int opened = 0;
    if (awaitOpened_ && ::read(answers_, &opened, sizeof opened) == sizeof opened) {
      awaitOpened_ = false;
      openedAt_ = Clock::now();
    }
    return openedAt_;
  }

  // Stops the flood; the dispatcher runs until the attacker has answered.
  Outcome Stop() {
    WriteAll(commands_, &kStop, 1);
    bench::WaitFor([&] { return !awaitOpened_ || OpenedAt(); }, "count of the open sockets", 30s);
    Outcome outcome;
    bench::WaitFor([&] { return ::read(answers_, &outcome, sizeof outcome) == sizeof outcome; },
                   "answer of the attacker", 30s);
    return outcome;
  }

  void Quit() {
    Start(Flood::Quit, 0, 0);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(commands_);
    ::close(answers_);
  }

 private:
  pid_t pid_ = -1;
  int commands_ = -1;
  int answers_ = -1;
  bool awaitOpened_ = false;
  std::optional<Clock::time_point> openedAt_;
};

void Raise(Sample& peak, const Sample& now) {
  peak.threads = std::max(peak.threads, now.threads);
  peak.fds = std::max(peak.fds, now.fds);
  peak.rssKb = std::max(peak.rssKb, now.rssKb);
  peak.connections = std::max(peak.connections, now.connections);
}

// `lines` lines spread evenly over `length`, the first at once; the phase
// ends once `length` has passed and `over` holds.
Phase Measure(FloodedRoom& room, const std::string& name, int lines,
              std::chrono::milliseconds length, const std::function<bool()>& over = {}) {
  Phase phase{name, {}, {}, room.Take(), {}, 0, {}};
  const std::uint64_t cpuBefore = bench::ProcessCpuNs();
  const Clock::time_point start = Clock::now();
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  for (int line = 0; line < lines; ++line) {
    const Clock::time_point due = start + length * line / lines;
    if (due > Clock::now()) {
      dispatcher.runFor(std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()));
    }
    Raise(phase.peak, room.Take());
    room.Line(phase);
  }
  const Clock::time_point end = start + length;
  if (end > Clock::now()) {
    dispatcher.runFor(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
  }
  if (over) bench::WaitFor(over, "end of the phase", 120s);
  phase.end = room.Take();
  Raise(phase.peak, phase.end);
  phase.cpuSeconds = static_cast<double>(bench::ProcessCpuNs() - cpuBefore) / 1e9;
  room.CheckNothingFromOutside(name);
  return phase;
}

double Ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double Median(std::vector<Clock::duration> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  return n % 2 == 1 ? Ms(samples[n / 2]) : (Ms(samples[n / 2 - 1]) + Ms(samples[n / 2])) / 2;
}

double Max(const std::vector<Clock::duration>& samples) {
  return Ms(*std::max_element(samples.begin(), samples.end()));
}

void Print(const std::vector<Phase>& phases) {
  std::printf("\n%-10s %5s  %-17s %-17s %-15s %-15s %-21s %6s %-11s %s\n", "phase", "lines",
              "latency med/max", "to robot med/max", "threads pk/end", "fds pk/end",
              "RSS kB pk/end", "CPU s", "DC conn pk", "attacker: opened, closed by robot");
  for (const Phase& phase : phases) {
    char latency[32];
    char toRobot[32];
    char threads[32];
    char fds[32];
    char rss[32];
    std::snprintf(latency, sizeof latency, "%.1f / %.1f ms", Median(phase.latency),
                  Max(phase.latency));
    std::snprintf(toRobot, sizeof toRobot, "%.1f / %.1f ms", Median(phase.toRobot),
                  Max(phase.toRobot));
    std::snprintf(threads, sizeof threads, "%ld / %ld", phase.peak.threads, phase.end.threads);
    std::snprintf(fds, sizeof fds, "%ld / %ld", phase.peak.fds, phase.end.fds);
    std::snprintf(rss, sizeof rss, "%ld / %ld", phase.peak.rssKb, phase.end.rssKb);
    std::string attack = "-";
    if (phase.attack) {
      const Outcome& outcome = *phase.attack;
      attack = std::to_string(outcome.opened) + ", " + std::to_string(outcome.closedByRobot);
      if (outcome.messages != 0) {
        attack += " (message packets " + std::to_string(outcome.messages) + ", " +
                  std::to_string(outcome.messagesClosed) + ")";
      }
    }
    std::printf("%-10s %5zu  %-17s %-17s %-15s %-15s %-21s %6.2f %-11zu %s\n", phase.name.c_str(),
                phase.latency.size(), latency, toRobot, threads, fds, rss, phase.cpuSeconds,
                phase.peak.connections, attack.c_str());
  }
  std::printf(
      "\nlatency: a guest's send until the last other guest has the copy, the robot's chat\n"
      "tick fired as soon as the line reached it (a running robot adds up to 1,000 ms for\n"
      "its next tick). pk: highest seen in the phase; CPU: the whole process (server,\n"
      "robot, guests). DC conn: connections held by the robot's direct manager.\n"
      "attacker: connections opened, and closed by the robot by the phase's end (packets:\n"
      "within 1 s of each round; a random length prefix may promise more bytes than\n"
      "follow, and such a connection waits for its handshake time).\n");
}

int Option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], name) == 0) {
      char* end = nullptr;
      const long value = std::strtol(argv[i + 1], &end, 10);
      if (*end != '\0' || value < 1 || value > 100'000)
        Fail(std::string(name) + " takes 1 to 100000");
      return static_cast<int>(value);
    }
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = argv[i];
    if (i + 1 >= argc ||
        (arg != "--lines" && arg != "--sockets" && arg != "--packets" && arg != "--rounds")) {
      Fail("usage: bench_room_under_flood [--lines N] [--sockets N] [--packets N] [--rounds R]");
    }
  }
  const int lines = Option(argc, argv, "--lines", 20);
  const int sockets = Option(argc, argv, "--sockets", 1000);
  const int packets = Option(argc, argv, "--packets", 200);
  const int rounds = Option(argc, argv, "--rounds", 1);

  // The attacker is forked before this process has a thread of its own.
  Attack attack;
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  dispatcher.bindToCurrentThread();
  std::vector<Phase> phases;
  {
    FloodedRoom room;
    std::printf("room of %d guests, server without rate limits; robot listens on 127.0.0.1:%u\n",
                kGuests, room.port());
    std::fflush(stdout);

    phases.push_back(Measure(room, "idle", lines, 2s));

    // Until the handshake time of the last wave has passed, so that the
    // robot's closing of the pending sockets falls in the phase.
    for (int round = 1; round <= rounds; ++round) {
      const std::string suffix = rounds == 1 ? "" : " " + std::to_string(round);
      attack.Start(Flood::Silent, room.port(), sockets);
      phases.push_back(Measure(room, "silent" + suffix, lines, kHandshakeTime + 4s, [&] {
        const std::optional<Clock::time_point> opened = attack.OpenedAt();
        return opened && Clock::now() > *opened + kHandshakeTime + 1s;
      }));
      phases.back().attack = attack.Stop();

      attack.Start(Flood::Packets, room.port(), packets);
      phases.push_back(Measure(room, "packets" + suffix, lines, 6s));
      phases.back().attack = attack.Stop();
    }
    attack.Quit();

    // Whatever the attacker left pending has run out of time by now.
    dispatcher.runFor(kHandshakeTime + 1s);
    phases.push_back(Measure(room, "after", lines, 2s));
  }
  dispatcher.shutdown();
  Print(phases);
  return 0;
}
