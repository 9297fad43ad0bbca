// The process's memory as a long run samples it: the resident set, and the
// bytes the heap holds for live allocations.
//
// Thread-safe.
#pragma once

#include <cstddef>

namespace app::testing {

struct MemorySample {
  std::size_t residentBytes = 0;  // /proc/self/statm
  std::size_t heapBytes = 0;      // live allocations, as the allocator counts them
};

MemorySample SampleMemory();

// False under AddressSanitizer and ThreadSanitizer: their allocators keep
// freed blocks in quarantine and add shadow memory, so the resident set
// grows by design there; the heap's live bytes stay meaningful.
bool ResidentSetIsMeaningful();

}  // namespace app::testing
