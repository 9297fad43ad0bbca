/*
 * Reads the scheduler's per-thread figures for this process from /proc/self/task, plus the calling
 * thread's own CPU clock. ThreadsNamed finds thread ids by their comm name. SampleThread reads one
 * thread's run time from schedstat and its voluntary switches from status.
 */
#include "bench/ThreadStats.h"

#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace bench {

std::set<long> ThreadsNamed(std::string_view name) {
  std::set<long> ids;
  std::error_code error;
  // A directory error ends the loop quietly, returning whatever ids were found before it.
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    std::ifstream comm(it->path() / "comm");
    std::string threadName;
    if (std::getline(comm, threadName) && threadName == name) {
      ids.insert(std::stol(it->path().filename().string()));
    }
  }
  return ids;
}

std::optional<ThreadSample> SampleThread(long tid) {
  const std::string dir = "/proc/self/task/" + std::to_string(tid);
  ThreadSample sample;
  std::ifstream schedstat(dir + "/schedstat");
  // The first schedstat field is time on CPU in nanoseconds; once the thread is gone the read
  // fails and yields nothing.
  if (!(schedstat >> sample.cpuNs)) return std::nullopt;
  std::ifstream status(dir + "/status");
  std::string line;
  static constexpr std::string_view kKey = "voluntary_ctxt_switches:";
  while (std::getline(status, line)) {
    if (line.starts_with(kKey)) {
      sample.wakeUps = std::stoull(line.substr(kKey.size()));
      return sample;
    }
  }
  return std::nullopt;
}

std::uint64_t OwnThreadCpuNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  // For example, 2 s and 500 ns give 2,000,000,500.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace bench
