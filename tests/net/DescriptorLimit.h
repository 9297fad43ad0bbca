// For tests that run the process out of descriptors: a lowered limit on
// open descriptors, undone when it goes out of scope.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

namespace net::testing {

// UndefinedBehaviorSanitizer checks the dynamic type of an object whose
// type it has not yet seen by writing its vtable into a fresh pipe, to learn
// whether the memory may be read. With no descriptor to spare the pipe fails
// and the check reports a fault that is not there, so a test that keeps the
// process out of descriptors for long cannot run in that build.
#ifdef ZORVEL_UBSAN
inline constexpr bool kTypeChecksNeedDescriptors = true;
#else
inline constexpr bool kTypeChecksNeedDescriptors = false;
#endif

// The highest descriptor this process has open.
inline int HighestOpenFd() {
  int highest = -1;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    highest = std::max(highest, std::stoi(it->path().filename().string()));
  }
  return highest;
}

// Lowers the process's soft limit on open descriptors for its own lifetime.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() {
    if (lowered_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  bool lowered() const { return lowered_; }

 private:
  rlimit saved_{};
  bool lowered_ = false;
};

}  // namespace net::testing
