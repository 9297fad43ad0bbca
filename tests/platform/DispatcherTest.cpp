/*
 * Exercises the process-wide Dispatcher: post queues a task for the main thread, synchronize
 * queues one and blocks a worker until the main thread has run it, and processPending, runUntil
 * and runFor run queued work on the test's thread. Before each step that depends on a task already
 * being queued, a test waits for the fixture's wake count, which fixes the queue order without
 * driving the dispatcher. The later tests cover exceptions thrown by tasks, shutdown and reset,
 * cancelling a group, and the deadlines of runUntil and runFor.
 */
#include "platform/Dispatcher.h"

#include "DispatcherFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

using DispatcherTest = DispatcherFixture;

// processPending runs what was queued and returns how many it ran; posting alone runs nothing.
TEST_F(DispatcherTest, PostedTasksRunOnANextPassInOrder) {
  Strings ran;
  for (const char* name : {"a", "b", "c"}) {
    dispatcher.post([&ran, name] { ran.emplace_back(name); });
  }
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(dispatcher.processPending(), 3u);
  EXPECT_EQ(ran, (Strings{"a", "b", "c"}));
  EXPECT_EQ(dispatcher.processPending(), 0u);

  // What a task queues waits for the next pass, so a task that re-posts
  // itself cannot starve the loop.
  dispatcher.post([&] {
    ran.emplace_back("outer");
    // So the first pass returns 1 with "outer" last, and only a second pass runs "inner".
    dispatcher.post([&] { ran.emplace_back("inner"); });
  });
  EXPECT_EQ(dispatcher.processPending(), 1u);
  EXPECT_EQ(ran.back(), "outer");
  EXPECT_EQ(dispatcher.processPending(), 1u);
  EXPECT_EQ(ran.back(), "inner");
}

TEST_F(DispatcherTest, SynchronizeOnTheMainThreadRunsInlineAheadOfTheQueue) {
  Strings ran;
  dispatcher.post([&] { ran.emplace_back("posted"); });
  EXPECT_TRUE(dispatcher.isMainThread());
  // On the main thread synchronize runs its task at once and returns true; the earlier post still
  // waits for the next pass.
  EXPECT_TRUE(dispatcher.synchronize([&] { ran.emplace_back("inline"); }));
  EXPECT_EQ(ran, (Strings{"inline"}));
  EXPECT_EQ(dispatcher.processPending(), 1u);
  EXPECT_EQ(ran, (Strings{"inline", "posted"}));
}

// Tasks from workers and from the main thread run in the order they were
// queued, whichever thread queued them and whether or not it waits.
TEST_F(DispatcherTest, WorkersAndMainThreadShareOneQueue) {
  Strings ran;
  std::vector<std::thread::id> ranOn;
  std::atomic<int> syncResults{0};
  auto task = [&](const char* name) {
    return [&, name] {
      ran.emplace_back(name);
      ranOn.push_back(std::this_thread::get_id());
    };
  };
  Workers workers;

  workers.start([&] { syncResults += dispatcher.synchronize(task("worker1 sync")); });
  // Each step waits for one more wake, meaning the previous task is in the queue, so the four
  // tasks are queued in exactly this order.
  ASSERT_TRUE(waitForWakes(1));
  dispatcher.post(task("main post"));
  ASSERT_TRUE(waitForWakes(2));
  workers.start([&] { syncResults += dispatcher.synchronize(task("worker2 sync")); });
  ASSERT_TRUE(waitForWakes(3));
  workers.start([&] { dispatcher.post(task("worker3 post")); });
  ASSERT_TRUE(waitForWakes(4));
  // The two synchronizing workers stay blocked, so only the posting one can finish before the main
  // thread runs anything.
  ASSERT_TRUE(workers.waitFinished(1));  // only the posting worker goes on

  // All four run in one pass on this thread, in the order they were queued.
  EXPECT_EQ(dispatcher.processPending(), 4u);
  EXPECT_EQ(ran, (Strings{"worker1 sync", "main post", "worker2 sync", "worker3 post"}));
  for (std::thread::id id : ranOn) EXPECT_EQ(id, std::this_thread::get_id());
  ASSERT_TRUE(workers.waitFinished(3));
  // Each synchronize returned true once its task had run, so the sum is 2.
  EXPECT_EQ(syncResults, 2);
}

