// What the scheduler has recorded for the threads of this process
// (/proc/self/task), for benchmarks that must tell one thread's CPU from the
// rest: a socket's worker among the many in one process, say.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

namespace bench {

// The ids of the live threads whose name is `name`.
std::set<long> ThreadsNamed(std::string_view name);

struct ThreadSample {
  std::uint64_t cpuNs = 0;    // time spent running, nanoseconds
  std::uint64_t wakeUps = 0;  // voluntary context switches: each is one sleep
};

// Nothing once the thread has ended.
std::optional<ThreadSample> SampleThread(long tid);

// The calling thread's CPU time, nanoseconds.
std::uint64_t OwnThreadCpuNs();

}  // namespace bench
