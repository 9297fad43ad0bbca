/*
 * Checks when a timer counts as running and that its ticks survive a throwing handler. Each test
 * binds the shared dispatcher to the test's thread and resets it afterwards, so timers from one
 * test never fire in another.
 */
#include "client/MyTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "platform/Dispatcher.h"

namespace icq {
namespace {

using namespace std::chrono_literals;

class MyTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
  }
  void TearDown() override { platform::Dispatcher::instance().reset(); }
};

TEST_F(MyTimerTest, RunsOnlyWithAnIntervalWhileEnabledAndWithAHandler) {
  TMyTimer timer;
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000u);
  // A fresh timer is enabled with a 1000 ms interval, yet it runs only once it also has a handler.
  // A zero interval or disabling stops it again.
  EXPECT_FALSE(timer.Running());  // no handler yet
  timer.SetOnTimer([](TMyTimer*) {});
  EXPECT_TRUE(timer.Running());
  timer.SetInterval(0);
  EXPECT_FALSE(timer.Running());
  timer.SetInterval(5);
  EXPECT_TRUE(timer.Running());
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Running());
}

TEST_F(MyTimerTest, AFailingHandlerDoesNotStopTheTimer) {
  TMyTimer timer;
  int ticks = 0;
  timer.SetInterval(2);
  timer.SetOnTimer([&](TMyTimer* sender) {
    EXPECT_EQ(sender, &timer);
    ++ticks;
    throw std::runtime_error("handler failed");
  });
  // Every tick throws, so reaching three ticks shows the timer kept firing after each failure and
  // handed itself to the handler as sender.
  EXPECT_TRUE(platform::Dispatcher::instance().runUntil([&] { return ticks >= 3; }, 10'000ms));
}

}  // namespace
}  // namespace icq
