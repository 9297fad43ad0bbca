#include "MemoryProbe.h"

#include <malloc.h>
#include <unistd.h>

#include <fstream>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZORVEL_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZORVEL_SANITIZED_ALLOCATOR 1
#endif
#endif

#ifdef ZORVEL_SANITIZED_ALLOCATOR
// The sanitizers' allocator replaces glibc's, whose counters then read zero.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace app::testing {

MemorySample SampleMemory() {
  MemorySample sample;
  std::size_t pages = 0;
  std::size_t resident = 0;
  std::ifstream statm("/proc/self/statm");
  if (statm >> pages >> resident) {
    sample.residentBytes = resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  }
#ifdef ZORVEL_SANITIZED_ALLOCATOR
  sample.heapBytes = __sanitizer_get_current_allocated_bytes();
#else
  // Every arena: the sockets' workers allocate in arenas of their own.
  const struct mallinfo2 info = ::mallinfo2();
  sample.heapBytes = info.uordblks + info.hblkhd;
#endif
  return sample;
}

bool ResidentSetIsMeaningful() {
#ifdef ZORVEL_SANITIZED_ALLOCATOR
  return false;
#else
  return true;
#endif
}

}  // namespace app::testing
