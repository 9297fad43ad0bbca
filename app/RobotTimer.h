// One of the robot's one-second timers: off at start, switched on and off
// by the operator's connect and disconnect. Ticks run on the main thread
// through the dispatcher, whether a window or the terminal runner drives it.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Dispatcher.h"

namespace app {

class RobotTimer {
 public:
  RobotTimer(std::uint32_t intervalMs, std::function<void()> onTimer);
  ~RobotTimer();
  RobotTimer(const RobotTimer&) = delete;
  RobotTimer& operator=(const RobotTimer&) = delete;

  bool Enabled() const { return id_ != platform::Dispatcher::kNoTimer; }
  // Switching on an enabled timer, or off a disabled one, changes nothing.
  void SetEnabled(bool enabled);

  // Runs the tick now, as the dispatcher would.
  void Fire() { onTimer_(); }

 private:
  std::uint32_t intervalMs_;
  std::function<void()> onTimer_;
  platform::Dispatcher::TimerId id_ = platform::Dispatcher::kNoTimer;
};

}  // namespace app
