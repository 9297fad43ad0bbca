// What a logged-in robot costs while nobody talks to it: its three
// one-second timers run, its connection to the server stands, its listener
// for direct connections waits. Over a window of 10 seconds (or N) it
// measures the process's CPU time and context switches (getrusage), and
// each of the robot's threads as the scheduler accounts for it
// (/proc/self/task), so that a wake-up can be traced to its thread.
//
// The local server runs in a child process, so that this process holds the
// robot alone. The reference, measured in the same process right after the
// robot has exited: the dispatcher running three one-second timers that do
// nothing, the least any design with the robot's timers could cost.
//
//   bench_idle_robot [--seconds N]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "SecondsOption.h"
#include "app/Robot.h"
#include "bench/BenchRoom.h"
#include "bench/ThreadStats.h"
#include "net/EventSocket.h"
#include "net/TCPServer.h"
#include "net/ThreadTimer.h"
#include "platform/Dispatcher.h"
#include "server/LocalServer.h"

namespace {

using namespace std::chrono_literals;
using bench::Fail;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kUIN = 7000;
constexpr const char* kPassword = "bench-pw";

// The local server in a child process: started before this process has a
// thread of its own, it answers until the pipe to it closes.
class ServerProcess {
 public:
  ServerProcess() {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) Fail("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) Fail("fork failed");
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      server::LocalServer server;
      server.addAccount(kUIN, kPassword);
      const std::uint16_t port = server.start();
      if (::write(fromChild[1], &port, sizeof port) != sizeof port) ::_exit(1);
      char byte;
      while (::read(toChild[0], &byte, 1) > 0) {
      }
      server.stop();
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    toChild_ = toChild[1];
    if (::read(fromChild[0], &port_, sizeof port_) != sizeof port_ || port_ == 0) {
      Fail("the local server did not start");
    }
    ::close(fromChild[0]);
  }
  ~ServerProcess() {
    ::close(toChild_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  std::uint16_t port_ = 0;
};

struct Usage {
  std::uint64_t cpuNs = 0;
  std::uint64_t voluntary = 0;
  std::uint64_t involuntary = 0;
};

Usage ProcessUsage() {
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) Fail("getrusage failed");
  const auto ns = [](const timeval& tv) {
    return static_cast<std::uint64_t>(tv.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(tv.tv_usec) * 1'000u;
  };
  return {ns(usage.ru_utime) + ns(usage.ru_stime), static_cast<std::uint64_t>(usage.ru_nvcsw),
          static_cast<std::uint64_t>(usage.ru_nivcsw)};
}

// The robot's threads by role: the main thread, and those named by the
// socket, timer and listening server classes.
std::map<std::string, std::set<long>> RobotThreads() {
  return {{"main", {static_cast<long>(::getpid())}},
          {net::kSocketThreadName, bench::ThreadsNamed(net::kSocketThreadName)},
          {net::kTimerThreadName, bench::ThreadsNamed(net::kTimerThreadName)},
          {net::kAcceptThreadName, bench::ThreadsNamed(net::kAcceptThreadName)}};
}

using Samples = std::map<long, bench::ThreadSample>;

Samples SampleAll(const std::map<std::string, std::set<long>>& threads) {
  Samples samples;
  for (const auto& [role, ids] : threads) {
    for (long tid : ids) {
      const std::optional<bench::ThreadSample> sample = bench::SampleThread(tid);
      if (!sample) Fail("thread " + std::to_string(tid) + " (" + role + ") ended in the window");
      samples[tid] = *sample;
    }
  }
  return samples;
}

struct Window {
  Usage usage;
  Clock::duration wall{};
  // Per role: CPU and voluntary switches in the window, and how many threads.
  std::map<std::string, bench::ThreadSample> roles;
  std::map<std::string, std::size_t> threadCount;
};

// Runs the dispatcher for `length`, as the robot's programs do, and
// measures the process and the threads in `threads`.
Window Measure(const std::map<std::string, std::set<long>>& threads,
               std::chrono::seconds length) {
  const Samples before = SampleAll(threads);
  const Usage usageBefore = ProcessUsage();
  const Clock::time_point start = Clock::now();
  platform::Dispatcher::instance().runFor(length);
  Window window;
  window.wall = Clock::now() - start;
  const Usage usageAfter = ProcessUsage();
  const Samples after = SampleAll(threads);
  window.usage = {usageAfter.cpuNs - usageBefore.cpuNs,
                  usageAfter.voluntary - usageBefore.voluntary,
                  usageAfter.involuntary - usageBefore.involuntary};
  for (const auto& [role, ids] : threads) {
    bench::ThreadSample& sum = window.roles[role];
    window.threadCount[role] = ids.size();
    for (long tid : ids) {
      sum.cpuNs += after.at(tid).cpuNs - before.at(tid).cpuNs;
      sum.wakeUps += after.at(tid).wakeUps - before.at(tid).wakeUps;
    }
  }
  return window;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void PrintWindow(const char* name, const Window& w) {
  const double seconds = Seconds(w.wall);
  std::printf("%-34s %10.3f %10.4f %% %14.1f %14.1f\n", name,
              static_cast<double>(w.usage.cpuNs) / 1e6,
              100.0 * static_cast<double>(w.usage.cpuNs) / 1e9 / seconds,
              static_cast<double>(w.usage.voluntary) / seconds,
              static_cast<double>(w.usage.involuntary) / seconds);
}


}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds length = bench::SecondsOption(argc, argv);
  ServerProcess serverProcess;

  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  dispatcher.bindToCurrentThread();
  bench::DiscardLog log;

  Window robotWindow;
  {
    std::unique_ptr<app::Robot> robot = bench::StartRobotAt(
        serverProcess.port(), kUIN, kPassword, log, log, "idle", false, 10'000ms);
    // The login's follow-ups (the server's last replies, the first ticks)
    // are over well before this.
    dispatcher.runFor(2s);
    const std::map<std::string, std::set<long>> threads = RobotThreads();
    if (threads.at(net::kSocketThreadName).size() != 1) {
      Fail("expected one socket worker, found " +
           std::to_string(threads.at(net::kSocketThreadName).size()));
    }
    robotWindow = Measure(threads, length);
    if (!robot->Chat()->LoggedIn()) Fail("the robot lost its connection in the window");
    robot->N2Click();
  }
  // Its threads end on their own once released.
  bench::WaitFor(
      [] {
        return bench::ThreadsNamed(net::kSocketThreadName).empty() &&
               bench::ThreadsNamed(net::kTimerThreadName).empty() &&
               bench::ThreadsNamed(net::kAcceptThreadName).empty();
      },
      "end of the robot's threads", 10'000ms);

  std::vector<platform::Dispatcher::TimerId> timers;
  for (int i = 0; i < 3; ++i) timers.push_back(dispatcher.startTimer(1000, [] {}));
  dispatcher.runFor(2s);
  const Window reference = Measure({{"main", {static_cast<long>(::getpid())}}}, length);
  for (const platform::Dispatcher::TimerId timer : timers) dispatcher.stopTimer(timer);
  dispatcher.shutdown();

  std::printf("Idle robot, logged in to the local server (another process), %lld s per window\n\n",
              static_cast<long long>(length.count()));
  std::printf("%-34s %10s %12s %14s %14s\n", "process", "CPU ms", "one core", "voluntary/s",
              "involuntary/s");
  PrintWindow("robot (timers running)", robotWindow);
  PrintWindow("reference (three empty timers)", reference);

  std::printf("\nThe robot's threads in its window\n\n%-16s %8s %10s %12s\n", "thread", "count",
              "CPU ms", "wake-ups/s");
  const double seconds = Seconds(robotWindow.wall);
  for (const auto& [role, sample] : robotWindow.roles) {
    std::printf("%-16s %8zu %10.3f %12.1f\n", role.c_str(), robotWindow.threadCount.at(role),
                static_cast<double>(sample.cpuNs) / 1e6,
                static_cast<double>(sample.wakeUps) / seconds);
  }
  return 0;
}
