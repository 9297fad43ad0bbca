// The reconnect waits with the product's own numbers (5 s doubling up to
// 5 minutes), timed on a clock the test moves by hand: the waits do not
// double exactly at the top, so the cap shows.
#include "app/Reconnector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "RobotRecorder.h"

namespace app {
namespace {

using platform::Dispatcher;

// Timers on a hand-moved clock that behave like the dispatcher's: each one
// fires every period until stopped.
class ManualClock {
 public:
  Reconnector::Timers Timers() {
    return {[this](std::uint32_t ms, std::function<void()> due) {
              timers_.push_back({++lastId_, ms, now_ + ms, std::move(due)});
              return lastId_;
            },
            [this](Dispatcher::TimerId id) {
              std::erase_if(timers_, [id](const Timer& timer) { return timer.id == id; });
            }};
  }

  // Moves the clock on by `ms`, firing on the way every timer that falls due.
  void Advance(std::uint64_t ms) {
    const std::uint64_t until = now_ + ms;
    while (Timer* next = Earliest(until)) {
      now_ = next->due;
      next->due += std::max<std::uint32_t>(next->period, 1);
      const std::function<void()> due = next->callback;  // the callback may stop it
      due();
    }
    now_ = until;
  }

  std::uint64_t now() const { return now_; }
  std::size_t running() const { return timers_.size(); }

 private:
  struct Timer {
    Dispatcher::TimerId id;
    std::uint32_t period;
    std::uint64_t due;
    std::function<void()> callback;
  };

  Timer* Earliest(std::uint64_t until) {
    Timer* earliest = nullptr;
    for (Timer& timer : timers_)
      if (timer.due <= until && (earliest == nullptr || timer.due < earliest->due))
        earliest = &timer;
    return earliest;
  }

  std::uint64_t now_ = 0;
  Dispatcher::TimerId lastId_ = 0;
  std::vector<Timer> timers_;
};

class ReconnectorTest : public ::testing::Test {
 protected:
  // Each wait in turn: the loss (or failed attempt) announces it, and the
  // attempt comes exactly that long after, not a millisecond sooner.
  void ExpectWaits(const std::vector<std::uint32_t>& seconds, unsigned firstAttempt) {
    unsigned attempt = firstAttempt;
    for (const std::uint32_t wait : seconds) {
      SCOPED_TRACE(::testing::Message() << "attempt " << attempt << ", " << wait << " s");
      const std::size_t before = attempts.size();
      reconnector.ConnectionLost();
      const std::uint64_t lost = clock.now();
      EXPECT_EQ(log.Take(), (std::vector<std::string>{"connection lost; reconnecting in " +
                                                      std::to_string(wait) + " s"}));
      clock.Advance(std::uint64_t{wait} * 1000 - 1);
      EXPECT_EQ(attempts.size(), before) << "tried too early";
      clock.Advance(1);
      ASSERT_EQ(attempts.size(), before + 1) << "not tried when due";
      EXPECT_EQ(attempts.back() - lost, std::uint64_t{wait} * 1000);
      EXPECT_EQ(log.Take(),
                (std::vector<std::string>{"reconnecting, attempt " + std::to_string(attempt++)}));
    }
  }

  ManualClock clock;
  testing::RecordingLog log;
  std::vector<std::uint64_t> attempts;  // clock times of the attempts
  Reconnector reconnector{[this] { attempts.push_back(clock.now()); }, log, Reconnector::Backoff{},
                          clock.Timers()};
};

TEST_F(ReconnectorTest, FailedAttemptsDoubleTheWaitUpToFiveMinutesAndALoginStartsOver) {
  reconnector.SetWanted(true);
  ExpectWaits({5, 10, 20, 40, 80, 160, 300, 300, 300}, 1);

  // A login brings the wait and the count back to their start.
  reconnector.LoggedIn();
  ExpectWaits({5, 10}, 1);

  // So does the operator's next connect after a disconnect.
  reconnector.SetWanted(false);
  reconnector.SetWanted(true);
  ExpectWaits({5}, 1);
  EXPECT_EQ(clock.running(), 0u);
}

}  // namespace
}  // namespace app
