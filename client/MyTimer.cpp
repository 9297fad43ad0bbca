/*
 * Implements TMyTimer by restarting the dispatcher timer whenever Enabled, Interval or OnTimer
 * changes; a timer runs only with a non-zero interval, enabled and a handler, and each tick calls
 * the handler.
 */
#include "client/MyTimer.h"

#include <exception>
#include <utility>

namespace icq {

TMyTimer::~TMyTimer() {
  // Clearing enabled_ first makes UpdateTimer only stop the timer, so no callback holding `this`
  // outlives the object.
  enabled_ = false;
  UpdateTimer();
}

void TMyTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  UpdateTimer();
}

void TMyTimer::SetInterval(std::uint32_t interval) {
  if (interval == interval_) return;
  interval_ = interval;
  UpdateTimer();
}

void TMyTimer::SetOnTimer(TNotifyEvent handler) {
  onTimer_ = std::move(handler);
  UpdateTimer();
}

void TMyTimer::UpdateTimer() {
  auto& dispatcher = platform::Dispatcher::instance();
  // Resetting id_ leaves Running() false whenever no new timer starts.
  dispatcher.stopTimer(std::exchange(id_, platform::Dispatcher::kNoTimer));
  if (interval_ != 0 && enabled_ && onTimer_) {
    id_ = dispatcher.startTimer(interval_, [this] { DoTimer(); });
  }
}

void TMyTimer::DoTimer() {
  // A failing handler must not stop the timer.
  try {
    if (onTimer_) onTimer_(this);
  } catch (...) {
  }
}

}  // namespace icq
