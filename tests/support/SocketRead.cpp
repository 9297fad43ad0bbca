#include "support/SocketRead.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace testsupport {

int MillisecondsLeft(std::chrono::steady_clock::time_point until) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
          .count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1'000'000));
}

ReadOutcome ReadSome(int fd, std::chrono::steady_clock::time_point until, std::uint8_t* buffer,
                     std::size_t capacity, std::size_t& got) {
  got = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, MillisecondsLeft(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ReadOutcome::Error;
    if (ready == 0) return ReadOutcome::Timeout;
    const ssize_t n = ::recv(fd, buffer, capacity, 0);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return ReadOutcome::Data;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return ReadOutcome::Closed;
  }
}

}  // namespace testsupport