// Several workers at once, each mixing posts and synchronizes: every
// worker's tasks run in its own order, and the posts (recorded under one
// lock as they are queued) run in exactly the order they were queued.
TEST_F(DispatcherTest, ConcurrentWorkersKeepTheirOrder) {
  constexpr int kWorkers = 4;
  // k % 3 == 0 picks synchronize, so of each worker's 60 tasks 20 are synchronous and 40 are
  // posts.
  constexpr int kTasksEach = 60;
  std::vector<std::vector<int>> ranPerWorker(kWorkers);
  std::vector<std::pair<int, int>> postsRan;
  std::mutex queuedMutex;
  std::vector<std::pair<int, int>> postsQueued;
  std::atomic<int> syncFailures{0};
  Workers workers;

  for (int w = 0; w < kWorkers; ++w) {
    workers.start([&, w] {
      for (int k = 0; k < kTasksEach; ++k) {
        if (k % 3 == 0) {
          if (!dispatcher.synchronize([&, w, k] { ranPerWorker[w].push_back(k); })) {
            ++syncFailures;
          }
        } else {
          // Holding queuedMutex across post makes the order in postsQueued the order the posts
          // entered the queue, even with four workers posting at once.
          std::lock_guard lock(queuedMutex);
          postsQueued.emplace_back(w, k);
          dispatcher.post([&, w, k] {
            ranPerWorker[w].push_back(k);
            // Only the main thread runs tasks, so postsRan needs no lock.
            postsRan.emplace_back(w, k);
          });
        }
      }
    });
  }
  const auto allRan = [&] {
    for (const auto& ran : ranPerWorker) {
      if (ran.size() != kTasksEach) return false;
    }
    return true;
  };
  // Drives the dispatcher until every worker has 60 entries, 240 tasks in all.
  ASSERT_TRUE(dispatcher.runUntil(allRan, kTimeout));
  ASSERT_TRUE(workers.waitFinished(kWorkers));

  EXPECT_EQ(syncFailures, 0);
  for (int w = 0; w < kWorkers; ++w) {
    SCOPED_TRACE("worker " + std::to_string(w));
    // A worker's posts enter the queue in its order and each synchronize blocks until its task has
    // run, so every worker's numbers must run as 0 to 59.
    for (int k = 0; k < kTasksEach; ++k) EXPECT_EQ(ranPerWorker[w][k], k);
  }
  std::lock_guard lock(queuedMutex);
  EXPECT_EQ(postsRan, postsQueued);
}

TEST_F(DispatcherTest, SynchronizeHoldsTheWorkerUntilTheMainThreadHasRunTheTask) {
  std::atomic<bool> result{false};
  bool workerWaitedThroughTask = false;
  std::thread::id taskThread;
  Workers workers;

  workers.start([&] {
    EXPECT_FALSE(dispatcher.isMainThread());
    result = dispatcher.synchronize([&] {
      taskThread = std::this_thread::get_id();
      // A worker let go as soon as its task was taken from the queue would
      // finish within this window.
      workerWaitedThroughTask = !workers.waitFinishedFor(1, 50ms);
    });
  });
  ASSERT_TRUE(waitForWakes(1));
  // Queued, and nobody drives the dispatcher: the worker must stay put.
  EXPECT_FALSE(workers.waitFinishedFor(1, 50ms));

  // The task runs on this thread and waits up to 50 ms inside itself for the worker to finish;
  // running out that time shows synchronize still held the worker while its task ran.
  ASSERT_TRUE(dispatcher.runUntil([&] { return taskThread != std::thread::id{}; }, kTimeout));
  EXPECT_EQ(taskThread, std::this_thread::get_id());
  EXPECT_TRUE(workerWaitedThroughTask);
  ASSERT_TRUE(workers.waitFinished(1));
  // Set to true once the task had run.
  EXPECT_TRUE(result);
}

