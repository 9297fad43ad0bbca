// The main-thread dispatcher: the one place where worker threads hand work to
// the main thread, and where the main thread's timers live.
//
// Everything that touches the client, the robot or the window runs on the
// main thread. Workers (socket threads, the accept thread, the thread timer)
// reach it only through `post` or the blocking `synchronize`, which share one
// FIFO queue, so events arrive in the order they were raised.
//
// One implementation, two drivers: the Qt GUI calls `processPending` when the
// wake handler fires and when `timeUntilNextTimer` has elapsed; headless
// programs and tests call `runUntil` / `runFor`, which block on a condition
// variable until work arrives or a timer is due.
//
// Threads, per member:
//   any thread:        instance, isMainThread, bindToCurrentThread, post,
//                      synchronize, cancel, startTimer, stopTimer,
//                      setWakeHandler, wake, timeUntilNextTimer, shutdown,
//                      reset, isShutDown, syncWakeUps
//   main thread only:  processPending, runUntil, runFor, insideTask
//   callbacks:         tasks and timer callbacks run on the main thread; the
//                      wake handler runs on whichever thread caused the wake.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

class Dispatcher {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;
  using Clock = std::chrono::steady_clock;

  // Never returned by startTimer for a running timer; stopTimer ignores it.
  static constexpr TimerId kNoTimer = 0;

  // Tasks that belong to one owner (typically one socket) and can be
  // cancelled together. Cancelling is final: once `cancel` has returned,
  // every pending task of the group is gone, and later posts and
  // synchronizes of the group are refused. That is what lets the main thread
  // join a worker safely: cancel its group, tell it to end, join.
  class Group {
   public:
    Group() = default;
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

   private:
    friend class Dispatcher;
    bool cancelled_ = false;  // guarded by the dispatcher's mutex
  };
  using GroupPtr = std::shared_ptr<Group>;

  // The process-wide dispatcher. Created on first use, bound to the thread
  // that first asks for it, and never destroyed, so that a worker that ends
  // after main() has returned still finds it (call shutdown() before exit).
  static Dispatcher& instance();

  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Makes the calling thread the main thread. A program's entry point (and a
  // test's SetUp) calls this before anything is posted.
  void bindToCurrentThread();
  bool isMainThread() const;

  // Queues `task` to run later on the main thread, after everything queued
  // before it. Ignored after shutdown and for a cancelled group. Safe from
  // the main thread too; the task then runs at the next pass, never inline.
  void post(Task task, GroupPtr group = nullptr);

  // Runs `task` on the main thread and waits for it to finish.
  // On the main thread: runs it at once (ahead of anything queued) and
  // returns true; a cancelled group returns false without running it.
  // On another thread: queues it behind everything queued before it and
  // blocks until the main thread has run it (true), or until shutdown or the
  // cancelling of its group dropped it (false: the task did not run and was
  // destroyed). After shutdown it returns false at once.
  //
  // A task that throws has still run: the worker is released with true and
  // the exception propagates out of the processPending/runUntil call on the
  // main thread that ran it, which is where the program reports errors.
  bool synchronize(Task task, GroupPtr group = nullptr);

  // Cancels `group` for good: drops its posted tasks and releases its
  // blocked synchronizes with false. A task of the group that is running at
  // this moment finishes normally. Returns how many queued tasks were
  // dropped.
  std::size_t cancel(Group& group);

  // A timer that calls `callback` on the main thread every `periodMs`
  // milliseconds until stopped. A period of 0 is treated as 1 ms: "every
  // pass" would keep a headless loop from ever sleeping. A timer that is
  // overdue by several periods fires once and then keeps its period from
  // now on; missed ticks are not replayed. Returns kNoTimer (and never
  // fires) after shutdown.
  TimerId startTimer(std::uint32_t periodMs, Task callback);

  // Stops a timer. Safe for unknown or already stopped ids and from inside
  // the timer's own callback (the running call finishes; no further call).
  void stopTimer(TimerId id);

  // How long until the earliest timer is due (zero when overdue, rounded
  // up to whole milliseconds); empty when no timer runs. For the GUI driver.
  std::optional<std::chrono::milliseconds> timeUntilNextTimer() const;

