// What closing many accepted peer sockets at once costs. N loopback clients
// connect to a net::TSrvSocket and each accepted connection becomes a
// net::TMySocket with its own worker thread; then every client closes its
// end in one go. Each worker sees the end of its connection and waits in the
// dispatcher's blocking synchronize until the main thread has run its
// disconnect event. Measured from the first close until the main thread has
// run the last of those events:
//
//   wall ms      how long the main thread's work was held back;
//   CPU ms       the whole process's CPU over that window (workers included);
//   wake-ups     how many times the blocked workers woke up in the window.
//
//   bench_close_peers [--sockets N] [--rounds R]   1,000 sockets, 3 rounds
//
// The process's soft descriptor limit is raised to its hard limit: every
// connection costs three descriptors (the client's end, the accepted end,
// the worker's wake-up descriptor).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FailExit.h"
#include "LoopbackPeers.h"
#include "net/MySocket.h"
#include "net/TCPServer.h"
#include "platform/Dispatcher.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using bench::Fail;
using bench::FailErrno;
using bench::ListeningPort;
using bench::ProcessCpuNs;

struct Options {
  int sockets = 1000;
  int rounds = 3;
};

int IntOption(const char* text, int low, int high, const char* what) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < low || value > high) Fail(what);
  return static_cast<int>(value);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sockets" && i + 1 < argc) {
      options.sockets = IntOption(argv[++i], 1, 20000, "--sockets takes 1 to 20000");
    } else if (arg == "--rounds" && i + 1 < argc) {
      options.rounds = IntOption(argv[++i], 1, 100, "--rounds takes 1 to 100");
    } else {
      Fail("usage: bench_close_peers [--sockets N] [--rounds R]");
    }
  }
  return options;
}

void RaiseDescriptorLimit(int sockets) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) FailErrno("getrlimit");
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) FailErrno("setrlimit");
  const rlim_t needed = static_cast<rlim_t>(sockets) * 3 + 64;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    Fail("the descriptor limit " + std::to_string(limit.rlim_cur) + " is below the " +
         std::to_string(needed) + " needed");
  }
}

struct Result {
  double wallMs = 0;
  double cpuMs = 0;
  std::uint64_t wakeUps = 0;
};

Result RunRound(int sockets) {
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  std::vector<std::unique_ptr<net::TMySocket>> accepted;
  accepted.reserve(static_cast<std::size_t>(sockets));
  int disconnected = 0;
  net::TSrvSocket server;
  server.OnClientConnect = [&](net::TSrvSocket*, std::unique_ptr<net::TMySocket> socket) {
    socket->OnDisconnect = [&](net::TMySocket*) { ++disconnected; };
    accepted.push_back(std::move(socket));
  };
  server.OnError = [](net::TTCPServer*, icq::TErrorType, const std::string& message) {
    Fail("listener: " + message);
  };
  if (!server.Listen(0)) Fail("cannot listen");
  const std::uint16_t port = ListeningPort(server.Server->ListenSock);

  // One at a time: the listener's backlog is short, and a connection the
  // kernel turns away waits a second before it tries again.
  std::vector<int> clients;
  clients.reserve(static_cast<std::size_t>(sockets));
  for (int i = 0; i < sockets; ++i) {
    clients.push_back(bench::ConnectLoopback(port));
    const std::size_t want = clients.size();
    if (!dispatcher.runUntil([&] { return accepted.size() == want; }, 10s)) {
      Fail("connection " + std::to_string(i) + " was not accepted");
    }
  }

  const std::uint64_t wakeUpsBefore = dispatcher.syncWakeUps();
  const std::uint64_t cpuBefore = ProcessCpuNs();
  const auto start = Clock::now();
  for (const int fd : clients) ::close(fd);
  if (!dispatcher.runUntil([&] { return disconnected == sockets; }, 600s)) {
    Fail("only " + std::to_string(disconnected) + " disconnects arrived");
  }
  const auto end = Clock::now();
  Result result;
  result.cpuMs = static_cast<double>(ProcessCpuNs() - cpuBefore) / 1e6;
  result.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
  result.wakeUps = dispatcher.syncWakeUps() - wakeUpsBefore;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  RaiseDescriptorLimit(options.sockets);
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  dispatcher.bindToCurrentThread();

  std::printf("Closing %d accepted peer sockets at once, %d rounds\n\n", options.sockets,
              options.rounds);
  std::printf("%-8s %12s %12s %14s\n", "round", "wall ms", "CPU ms", "wake-ups");
  for (int round = 1; round <= options.rounds; ++round) {
    const Result result = RunRound(options.sockets);
    std::printf("%-8d %12.1f %12.1f %14llu\n", round, result.wallMs, result.cpuMs,
                static_cast<unsigned long long>(result.wakeUps));
    std::fflush(stdout);
  }
  dispatcher.shutdown();
  return 0;
}
