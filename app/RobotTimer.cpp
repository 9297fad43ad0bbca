/*
 * Wraps one dispatcher timer whose id shows its state: a started timer's id means running,
 * kNoTimer means stopped. The destructor stops it, so no tick reaches a destroyed object.
 */
#include "app/RobotTimer.h"

#include <utility>

namespace app {

RobotTimer::RobotTimer(std::uint32_t intervalMs, std::function<void()> onTimer)
    : intervalMs_(intervalMs), onTimer_(std::move(onTimer)) {}

RobotTimer::~RobotTimer() {
  SetEnabled(false);
}

void RobotTimer::SetEnabled(bool enabled) {
  auto& dispatcher = platform::Dispatcher::instance();
  if (enabled && !Enabled()) {
    id_ = dispatcher.startTimer(intervalMs_, [this] { onTimer_(); });
  } else if (!enabled && Enabled()) {
    // std::exchange resets id_ before stopTimer is called, so Enabled() is already false
    // afterwards.
    dispatcher.stopTimer(std::exchange(id_, platform::Dispatcher::kNoTimer));
  }
}

}  // namespace app
