#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace testsupport {

// Milliseconds left until `until` for poll(), rounded up so that a wait never
// ends just before its deadline; 0 once it has passed.
int MillisecondsLeft(std::chrono::steady_clock::time_point until);

enum class ReadOutcome { Data, Closed, Timeout, Error };

// Waits until the time point for bytes on a non-blocking socket and reads what
// has arrived into `buffer`, setting `got`. EOF and a reset both report Closed.
ReadOutcome ReadSome(int fd, std::chrono::steady_clock::time_point until, std::uint8_t* buffer,
                     std::size_t capacity, std::size_t& got);

}  // namespace testsupport
