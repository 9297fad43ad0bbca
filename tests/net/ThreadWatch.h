// Helpers for tests that watch the project's own threads from outside.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/Dispatcher.h"
#include "support/RunUntilPolling.h"

namespace net::testing {

// How many threads of this process named `name` are asleep in a wait, as
// /proc/self/task shows them.
inline int SleepingThreads(std::string_view name) {
  int count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    std::ifstream comm(it->path() / "comm");
    std::string threadName;
    if (!std::getline(comm, threadName) || threadName != name) continue;
    std::ifstream statFile(it->path() / "stat");
    std::string stat;
    std::getline(statFile, stat);
    // The state follows the parenthesised name.
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') ++count;
  }
  return count;
}

using testsupport::RunUntilPolling;

}  // namespace net::testing
