#include "platform/Dispatcher.h"

#include "DispatcherFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace platform::testing {
namespace {

using namespace std::chrono_literals;
using Clock = Dispatcher::Clock;

using DispatcherTimerTest = DispatcherFixture;

// Timing is only ever bounded from below: a timer never fires before its
// period has passed, however slow the machine.
TEST_F(DispatcherTimerTest, RepeatsOnTheMainThreadUntilStopped) {
  int fired = 0;
  bool offMainThread = false;
  const auto start = Clock::now();
  const auto id = dispatcher.startTimer(10, [&] {
    ++fired;
    offMainThread |= !dispatcher.isMainThread();
  });
  ASSERT_NE(id, Dispatcher::kNoTimer);
  ASSERT_TRUE(dispatcher.runUntil([&] { return fired >= 5; }, kTimeout));
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_FALSE(offMainThread);

  dispatcher.stopTimer(id);
  EXPECT_FALSE(dispatcher.timeUntilNextTimer());
  const int atStop = fired;
  dispatcher.runFor(30ms);
  EXPECT_EQ(fired, atStop);
}

TEST_F(DispatcherTimerTest, TwoTimersRunIndependently) {
  int fast = 0;
  int slow = 0;
  const auto fastId = dispatcher.startTimer(5, [&] { ++fast; });
  dispatcher.startTimer(40, [&] { ++slow; });
  ASSERT_TRUE(dispatcher.runUntil([&] { return fast >= 10 && slow >= 3; }, kTimeout));

  dispatcher.stopTimer(fastId);
  const int fastAtStop = fast;
  const int slowAtStop = slow;
  ASSERT_TRUE(dispatcher.runUntil([&] { return slow >= slowAtStop + 2; }, kTimeout));
  EXPECT_EQ(fast, fastAtStop);
}

TEST_F(DispatcherTimerTest, StoppingFromItsOwnCallbackEndsIt) {
  int selfStopping = 0;
  int witness = 0;
  Dispatcher::TimerId selfId = Dispatcher::kNoTimer;
  selfId = dispatcher.startTimer(2, [&] {
    if (++selfStopping == 3) dispatcher.stopTimer(selfId);
  });
  dispatcher.startTimer(5, [&] { ++witness; });
  ASSERT_TRUE(dispatcher.runUntil([&] { return selfStopping == 3; }, kTimeout));

  // Stopping twice, an id never issued and kNoTimer change nothing.
  dispatcher.stopTimer(selfId);
  dispatcher.stopTimer(selfId + 1000);
  dispatcher.stopTimer(Dispatcher::kNoTimer);

  // The loop keeps running (the witness goes on) while the stopped one stays.
  const int witnessAtStop = witness;
  ASSERT_TRUE(dispatcher.runUntil([&] { return witness >= witnessAtStop + 5; }, kTimeout));
  EXPECT_EQ(selfStopping, 3);
}

TEST_F(DispatcherTimerTest, OverdueTimerFiresOnceAndKeepsItsPeriodFromThen) {
  int fired = 0;
  const auto start = Clock::now();
  dispatcher.startTimer(20, [&] { ++fired; });
  // Not a wait for an event: the point is to let ten periods go by without
  // a pass.
  std::this_thread::sleep_until(start + 200ms);
  const auto late = Clock::now();
  EXPECT_EQ(dispatcher.processPending(), 1u);
  EXPECT_EQ(fired, 1);
  // The missed ticks are not replayed: the next two come a period apart.
  ASSERT_TRUE(dispatcher.runUntil([&] { return fired >= 3; }, kTimeout));
  EXPECT_GE(Clock::now() - late, 40ms);
}

TEST_F(DispatcherTimerTest, ZeroPeriodMeansOneMillisecondNotEveryPass) {
  int fired = 0;
  const auto start = Clock::now();
  dispatcher.startTimer(0, [&] { ++fired; });
  ASSERT_TRUE(dispatcher.runUntil([&] { return fired >= 3; }, kTimeout));
  EXPECT_GE(Clock::now() - start, 3ms);
}

TEST_F(DispatcherTimerTest, TimerStartedByAWorkerWakesAWaitingLoop) {
  std::atomic<bool> fired{false};
  bool onMainThread = false;
  Workers workers;
  workers.start([&] {
    dispatcher.startTimer(5, [&] {
      onMainThread = dispatcher.isMainThread();
      fired = true;
    });
  });
  // With no timer at first, the loop would sleep to its deadline unless the
  // new timer wakes it.
  ASSERT_TRUE(dispatcher.runUntil([&] { return fired.load(); }, kTimeout));
  EXPECT_TRUE(onMainThread);
}

TEST_F(DispatcherTimerTest, ReportsTheNextDueTimeAndWakesTheDriverOnChanges) {
  EXPECT_FALSE(dispatcher.timeUntilNextTimer());
  const int wakesBefore = wakes();
  const auto id = dispatcher.startTimer(1000, [] {});
  EXPECT_EQ(wakes(), wakesBefore + 1);
  const auto left = dispatcher.timeUntilNextTimer();
  ASSERT_TRUE(left);
  EXPECT_GT(*left, 0ms);
  EXPECT_LE(*left, 1000ms);

  dispatcher.stopTimer(id);
  EXPECT_EQ(wakes(), wakesBefore + 2);
  EXPECT_FALSE(dispatcher.timeUntilNextTimer());
}

}  // namespace
}  // namespace platform::testing