TEST_F(DispatcherTest, ThrowingTaskPropagatesOnTheMainThreadAndReleasesItsWorker) {
  Strings ran;
  dispatcher.post([] { throw std::runtime_error("posted"); });
  dispatcher.post([&] { ran.emplace_back("after"); });
  // The exception leaves processPending before "after" runs, and that task stays queued for the
  // next pass.
  EXPECT_THROW(dispatcher.processPending(), std::runtime_error);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(dispatcher.processPending(), 1u);  // the rest was kept
  EXPECT_EQ(ran, (Strings{"after"}));

  std::atomic<int> result{-1};
  Workers workers;
  workers.start(
      [&] { result = dispatcher.synchronize([] { throw std::runtime_error("synchronized"); }); });
  // The condition never holds, so runUntil ends only through the task's exception, thrown here on
  // the main thread; the worker is still released, with true.
  EXPECT_THROW(dispatcher.runUntil([] { return false; }, kTimeout), std::runtime_error);
  ASSERT_TRUE(workers.waitFinished(1));
  EXPECT_EQ(result, 1);  // it did run
}

TEST_F(DispatcherTest, ShutdownReleasesEveryBlockedWorkerAndRefusesLaterWork) {
  constexpr int kBlocked = 4;
  std::atomic<int> tasksRun{0};
  std::atomic<int> released{0};
  std::atomic<int> returnedTrue{0};
  Workers workers;

  for (int i = 0; i < kBlocked; ++i) {
    workers.start([&] {
      const bool ok = dispatcher.synchronize([&] { ++tasksRun; });
      returnedTrue += ok;
      ++released;
    });
  }
  // Four wakes mean all four synchronize tasks are queued before shutdown; the post and the timer
  // join them.
  ASSERT_TRUE(waitForWakes(kBlocked));
  dispatcher.post([&] { ++tasksRun; });
  int timerFired = 0;
  dispatcher.startTimer(1, [&] { ++timerFired; });

  dispatcher.shutdown();
  ASSERT_TRUE(workers.waitFinished(kBlocked));
  EXPECT_EQ(released, kBlocked);
  // Shutdown drops the queued tasks without running them, so each blocked synchronize returns
  // false, and no timer is left to report.
  EXPECT_EQ(returnedTrue, 0);
  EXPECT_TRUE(dispatcher.isShutDown());
  EXPECT_FALSE(dispatcher.timeUntilNextTimer());

  // Later work: a worker is refused at once, without anyone driving the
  // dispatcher; posts and timers are ignored.
  workers.start([&] { returnedTrue += dispatcher.synchronize([&] { ++tasksRun; }); });
  ASSERT_TRUE(workers.waitFinished(kBlocked + 1));
  dispatcher.post([&] { ++tasksRun; });
  // Once shut down, startTimer hands back kNoTimer instead of an id.
  EXPECT_EQ(dispatcher.startTimer(1, [&] { ++timerFired; }), Dispatcher::kNoTimer);
  const auto start = Dispatcher::Clock::now();
  // A 60 s deadline runUntil must not wait out: the check only asks that it return within 30 s,
  // with nothing run.
  EXPECT_FALSE(dispatcher.runUntil([] { return false; }, 60s));
  EXPECT_LT(Dispatcher::Clock::now() - start, 30s) << "runUntil waited on a shut-down dispatcher";
  EXPECT_EQ(dispatcher.processPending(), 0u);
  EXPECT_EQ(tasksRun, 0);
  EXPECT_EQ(timerFired, 0);
  EXPECT_EQ(returnedTrue, 0);

  // reset() re-arms it.
  dispatcher.reset();
  // reset clears the shut-down state; the post made before it stays dropped, so this pass runs
  // only the new one.
  EXPECT_FALSE(dispatcher.isShutDown());
  dispatcher.post([&] { ++tasksRun; });
  EXPECT_EQ(dispatcher.processPending(), 1u);
  EXPECT_EQ(tasksRun, 1);
}

