// The rate arithmetic and states against a clock the test sets: each row is
// one SNAC's arrival (or a look at what is due) at a time in milliseconds
// from the tracker's start, with the level, the notice and the verdict
// worked out by hand from min(MAX, (level * (WINDOW - 1) + dt) / WINDOW).
#include "server/RateTracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server {
namespace {

using Clock = RateTracker::Clock;
using Verdict = RateTracker::Verdict;
using std::chrono::milliseconds;

const Clock::time_point kStart = Clock::now();

Clock::time_point At(std::int64_t ms) {
  return kStart + milliseconds(ms);
}

// Class 1 never limits and takes every SNAC not listed; class 7 holds
// SNAC(4,6) with levels small enough to follow by hand.
RateClassTable HandTable() {
  RateClassTable table;
  table.classes = {
      RateClass{1, 2, 0, 0, 0, 0, 10, {{0x0001, 0x0002}}},
      RateClass{7, 4, 80, 60, 40, 20, 100, {{0x0004, 0x0006}}},
  };
  return table;
}
constexpr std::size_t kClass7 = 1;

struct Notice {
  RateCode code;
  std::uint32_t level;      // in the notice's record
  std::uint32_t sinceLast;  // in the notice's record
  std::uint64_t dropped;    // clear after a limit only
};

// An arrival of SNAC(4,6), or with `release` a call of releaseDue().
struct Step {
  std::int64_t atMs;
  bool release;
  std::uint32_t level;  // class 7's level afterwards
  Verdict verdict;
  std::optional<Notice> notice;
};

Step Arrive(std::int64_t atMs, std::uint32_t level, Verdict verdict = Verdict::Handle,
            std::optional<Notice> notice = std::nullopt) {
  return Step{atMs, false, level, verdict, notice};
}
Step Arrive(std::int64_t atMs, std::uint32_t level, Notice notice) {
  return Step{atMs, false, level, Verdict::Handle, notice};
}
Step Release(std::int64_t atMs, std::uint32_t level, std::optional<Notice> notice = std::nullopt) {
  return Step{atMs, true, level, Verdict::Handle, notice};
}

void Play(const std::vector<Step>& steps) {
  RateTracker tracker(HandTable(), kStart);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(step.atMs) + " ms");
    std::optional<RateTracker::Notice> notice;
    if (step.release) {
      const std::vector<RateTracker::Notice> notices = tracker.releaseDue(At(step.atMs));
      ASSERT_LE(notices.size(), 1u);
      if (!notices.empty()) notice = notices.front();
    } else {
      const RateTracker::Outcome outcome = tracker.arrive(0x0004, 0x0006, At(step.atMs));
      EXPECT_EQ(outcome.classIndex, kClass7);
      EXPECT_EQ(outcome.verdict, step.verdict);
      notice = outcome.notice;
    }
    EXPECT_EQ(tracker.level(kClass7), step.level);
    ASSERT_EQ(notice.has_value(), step.notice.has_value());
    if (notice) {
      EXPECT_EQ(notice->classIndex, kClass7);
      EXPECT_EQ(notice->code, step.notice->code);
      EXPECT_EQ(notice->snapshot.level, step.notice->level);
      EXPECT_EQ(notice->snapshot.sinceLast, step.notice->sinceLast);
      EXPECT_EQ(notice->dropped, step.notice->dropped);
    }
  }
}

TEST(RateTrackerTest, BurstIsWarnedLimitedAndClearedWhenItsTimeComes) {
  Play({
      Arrive(0, 75),                                       // 300 / 4
      Arrive(0, 56, Notice{RateCode::Warning, 56, 0, 0}),  // 225 / 4
      Arrive(0, 42),                                       // still alerted: no second warning
      Arrive(0, 31, Verdict::Drop, Notice{RateCode::Limited, 31, 0, 0}),  // 126 / 4
      Arrive(10, 25, Verdict::Drop),                                      // (93 + 10) / 4
      // A SNAC arriving 80 * 4 - 25 * 3 = 245 ms after the last one would
      // bring the level to CLEAR: not a millisecond earlier.
      Release(254, 25),
      Release(255, 25, Notice{RateCode::Clear, 80, 245, 2}),
      // The clear left the level and the time of the last SNAC alone.
      Arrive(255, 80),
      Arrive(255, 60),  // 240 / 4: at ALERT is not below it
      Arrive(255, 45, Notice{RateCode::Warning, 45, 0, 0}),
  });
}

TEST(RateTrackerTest, LateSnacsClearAnAlertedOrLimitedClass) {
  Play({
      Arrive(0, 75),
      Arrive(0, 56, Notice{RateCode::Warning, 56, 0, 0}),
      // (168 + 112) / 4 = 70: back above ALERT but not at CLEAR, still
      // alerted.
      Arrive(112, 70),
      Release(112, 70),
      // 80 * 4 - 70 * 3 = 110 ms later a SNAC clears it.
      Arrive(222, 80, Notice{RateCode::Clear, 80, 110, 0}),
      Arrive(222, 60),
      Arrive(222, 45, Notice{RateCode::Warning, 45, 0, 0}),
      Arrive(222, 33, Verdict::Drop, Notice{RateCode::Limited, 33, 0, 0}),
      // Long enough for the level to reach MAX: 100 + (100 - 33) * 3.
      Arrive(523, 100, Notice{RateCode::Clear, 100, 301, 1}),
      Release(523, 100),
  });
}

