// Runs the dispatcher on the test's thread until a condition holds or a
// deadline passes. A short dispatcher timer makes it look again every few
// milliseconds, since some conditions change without the dispatcher hearing
// of it: a thread that has ended, bytes in a socket, the local server's
// state, a child process's output.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/Dispatcher.h"

namespace testsupport {

inline bool RunUntilPolling(const std::function<bool()>& condition,
                            std::chrono::milliseconds deadline,
                            std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  const auto tick = dispatcher.startTimer(static_cast<std::uint32_t>(poll.count()), [] {});
  const bool held = dispatcher.runUntil(condition, deadline);
  dispatcher.stopTimer(tick);
  return held;
}

}  // namespace testsupport
