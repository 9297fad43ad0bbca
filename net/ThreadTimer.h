// A timer driven by a thread of its own, for clocks that must keep running
// while the main thread is busy with other work: the direct-connection
// layer's idle check.
//
// The trigger thread waits Interval div 10 milliseconds ten times, then
// raises OnTimer on the main thread through the dispatcher's blocking
// synchronize and waits for it to return before the next period starts. An
// Interval below 10 gives waits of 0 ms.
//
// Disabling abandons the current period: the thread then blocks without
// using the CPU, and enabling it again starts a full period. The thread is
// started at the first enabling, so a timer that is never enabled has none.
// Destroying the timer (also from inside its own OnTimer) ends the thread
// at once; a tick already queued for the main thread is dropped.
//
// Threads: the timer is used on the main thread only; OnTimer runs there.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Dispatcher.h"

namespace net {

// The trigger thread's name (at most 15 characters).
inline constexpr char kTimerThreadName[] = "zorvel-timer";

class TTHreadTimer;

using TThreadTimerEvent = std::function<void(TTHreadTimer* Sender)>;

// The thread behind a TTHreadTimer. It lives in a std::shared_ptr shared
// between the timer and the thread, so that it is freed by whichever of
// the two lets go last.
class TThreadTimerTrigger : public std::enable_shared_from_this<TThreadTimerTrigger> {
 public:
  explicit TThreadTimerTrigger(TTHreadTimer* timer);
  ~TThreadTimerTrigger();
  TThreadTimerTrigger(const TThreadTimerTrigger&) = delete;
  TThreadTimerTrigger& operator=(const TThreadTimerTrigger&) = delete;

  // Starts the thread on first use, then lets it run.
  void Resume();
  // Stops the current period; the thread waits until resumed.
  void Suspend();
  // Ends the thread for good. No tick reaches the main thread afterwards.
  void Terminate();
  void SetInterval(std::uint32_t interval);
  // Main thread only, like the event itself.
  void SetOnTimer(TThreadTimerEvent onTimer) { OnTimer = std::move(onTimer); }

 private:
  void Execute();
  // Waits one period; false when the thread must stop waiting (suspended
  // or terminated) before the period is over.
  bool WaitPeriod(std::uint64_t epoch);
  void Fire(std::uint64_t epoch);

  TTHreadTimer* const Timer;  // read on the main thread only
  TThreadTimerEvent OnTimer;  // main thread only

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint32_t Interval = 100;  // guarded by mutex_
  bool running_ = false;         // guarded by mutex_
  bool terminated_ = false;      // guarded by mutex_
  // Counts suspensions, so that a period cut short is never finished by a
  // quick suspend and resume.
  std::uint64_t epoch_ = 0;  // guarded by mutex_

  platform::Dispatcher::GroupPtr group_;
  std::thread thread_;  // main thread only
};

class TTHreadTimer {
 public:
  TTHreadTimer();
  ~TTHreadTimer();
  TTHreadTimer(const TTHreadTimer&) = delete;
  TTHreadTimer& operator=(const TTHreadTimer&) = delete;

  bool GetEnabled() const { return Enabled; }
  void SetEnabled(bool value);
  std::uint32_t GetInterval() const { return Interval; }
  // Milliseconds. Takes effect at the trigger's next wait; the value it
  // already has changes nothing.
  void SetInterval(std::uint32_t value);
  const TThreadTimerEvent& GetOnTimer() const { return OnTimer; }
  void SetOnTimer(TThreadTimerEvent method);

  const std::shared_ptr<TThreadTimerTrigger> Trigger;

 private:
  bool Enabled = false;
  std::uint32_t Interval = 0;
  TThreadTimerEvent OnTimer;
};

}  // namespace net
