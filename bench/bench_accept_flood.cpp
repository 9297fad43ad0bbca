// A flood of connections against the peer listener at the descriptor limit
// services usually get (1,024). Loopback clients in this same process
// connect to a net::TSrvSocket until no descriptor is left, so that accept()
// fails with EMFILE while connections wait; the accepted sockets are kept
// open, as a listener's owner keeps peers that have not finished their
// handshake. Then, for the window:
//
//   the accept thread's CPU and wake-ups while it is paused, and the
//   whole process's CPU, threads, descriptors and resident memory;
//
// then the flood ends (every client and accepted socket closed) and a
// newcomer connects: how long until it is accepted, and what the process
// holds once the flood's workers have gone.
//
//   bench_accept_flood [--seconds N]     N seconds of flood, 10 by default
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "FailExit.h"
#include "LoopbackPeers.h"
#include "SecondsOption.h"
#include "bench/ThreadStats.h"
#include "net/MySocket.h"
#include "net/TCPServer.h"
#include "platform/Dispatcher.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::Fail;

constexpr rlim_t kServiceLimit = 1024;

// A /proc file opened before the flood and read again at any time: during
// the flood no descriptor is left to open it.
class ProcFile {
 public:
  explicit ProcFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) bench::FailErrno("open " + path);
  }
  ~ProcFile() { ::close(fd_); }
  ProcFile(const ProcFile&) = delete;
  ProcFile& operator=(const ProcFile&) = delete;

  std::string Read() const {
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
      const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
    return text;
  }

  // The number after `key` on the line that starts with it; -1 if none.
  long Field(std::string_view key) const {
    const std::string text = Read();
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      const std::string_view line(text.data() + at, end - at);
      if (line.starts_with(key)) return std::strtol(line.data() + key.size(), nullptr, 10);
      at = end + 1;
    }
    return -1;
  }

 private:
  int fd_;
};

struct Snapshot {
  long threads = 0;
  long rssKiB = 0;
};

Snapshot Take(const ProcFile& status) {
  return {status.Field("Threads:"), status.Field("VmRSS:")};
}

void Print(const char* when, const Snapshot& s, const std::string& fds) {
  std::printf("%-20s %8ld %8s %10.1f\n", when, s.threads, fds.c_str(),
              static_cast<double>(s.rssKiB) / 1024.0);
}

std::string OpenFds() {
  int count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return std::to_string(count);
}

struct ThreadSample {
  std::uint64_t cpuNs = 0;
  long wakeUps = 0;
};

ThreadSample Sample(const ProcFile& schedstat, const ProcFile& status) {
  return {std::strtoull(schedstat.Read().c_str(), nullptr, 10),
          status.Field("voluntary_ctxt_switches:")};
}

