// The server's log lines, waited for with a deadline: the server calls its
// log after it has sent what the line is about.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "TestClient.h"

namespace servertest {

class LogLines {
 public:
  void add(const std::string& line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    }
    changed_.notify_all();
  }
  bool waitFor(const std::string& line) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, kWait, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  // Until at least `n` lines hold `part`.
  bool waitForCount(const std::string& part, std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return countLocked(part) >= n; });
  }
  std::size_t count(const std::string& part) {
    std::lock_guard lock(mutex_);
    return countLocked(part);
  }

 private:
  std::size_t countLocked(const std::string& part) const {
    return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& l) {
      return l.find(part) != std::string::npos;
    }));
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace servertest