TEST(RateTrackerTest, FloodBelowTheDisconnectLevelIsRefused) {
  Play({
      Arrive(0, 75),
      Arrive(0, 56, Notice{RateCode::Warning, 56, 0, 0}),
      Arrive(0, 42),
      Arrive(0, 31, Verdict::Drop, Notice{RateCode::Limited, 31, 0, 0}),
      Arrive(0, 23, Verdict::Drop),
      Arrive(0, 17, Verdict::Disconnect),
  });
}

TEST(RateTrackerTest, DueTimeFollowsTheLastSnac) {
  RateTracker tracker(HandTable(), kStart);
  EXPECT_FALSE(tracker.nextDue());
  for (int i = 0; i < 2; ++i) tracker.arrive(0x0004, 0x0006, At(0));
  ASSERT_EQ(tracker.level(kClass7), 56u);
  EXPECT_EQ(tracker.nextDue(), At(320 - 56 * 3));
  tracker.arrive(0x0004, 0x0006, At(50));  // (168 + 50) / 4 = 54
  ASSERT_EQ(tracker.level(kClass7), 54u);
  EXPECT_EQ(tracker.nextDue(), At(50 + 320 - 54 * 3));
  ASSERT_EQ(tracker.releaseDue(At(208)).size(), 1u);
  EXPECT_FALSE(tracker.nextDue());
  EXPECT_TRUE(tracker.releaseDue(At(100'000)).empty());
}

TEST(RateTrackerTest, UnlistedSnacsCountInTheFirstClass) {
  RateTracker tracker(HandTable(), kStart);
  const RateTracker::Outcome outcome = tracker.arrive(0x0017, 0x0002, At(3));
  EXPECT_EQ(outcome.classIndex, 0u);
  EXPECT_EQ(tracker.level(0), 6u);  // (10 + 3) / 2
  EXPECT_EQ(tracker.level(kClass7), 100u);
  EXPECT_EQ(tracker.arrive(0x0001, 0x0002, At(3)).classIndex, 0u);
  EXPECT_EQ(tracker.arrive(0x0004, 0x0006, At(3)).classIndex, kClass7);
}

TEST(RateTrackerTest, SnapshotIsTheLevelThePreviousSnacLeftAndTheTimeSince) {
  RateTracker tracker(HandTable(), kStart);
  EXPECT_EQ(tracker.snapshot(kClass7, At(1234)).level, 100u);
  EXPECT_EQ(tracker.snapshot(kClass7, At(1234)).sinceLast, 1234u);
  // The first of them comes long after the start: MAX, then 75, 56, 42.
  for (int i = 0; i < 4; ++i) tracker.arrive(0x0004, 0x0006, At(1000));
  EXPECT_EQ(tracker.snapshot(kClass7, At(1013)).level, 42u);
  EXPECT_EQ(tracker.snapshot(kClass7, At(1013)).sinceLast, 13u);
  // Class 1 had no SNAC.
  EXPECT_EQ(tracker.snapshot(0, At(1013)).level, 10u);
  EXPECT_EQ(tracker.snapshot(0, At(1013)).sinceLast, 1013u);
}

TEST(RateTrackerTest, ExtremeParametersStayExact) {
  constexpr std::uint64_t kTop = 0xFFFFFFFF;
  constexpr std::uint32_t kTop32 = 0xFFFFFFFF;
  // (MAX * (WINDOW - 1) + 0) / WINDOW = MAX - 1: below every level.
  RateClassTable strict;
  strict.classes = {RateClass{1, kTop32, kTop32, kTop32, kTop32, kTop32, kTop32, {}}};
  RateTracker disconnecting(strict, kStart);
  EXPECT_EQ(disconnecting.arrive(0x0004, 0x0006, At(0)).verdict, Verdict::Disconnect);
  EXPECT_EQ(disconnecting.level(0), kTop32 - 1);

  RateClassTable limiting = strict;
  limiting.classes[0].disconnect = 0;
  RateTracker tracker(limiting, kStart);
  EXPECT_EQ(tracker.arrive(0x0004, 0x0006, At(0)).verdict, Verdict::Drop);
  // CLEAR * WINDOW - level * (WINDOW - 1) = 2 * MAX - 1, whose products
  // need 64 bits.
  const std::int64_t wait = static_cast<std::int64_t>(2 * kTop - 1);
  EXPECT_EQ(tracker.nextDue(), At(wait));
  EXPECT_TRUE(tracker.releaseDue(At(wait - 1)).empty());
  const std::vector<RateTracker::Notice> cleared = tracker.releaseDue(At(wait));
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0].snapshot.level, kTop32);
  // Longer than the record's 32 bits hold: the largest it can say.
  EXPECT_EQ(cleared[0].snapshot.sinceLast, kTop32);
}

TEST(RateTrackerTest, WithoutEnforcementNothingIsTrackedOrRefused) {
  RateTracker tracker(NoRateLimits(), kStart);
  for (int i = 0; i < 1000; ++i) {
    const RateTracker::Outcome outcome = tracker.arrive(0x0004, 0x0006, At(0));
    ASSERT_EQ(outcome.verdict, Verdict::Handle);
    ASSERT_FALSE(outcome.notice);
  }
  EXPECT_FALSE(tracker.nextDue());
  EXPECT_EQ(tracker.snapshot(0, At(500)).level, 6000u);
  EXPECT_EQ(tracker.snapshot(0, At(500)).sinceLast, 0u);
}

}  // namespace
}  // namespace server