bool RunUntilPolling(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  const auto tick = dispatcher.startTimer(2, [] {});
  const bool held = dispatcher.runUntil(condition, deadline);
  dispatcher.stopTimer(tick);
  return held;
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds window = bench::SecondsOption(argc, argv);
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  dispatcher.bindToCurrentThread();

  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) bench::FailErrno("getrlimit");
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kServiceLimit) {
    Fail("the hard descriptor limit is below 1024");
  }
  limit.rlim_cur = kServiceLimit;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) bench::FailErrno("setrlimit");

  // By the client's port, read when accepted: handle numbers are reused.
  std::map<std::uint16_t, std::unique_ptr<net::TMySocket>> accepted;
  net::TSrvSocket server;
  server.OnClientConnect = [&](net::TSrvSocket*, std::unique_ptr<net::TMySocket> socket) {
    const std::uint16_t port = bench::PortOf(socket->GetHandle(), true);
    accepted[port] = std::move(socket);
  };
  server.OnError = [](net::TTCPServer*, icq::TErrorType, const std::string& message) {
    Fail("listener: " + message);
  };
  if (!server.Listen(0)) Fail("cannot listen");
  const std::uint16_t port = bench::ListeningPort(server.Server->ListenSock);
  // It names itself once it runs.
  std::set<long> acceptThreads;
  if (!RunUntilPolling(
          [&] {
            acceptThreads = bench::ThreadsNamed(net::kAcceptThreadName);
            return acceptThreads.size() == 1;
          },
          10s)) {
    Fail("cannot find the accept thread");
  }

  const std::string task = "/proc/self/task/" + std::to_string(*acceptThreads.begin());
  const ProcFile acceptSchedstat(task + "/schedstat");
  const ProcFile acceptStatus(task + "/status");
  const ProcFile status("/proc/self/status");

  std::printf("Connection flood at a descriptor limit of %llu, %lld s\n\n",
              static_cast<unsigned long long>(kServiceLimit),
              static_cast<long long>(window.count()));
  std::printf("%-20s %8s %8s %10s\n", "", "threads", "fds", "RSS MiB");
  const Snapshot before = Take(status);
  Print("before", before, OpenFds());

  // Until the process has no descriptor left and the listener has met it.
  std::vector<int> flood;
  const auto floodStart = Clock::now();
  while (server.Server->AcceptPauses() == 0) {
    if (Clock::now() - floodStart > 60s) Fail("accept() never ran out of descriptors");
    const int fd = bench::ConnectLoopback(port, false);
    if (fd >= 0) {
      flood.push_back(fd);
      dispatcher.processPending();
      continue;
    }
    // Out of descriptors. The listener runs out too once a connection
    // waits for it; make room for one more if none does.
    if (RunUntilPolling([&] { return server.Server->AcceptPauses() > 0; }, 200ms)) break;
    if (!flood.empty()) {
      ::close(flood.back());
      flood.pop_back();
    }
  }

  const ThreadSample acceptBefore = Sample(acceptSchedstat, acceptStatus);
  const std::uint64_t cpuBefore = bench::ProcessCpuNs();
  dispatcher.runFor(window);
  const ThreadSample acceptAfter = Sample(acceptSchedstat, acceptStatus);
  const std::uint64_t cpuAfter = bench::ProcessCpuNs();
  if (server.Server->Terminated()) Fail("the listener has stopped");
  Print("during the flood", Take(status), "all");

  for (const int fd : flood) ::close(fd);
  const std::size_t floodSize = flood.size();
  flood.clear();
  accepted.clear();
  const auto released = Clock::now();
  // Without blocking: the listener may wait for the main thread to take a
  // connection of the flood before it empties its backlog for this one.
  const int newcomer = bench::ConnectLoopback(port, false);
  if (newcomer < 0) bench::FailErrno("socket");
  const std::uint16_t newcomerPort = bench::PortOf(newcomer);
  if (!RunUntilPolling([&] { return accepted.count(newcomerPort) == 1; }, 30s)) {
    Fail("the newcomer was not accepted");
  }
  const double resumeMs =
      std::chrono::duration<double, std::milli>(Clock::now() - released).count();
  accepted.clear();
  ::close(newcomer);
  // The flood's workers end once they have seen their connections close.
  RunUntilPolling([&] { return Take(status).threads <= before.threads; }, 30s);
  Print("after the flood", Take(status), OpenFds());

  const double seconds = static_cast<double>(window.count());
  std::printf("\nflood connections open at once:    %zu\n", floodSize);
  std::printf("listener pauses:                   %u\n", server.Server->AcceptPauses());
  std::printf("accept thread CPU in the window:   %.3f ms (%.1f wake-ups/s)\n",
              static_cast<double>(acceptAfter.cpuNs - acceptBefore.cpuNs) / 1e6,
              static_cast<double>(acceptAfter.wakeUps - acceptBefore.wakeUps) / seconds);
  std::printf("process CPU in the window:         %.3f ms\n",
              static_cast<double>(cpuAfter - cpuBefore) / 1e6);
  std::printf("newcomer accepted after the flood: %.1f ms\n", resumeMs);
  server.Close();
  dispatcher.shutdown();
  return 0;
}