TEST_F(DispatcherTest, CancellingAGroupReleasesOnlyItsWorkers) {
  // A group tags tasks so cancel can drop them together and leave others queued.
  auto group = std::make_shared<Dispatcher::Group>();
  std::atomic<int> groupResult{-1};
  std::atomic<int> otherResult{-1};
  Strings ran;
  Workers workers;

  workers.start([&] {
    groupResult = dispatcher.synchronize([&] { ran.emplace_back("group sync"); }, group);
  });
  ASSERT_TRUE(waitForWakes(1));
  workers.start([&] { otherResult = dispatcher.synchronize([&] { ran.emplace_back("other"); }); });
  ASSERT_TRUE(waitForWakes(2));
  dispatcher.post([&] { ran.emplace_back("group post"); }, group);

  // cancel returns how many queued tasks it removed: the group's synchronize and its post, 2; the
  // group's worker is released with false while the other keeps waiting.
  EXPECT_EQ(dispatcher.cancel(*group), 2u);
  ASSERT_TRUE(workers.waitFinished(1));
  EXPECT_EQ(groupResult, 0);
  EXPECT_EQ(otherResult, -1);  // still waiting for the main thread

  // The cancelling is final, on every thread.
  workers.start(
      [&] { groupResult = dispatcher.synchronize([&] { ran.emplace_back("late"); }, group); });
  // A cancelled group refuses a new synchronize at once on a worker, without the main thread
  // running anything, and inline on the main thread; its later post is dropped.
  ASSERT_TRUE(workers.waitFinished(2));
  EXPECT_EQ(groupResult, 0);
  EXPECT_FALSE(dispatcher.synchronize([&] { ran.emplace_back("late inline"); }, group));
  dispatcher.post([&] { ran.emplace_back("late post"); }, group);

  ASSERT_TRUE(dispatcher.runUntil([&] { return !ran.empty(); }, kTimeout));
  // Only the task outside the group ever runs.
  EXPECT_EQ(ran, (Strings{"other"}));
  ASSERT_TRUE(workers.waitFinished(3));
  EXPECT_EQ(otherResult, 1);
}

TEST_F(DispatcherTest, RunUntilChecksFirstAndStopsAtItsDeadline) {
  bool ran = false;
  dispatcher.post([&] { ran = true; });
  // runUntil tests the condition before any pass, so a condition already true returns without
  // running the queued task.
  EXPECT_TRUE(dispatcher.runUntil([] { return true; }, kTimeout));
  EXPECT_FALSE(ran);  // the condition already held: no pass
  EXPECT_TRUE(dispatcher.runUntil([&] { return ran; }, kTimeout));

  const auto start = Dispatcher::Clock::now();
  // With a condition that never holds, runUntil returns false, and not before its 30 ms deadline.
  EXPECT_FALSE(dispatcher.runUntil([] { return false; }, 30ms));
  EXPECT_GE(Dispatcher::Clock::now() - start, 30ms);

  // runFor makes at least one pass, even for no time at all.
  ran = false;
  dispatcher.post([&] { ran = true; });
  dispatcher.runFor(0ms);
  EXPECT_TRUE(ran);
}

TEST_F(DispatcherTest, RunUntilWithoutATimeLimit) {
  bool ran = false;
  Workers workers;
  workers.start([&] { dispatcher.post([&] { ran = true; }); });
  // milliseconds::max() as the limit; the call must still return true once the worker's post has
  // run.
  EXPECT_TRUE(dispatcher.runUntil([&] { return ran; }, std::chrono::milliseconds::max()));
}

TEST_F(DispatcherTest, WakeMakesRunUntilRecheckAConditionChangedElsewhere) {
  std::atomic<bool> flag{false};
  Workers workers;
  workers.start([&] {
    flag = true;
    // wake queues no task; it only makes runUntil test its condition again, which then sees the
    // flag the worker set.
    dispatcher.wake();
  });
  EXPECT_TRUE(dispatcher.runUntil([&] { return flag.load(); }, kTimeout));
}

}  // namespace
}  // namespace platform::testing
