#include "net/ThreadTimer.h"

#include <pthread.h>

#include <chrono>
#include <utility>

namespace net {

namespace {

constexpr int kStepsPerPeriod = 10;

}  // namespace

TThreadTimerTrigger::TThreadTimerTrigger(TTHreadTimer* timer)
    : Timer(timer), group_(std::make_shared<platform::Dispatcher::Group>()) {}

TThreadTimerTrigger::~TThreadTimerTrigger() {
  if (!thread_.joinable()) return;
  // The thread holds a reference while it runs: when the last one goes on
  // the thread itself, it is about to end; otherwise it has already ended.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void TThreadTimerTrigger::Resume() {
  {
    std::lock_guard lock(mutex_);
    if (terminated_ || running_) return;
    running_ = true;
  }
  changed_.notify_all();
  if (!thread_.joinable()) {
    thread_ = std::thread([self = shared_from_this()] { self->Execute(); });
  }
}

void TThreadTimerTrigger::Suspend() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
    ++epoch_;
  }
  changed_.notify_all();
}

void TThreadTimerTrigger::Terminate() {
  {
    std::lock_guard lock(mutex_);
    terminated_ = true;
  }
  changed_.notify_all();
  // Releases the thread if it waits for a tick to run; a tick that is
  // running now (the caller may be inside it) finishes normally.
  platform::Dispatcher::instance().cancel(*group_);
}

void TThreadTimerTrigger::SetInterval(std::uint32_t interval) {
  std::lock_guard lock(mutex_);
  Interval = interval;
}

void TThreadTimerTrigger::Execute() {
  // Named for debuggers and process listings.
  ::pthread_setname_np(::pthread_self(), kTimerThreadName);
  for (;;) {
    std::uint64_t epoch = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return terminated_ || running_; });
      if (terminated_) return;
      epoch = epoch_;
    }
    if (!WaitPeriod(epoch)) continue;
    Fire(epoch);
    // Without a main thread to run the ticks, a short interval would turn
    // this loop into a spin.
    if (platform::Dispatcher::instance().isShutDown()) return;
  }
}

bool TThreadTimerTrigger::WaitPeriod(std::uint64_t epoch) {
  std::unique_lock lock(mutex_);
  const auto interrupted = [this, epoch] { return terminated_ || !running_ || epoch_ != epoch; };
  for (int step = 0; step < kStepsPerPeriod; ++step) {
    // Read at every step, so that a new interval applies from the next one.
    const std::chrono::milliseconds wait(Interval / kStepsPerPeriod);
    if (changed_.wait_for(lock, wait, interrupted)) return false;
  }
  return true;
}

void TThreadTimerTrigger::Fire(std::uint64_t epoch) {
  platform::Dispatcher::instance().synchronize(
      [this, epoch] {
        {
          std::lock_guard lock(mutex_);
          // Suspended or ended while the tick waited in the queue.
          if (terminated_ || !running_ || epoch_ != epoch) return;
        }
        // A copy: the handler may replace the event, or destroy the timer.
        if (TThreadTimerEvent handler = OnTimer) handler(Timer);
      },
      group_);
}

TTHreadTimer::TTHreadTimer() : Trigger(std::make_shared<TThreadTimerTrigger>(this)) {
  SetInterval(100);
  SetOnTimer(nullptr);
}

TTHreadTimer::~TTHreadTimer() {
  // Never joined here: the destructor may run inside OnTimer, while the
  // thread waits for it. The thread ends at once and frees the trigger.
  Trigger->Terminate();
}

void TTHreadTimer::SetEnabled(bool value) {
  if (value == Enabled) return;
  Enabled = value;
  if (value) {
    Trigger->Resume();
  } else {
    Trigger->Suspend();
  }
}

void TTHreadTimer::SetInterval(std::uint32_t value) {
  if (value == Interval) return;
  Interval = value;
  Trigger->SetInterval(value);
}

void TTHreadTimer::SetOnTimer(TThreadTimerEvent method) {
  OnTimer = method;
  Trigger->SetOnTimer(std::move(method));
}

}  // namespace net
