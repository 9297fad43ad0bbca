// Shared set-up for the dispatcher tests: the process-wide dispatcher bound
// to the test's thread and emptied, a count of its wake-ups (which tells the
// test, without running the dispatcher, that a worker has queued its task),
// and worker threads that are always released and joined.
#pragma once

#include "platform/Dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::testing {

// Generous: these bound waits for things that take microseconds, and the
// sanitizer builds on a loaded machine are slow.
inline constexpr std::chrono::milliseconds kTimeout{10'000};

// Declare it after the locals its workers use: leaving the scope (also
// through a failed ASSERT) shuts the dispatcher down, which releases any
// worker still blocked in synchronize, and joins them all before those
// locals go away.
class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() {
    Dispatcher::instance().shutdown();
    for (std::thread& thread : threads_) thread.join();
  }

  void start(std::function<void()> body) {
    threads_.emplace_back([this, body = std::move(body)] {
      body();
      {
        std::lock_guard lock(mutex_);
        ++finished_;
      }
      changed_.notify_all();
    });
  }

  // Waits for `count` bodies to have returned, without driving the
  // dispatcher.
  bool waitFinished(int count) { return waitFinishedFor(count, kTimeout); }
  bool waitFinishedFor(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return finished_ >= count; });
  }

  int finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int finished_ = 0;
  std::vector<std::thread> threads_;
};

class DispatcherFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher.reset();
    dispatcher.bindToCurrentThread();
    dispatcher.setWakeHandler([this] {
      {
        std::lock_guard lock(mutex_);
        ++wakes_;
      }
      woken_.notify_all();
    });
  }

  // Also drops the wake handler, which refers to this fixture.
  void TearDown() override { dispatcher.reset(); }

  // Waits, without driving the dispatcher, until it has signalled `count`
  // wake-ups since SetUp: one per task queued or timer changed.
  bool waitForWakes(int count) {
    std::unique_lock lock(mutex_);
    return woken_.wait_for(lock, kTimeout, [&] { return wakes_ >= count; });
  }

  int wakes() {
    std::lock_guard lock(mutex_);
    return wakes_;
  }

  Dispatcher& dispatcher = Dispatcher::instance();

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  int wakes_ = 0;
};

}  // namespace platform::testing
