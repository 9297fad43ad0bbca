/*
 * Queues tasks and repeating timers from any thread and runs them on the one thread bound as main,
 * inside processPending or runUntil. A worker either posts and goes on, or calls synchronize and
 * blocks until the main thread has run its task or dropped it. A group lets its owner drop all of
 * its queued tasks at once and refuse later ones. Every change to the queue or the timers bumps
 * generation_ under mutex_, notifies workCv_ and calls the wake handler; that is how runUntil
 * knows to make another pass instead of sleeping.
 */
#include "platform/Dispatcher.h"

#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

namespace platform {

namespace {

// A period of 0 would leave a timer due at the very instant it just ran, so runDueTimers would run
// it on every pass.
constexpr std::chrono::milliseconds kMinimumPeriod{1};

}  // namespace

Dispatcher& Dispatcher::instance() {
  // Deliberately leaked: detached workers may still call in while static
  // objects are being destroyed at exit.
  static Dispatcher* const dispatcher = new Dispatcher();
  return *dispatcher;
}

Dispatcher::Dispatcher() : mainThread_(std::this_thread::get_id()) {}

void Dispatcher::bindToCurrentThread() {
  mainThread_.store(std::this_thread::get_id());
}

bool Dispatcher::isMainThread() const {
  return mainThread_.load() == std::this_thread::get_id();
}

bool Dispatcher::enqueue(Task& task, GroupPtr& group, SyncWaiter* waiter) {
  {
    std::lock_guard lock(mutex_);
    // A refused task is never moved from, so it stays with the caller; once a group is cancelled,
    // nothing queued for it later runs.
    if (shutDown_ || (group && group->cancelled_)) return false;
    queue_.push_back(Item{nextSeq_++, std::move(task), std::move(group), waiter});
    ++generation_;
  }
  workCv_.notify_all();
  notifyWake();
  return true;
}

void Dispatcher::post(Task task, GroupPtr group) {
  if (!task) return;
  // A refused task is destroyed here, outside the lock, in case its
  // captures' destructors call back into the dispatcher.
  enqueue(task, group, nullptr);
}

bool Dispatcher::synchronize(Task task, GroupPtr group) {
  // Queued from the main thread, the task would wait for a pass that only the waiting caller could
  // make, so it runs inline instead.
  if (isMainThread()) {
    if (group) {
      std::lock_guard lock(mutex_);
      if (group->cancelled_) return false;
    }
    if (task) task();
    return true;
  }

  SyncWaiter waiter;
  if (!enqueue(task, group, &waiter)) return false;

  std::unique_lock lock(mutex_);
  // The loop absorbs spurious wake-ups; syncWakeUps_ counts every return from wait, spurious ones
  // included.
  while (waiter.state == SyncState::Pending) {
    waiter.released.wait(lock);
    ++syncWakeUps_;
  }
  // False when cancel or dropEverything released the waiter as Cancelled, so the task never ran.
  return waiter.state == SyncState::Done;
}

std::size_t Dispatcher::cancel(Group& group) {
  std::vector<Item> dropped;
  {
    std::lock_guard lock(mutex_);
    group.cancelled_ = true;
    for (auto it = queue_.begin(); it != queue_.end();) {
      // Matched by address: only items queued with this very group are dropped, and their tasks
      // are destroyed with `dropped` after the lock is released.
      if (it->group.get() == &group) {
        if (it->waiter) releaseLocked(*it->waiter, SyncState::Cancelled);
        dropped.push_back(std::move(*it));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
  }
  return dropped.size();
}

void Dispatcher::releaseLocked(SyncWaiter& waiter, SyncState state) {
  waiter.state = state;
  // Notified with the mutex held: the worker cannot see its new state, return
  // and take its condition variable with it before the notify is over.
  waiter.released.notify_one();
}

Dispatcher::TimerId Dispatcher::startTimer(std::uint32_t periodMs, Task callback) {
  // With periodMs 0 the period becomes 1 ms; the first run is one period after this call, never at
  // once.
  const auto period = std::max(std::chrono::milliseconds(periodMs), kMinimumPeriod);
  TimerId id = kNoTimer;
  {
    std::lock_guard lock(mutex_);
    if (shutDown_ || !callback) return kNoTimer;
    id = nextTimerId_++;
    timers_.emplace(
        id, Timer{period, Clock::now() + period, std::make_shared<Task>(std::move(callback))});
    ++generation_;
  }
  workCv_.notify_all();
  notifyWake();
  return id;
}

void Dispatcher::stopTimer(TimerId id) {
  std::shared_ptr<Task> callback;  // released outside the lock
  {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    callback = std::move(it->second.callback);
    timers_.erase(it);
    ++generation_;
  }
  workCv_.notify_all();
  notifyWake();
}

std::optional<Dispatcher::Clock::time_point> Dispatcher::nextTimerDueLocked() const {
  std::optional<Clock::time_point> next;
  for (const auto& [id, timer] : timers_) {
    if (!next || timer.due < *next) next = timer.due;
  }
  return next;
}

std::optional<std::chrono::milliseconds> Dispatcher::timeUntilNextTimer() const {
  std::optional<Clock::time_point> due;
  {
    std::lock_guard lock(mutex_);
    due = nextTimerDueLocked();
  }
  if (!due) return std::nullopt;
  // Rounded up, then clamped at 0: a timer due 2.4 ms ahead reports 3 ms, an overdue one 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

void Dispatcher::setWakeHandler(Task handler) {
  Task previous;
  {
    std::lock_guard lock(wakeMutex_);
    // The old handler is destroyed after wakeMutex_ is released.
    previous = std::exchange(wakeHandler_, std::move(handler));
  }
}

void Dispatcher::notifyWake() {
  std::lock_guard lock(wakeMutex_);
  // The handler runs with wakeMutex_ held, so it cannot call setWakeHandler, which takes the same
  // non-recursive mutex.
  if (wakeHandler_) wakeHandler_();
}

void Dispatcher::wake() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  workCv_.notify_all();
  notifyWake();
}

namespace {

// Counts a running task or timer callback, also when it throws.
struct TaskScope {
  explicit TaskScope(int& depth) : depth_(depth) { ++depth_; }
  ~TaskScope() { --depth_; }
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;
  int& depth_;
};

}  // namespace

void Dispatcher::runItem(Item& item) {
  const TaskScope scope(taskDepth_);
  if (!item.waiter) {
    item.task();  // post() never queues an empty task
    return;
  }
  // Releases the worker whether the task returns or throws.
  struct Release {
    Dispatcher& self;
    SyncWaiter& waiter;
    ~Release() {
      std::lock_guard lock(self.mutex_);
      self.releaseLocked(waiter, SyncState::Done);
    }
  } release{*this, *item.waiter};
  if (item.task) item.task();
}

std::size_t Dispatcher::processPending() {
  assert(isMainThread());
  std::uint64_t last = 0;
  {
    std::lock_guard lock(mutex_);
    // Only items queued before the pass began run in it; a task that posts another leaves that one
    // for the next pass, so processPending always returns. With nextSeq_ at 10, items up to seq 9
    // run.
    last = nextSeq_ - 1;
  }
  std::size_t ran = 0;
  for (;;) {
    Item item;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || queue_.front().seq > last) break;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    runItem(item);
    ++ran;
  }
  return ran + runDueTimers();
}

std::size_t Dispatcher::runDueTimers() {
  const auto now = Clock::now();
  std::vector<std::pair<Clock::time_point, TimerId>> due;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, timer] : timers_) {
      if (timer.due <= now) due.emplace_back(timer.due, id);
    }
  }
  // Sorted by due time, then by id, so the most overdue callback runs first.
  std::sort(due.begin(), due.end());

  std::size_t ran = 0;
  for (const auto& entry : due) {
    std::shared_ptr<Task> callback;
    {
      std::lock_guard lock(mutex_);
      // An earlier callback of this pass may have stopped it.
      auto it = timers_.find(entry.second);
      if (it == timers_.end() || it->second.due > now) continue;
      Timer& timer = it->second;
      // Keeps the rhythm, but a timer more than a period behind restarts from now instead of
      // replaying missed ticks: period 100, due 1000, now 1250 gives 1100, then 1350.
      timer.due += timer.period;
      if (timer.due <= now) timer.due = now + timer.period;
      // Held as a shared_ptr copy so the callback survives stopping its own timer.
      callback = timer.callback;
    }
    {
      const TaskScope scope(taskDepth_);
      (*callback)();
    }
    ++ran;
  }
  return ran;
}

