// The client's connection-timeout timer: fires OnTimer every Interval
// milliseconds on the main thread while Enabled, through the dispatcher.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Dispatcher.h"

namespace icq {

class TMyTimer {
 public:
  using TNotifyEvent = std::function<void(TMyTimer* Sender)>;

  TMyTimer() = default;
  ~TMyTimer();
  TMyTimer(const TMyTimer&) = delete;
  TMyTimer& operator=(const TMyTimer&) = delete;

  bool Enabled() const { return enabled_; }
  std::uint32_t Interval() const { return interval_; }
  // Setting a value the timer already has changes nothing.
  void SetEnabled(bool enabled);
  void SetInterval(std::uint32_t interval);
  void SetOnTimer(TNotifyEvent handler);

  // Whether a dispatcher timer is running (for tests).
  bool Running() const { return id_ != platform::Dispatcher::kNoTimer; }

 private:
  // Restarts the underlying timer: it runs only with an interval, while
  // enabled, and with a handler.
  void UpdateTimer();
  void DoTimer();

  bool enabled_ = true;
  std::uint32_t interval_ = 1000;
  TNotifyEvent onTimer_;
  platform::Dispatcher::TimerId id_ = platform::Dispatcher::kNoTimer;
};

}  // namespace icq
