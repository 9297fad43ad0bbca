#include "net/ThreadTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DispatcherFixture.h"

#include "ThreadWatch.h"

namespace net {
namespace {

using net::testing::RunUntilPolling;
using net::testing::SleepingThreads;

using platform::Dispatcher;
using platform::testing::kTimeout;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class ThreadTimerTest : public platform::testing::DispatcherFixture {
 protected:
  // Runs the dispatcher until `condition` holds. A short dispatcher timer
  // makes it look again every few milliseconds, for conditions that change
  // without the dispatcher hearing of it (a thread that has ended).
  bool runUntil(const std::function<bool()>& condition) {
    return RunUntilPolling(condition, kTimeout);
  }

  // Records every tick of `timer`, checking where it runs.
  void record(TTHreadTimer& timer) {
    timer.SetOnTimer([this, &timer](TTHreadTimer* sender) {
      EXPECT_EQ(sender, &timer);
      EXPECT_TRUE(dispatcher.isMainThread());
      ticks.push_back(Clock::now());
    });
  }

  std::vector<Clock::time_point> ticks;
};

TEST_F(ThreadTimerTest, StartsDisabledWithAnIntervalOf100) {
  TTHreadTimer timer;
  EXPECT_FALSE(timer.GetEnabled());
  EXPECT_EQ(timer.GetInterval(), 100u);
  EXPECT_FALSE(timer.GetOnTimer());
}

TEST_F(ThreadTimerTest, FiresOnTheMainThreadOncePerInterval) {
  TTHreadTimer timer;
  record(timer);
  timer.SetEnabled(true);
  ASSERT_TRUE(runUntil([&] { return ticks.size() >= 6; }));
  // Ten waits of a tenth of the interval each: never less than the
  // interval from one tick to the next (a little is allowed for the clock).
  std::vector<Clock::duration> gaps;
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    gaps.push_back(ticks[i] - ticks[i - 1]);
    EXPECT_GE(gaps.back(), milliseconds(90)) << "between ticks " << i - 1 << " and " << i;
  }
  // Nor much more: a loaded machine may delay a tick now and then, so the
  // median gap is held to less than twice the interval.
  std::sort(gaps.begin(), gaps.end());
  EXPECT_LT(gaps[gaps.size() / 2], milliseconds(180));
}

TEST_F(ThreadTimerTest, DisabledTimerStaysSilentUntilEnabledAgain) {
  TTHreadTimer timer;
  record(timer);
  timer.SetEnabled(true);
  ASSERT_TRUE(runUntil([&] { return ticks.size() >= 1; }));
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.GetEnabled());
  const std::size_t before = ticks.size();
  // Checking for an absence: three intervals are enough.
  dispatcher.runFor(milliseconds(300));
  EXPECT_EQ(ticks.size(), before);

  const auto enabledAt = Clock::now();
  timer.SetEnabled(true);
  ASSERT_TRUE(runUntil([&] { return ticks.size() > before; }));
  // A full period after enabling, not the rest of the one cut short.
  EXPECT_GE(ticks[before] - enabledAt, milliseconds(90));
}

TEST_F(ThreadTimerTest, SettingTheCurrentIntervalAgainChangesNothing) {
  TTHreadTimer timer;
  record(timer);
  timer.SetEnabled(true);
  // Set far more often than the timer fires: if that restarted its period,
  // it would never fire.
  const auto setter = dispatcher.startTimer(20, [&] { timer.SetInterval(100); });
  EXPECT_TRUE(runUntil([&] { return ticks.size() >= 3; }));
  dispatcher.stopTimer(setter);
  EXPECT_EQ(timer.GetInterval(), 100u);
}

TEST_F(ThreadTimerTest, NewIntervalLengthensThePeriod) {
  TTHreadTimer timer;
  record(timer);
  timer.SetInterval(400);
  EXPECT_EQ(timer.GetInterval(), 400u);
  timer.SetEnabled(true);
  ASSERT_TRUE(runUntil([&] { return ticks.size() >= 2; }));
  EXPECT_GE(ticks[1] - ticks[0], milliseconds(360));
}

TEST_F(ThreadTimerTest, DestroyingTheTimerEndsAndFreesItsThread) {
  struct Case {
    const char* name;
    bool everEnabled;
    bool enabledAtEnd;
  };
  const Case cases[] = {
      {"never enabled", false, false},
      {"enabled", true, true},
      {"disabled after running", true, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(runUntil([] { return SleepingThreads(kTimerThreadName) == 0; }));
    auto timer = std::make_unique<TTHreadTimer>();
    record(*timer);
    // So long that only being told can end the thread's wait in time.
    timer->SetInterval(1'000'000);
    if (row.everEnabled) {
      timer->SetEnabled(true);
      ASSERT_TRUE(runUntil([] { return SleepingThreads(kTimerThreadName) == 1; }));
    }
    timer->SetEnabled(row.enabledAtEnd);
    const std::weak_ptr<TThreadTimerTrigger> trigger = timer->Trigger;
    timer.reset();
    EXPECT_TRUE(runUntil([&] { return trigger.expired(); }));
    EXPECT_TRUE(ticks.empty());
  }
}

TEST_F(ThreadTimerTest, DestroyedInsideItsOwnTick) {
  auto timer = std::make_unique<TTHreadTimer>();
  const std::weak_ptr<TThreadTimerTrigger> trigger = timer->Trigger;
  int calls = 0;
  timer->SetOnTimer([&](TTHreadTimer*) {
    ++calls;
    timer.reset();
  });
  timer->SetInterval(10);
  timer->SetEnabled(true);
  ASSERT_TRUE(runUntil([&] { return calls == 1; }));
  EXPECT_TRUE(runUntil([&] { return trigger.expired(); }));
  EXPECT_EQ(calls, 1);
}

TEST_F(ThreadTimerTest, TickWaitingForTheMainThreadIsDroppedWhenDisabled) {
  TTHreadTimer timer;
  record(timer);
  timer.SetInterval(10);
  timer.SetEnabled(true);
  // The main thread is busy: the tick waits in the queue.
  ASSERT_TRUE(waitForWakes(1));
  timer.SetEnabled(false);
  dispatcher.processPending();
  EXPECT_TRUE(ticks.empty());
}

}  // namespace
}  // namespace net