  // Called, from the thread that caused it, each time a task is queued or a
  // timer is started or stopped, so that an outside event loop can schedule
  // a processPending. The handler must only wake its loop: it must not call
  // back into the dispatcher. When setWakeHandler returns, the previous
  // handler is not running and will not be called again.
  void setWakeHandler(Task handler);

  // Wakes the loop without queuing anything: a runUntil blocked in its wait
  // re-checks its condition. For conditions that other threads change
  // directly rather than through post/synchronize.
  void wake();

  // Runs, on the main thread, every task that was queued when the call
  // began (tasks they queue wait for the next call) and then every timer
  // that is due, each at most once. Returns how many tasks and timer
  // callbacks ran. An exception from a task or timer propagates; the tasks
  // not yet run stay queued.
  std::size_t processPending();

  // Checks `condition` first and after every pass, and between passes
  // blocks until work arrives, a timer is due, wake() is called or the
  // deadline comes. Returns true as soon as the condition holds; false once
  // `deadline` has passed, or when the dispatcher is shut down, without it.
  bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

  // Runs passes for `duration`.
  void runFor(std::chrono::milliseconds duration);

  // True while a posted task, a synchronize from a worker or a timer
  // callback runs: the loop will come round again once it has returned, so
  // work posted now runs right after it.
  bool insideTask() const { return taskDepth_ > 0; }

  // For program exit: releases every blocked synchronize with false, drops
  // every posted task and stops every timer. Afterwards post and startTimer
  // are ignored, synchronize returns false at once on other threads, and
  // runUntil returns as soon as its condition is checked.
  void shutdown();
  bool isShutDown() const;

  // How many times a worker blocked in synchronize has woken up, in this
  // process so far: how tests and benchmarks see what releasing a number of
  // blocked workers costs.
  std::uint64_t syncWakeUps() const;

  // Everything shutdown() does, then clears the wake handler and accepts
  // work again. Lets tests in one process use the dispatcher one after
  // another, each starting empty.
  void reset();

 private:
  enum class SyncState { Pending, Done, Cancelled };

  // Lives on the blocked worker's stack; the main thread only touches it
  // under the mutex and never after it has left Pending. Each worker waits
  // on a condition variable of its own, so that a release wakes its worker
  // and no other: with one shared between them, every release woke every
  // waiting worker, and releasing N of them cost N squared wake-ups.
  struct SyncWaiter {
    SyncState state = SyncState::Pending;
    std::condition_variable released;
  };

  struct Item {
    std::uint64_t seq = 0;
    Task task;
    GroupPtr group;
    SyncWaiter* waiter = nullptr;  // set for a synchronize
  };

  struct Timer {
    std::chrono::milliseconds period{};
    Clock::time_point due;
    // Shared so that a callback that stops its own timer is not destroyed
    // while it runs.
    std::shared_ptr<Task> callback;
  };

  Dispatcher();

  bool enqueue(Task& task, GroupPtr& group, SyncWaiter* waiter);
  void runItem(Item& item);
  // Under the mutex: lets a blocked worker go with `state`.
  void releaseLocked(SyncWaiter& waiter, SyncState state);
  std::size_t runDueTimers();
  void dropEverything(bool rearm);
  void notifyWake();
  std::optional<Clock::time_point> nextTimerDueLocked() const;

  std::atomic<std::thread::id> mainThread_;

  int taskDepth_ = 0;  // main thread only
  mutable std::mutex mutex_;
  std::condition_variable workCv_;  // the main thread's loop waits here
  std::deque<Item> queue_;
  std::uint64_t nextSeq_ = 1;
  std::uint64_t generation_ = 0;  // bumped on every change the loop must see
  std::map<TimerId, Timer> timers_;
  TimerId nextTimerId_ = 1;
  bool shutDown_ = false;
  std::uint64_t syncWakeUps_ = 0;

  // Separate from mutex_ so that the handler runs without the queue locked
  // and setWakeHandler can wait for a call in progress.
  std::mutex wakeMutex_;
  Task wakeHandler_;
};

}  // namespace platform