bool Dispatcher::runUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds deadline) {
  assert(isMainThread());
  // Saturates, so that "forever" (milliseconds::max()) does not overflow.
  const auto now = Clock::now();
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  // A deadline at or beyond the time left to the clock's end means no end at all.
  const auto end = deadline >= left ? Clock::time_point::max() : now + deadline;
  if (condition()) return true;
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      seen = generation_;
    }
    processPending();
    if (condition()) return true;

    std::unique_lock lock(mutex_);
    if (shutDown_ || Clock::now() >= end) return false;
    // Work arrived after `seen` was read, so another pass runs without waiting.
    if (generation_ != seen) continue;  // something arrived during the pass
    auto wakeAt = end;
    if (auto next = nextTimerDueLocked(); next && *next < wakeAt) wakeAt = *next;
    // Wakes at the deadline, at the next timer's due time, or on any change that bumps
    // generation_.
    workCv_.wait_until(lock, wakeAt, [&] { return generation_ != seen; });
  }
}

void Dispatcher::runFor(std::chrono::milliseconds duration) {
  runUntil([] { return false; }, duration);
}

void Dispatcher::dropEverything(bool rearm) {
  std::deque<Item> dropped;
  std::map<TimerId, Timer> stoppedTimers;
  {
    std::lock_guard lock(mutex_);
    for (Item& item : queue_) {
      if (item.waiter) releaseLocked(*item.waiter, SyncState::Cancelled);
    }
    dropped.swap(queue_);
    stoppedTimers.swap(timers_);
    // reset (rearm) keeps accepting work; shutdown makes every later enqueue and startTimer
    // refuse.
    shutDown_ = !rearm;
    ++generation_;
  }
  workCv_.notify_all();
  notifyWake();
  // `dropped` and `stoppedTimers` are destroyed here, outside the lock.
}

void Dispatcher::shutdown() {
  dropEverything(false);
}

std::uint64_t Dispatcher::syncWakeUps() const {
  std::lock_guard lock(mutex_);
  return syncWakeUps_;
}

bool Dispatcher::isShutDown() const {
  std::lock_guard lock(mutex_);
  return shutDown_;
}

void Dispatcher::reset() {
  dropEverything(true);
  // The handler is cleared after the queue, so the drop's own notifyWake still reaches it.
  setWakeHandler(nullptr);
}

}  // namespace platform
