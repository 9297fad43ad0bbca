#include "client/RateLimiter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace icq {
namespace {

// The message class of the original service: window 20, clear 5100, alert
// 5000, limit 4000, disconnect 3000, maximum 6000.
RateClass MessageClass(std::uint32_t current = 6000) {
  return RateClass{3, 20, 5100, 5000, 4000, 3000, current, 6000};
}
// The general class: window 80, clear 2500, alert 2000, limit 1500,
// disconnect 800, maximum 6000.
RateClass GeneralClass() {
  return RateClass{1, 80, 2500, 2000, 1500, 800, 6000, 6000};
}

struct Step {
  std::uint32_t at;          // tick of the attempt
  std::uint32_t wait;        // what delay() answers then
  std::uint32_t levelAfter;  // the level once it has been sent at `at` + `wait`
};

// Levels worked out by hand from level := (level × 19 + elapsed) / 20.
TEST(RateLimiterTest, HoldsBackExactlyWhatWouldTakeTheLevelBelowTheAlertLevel) {
  const std::vector<Step> steps = {
      {1000, 0, 5700},            // (6000·19 + 0) / 20
      {1000, 0, 5415},            // (5700·19) / 20
      {1000, 0, 5144},            // (5415·19) / 20 = 5144.25
      {1000, 2264, 5000},         // a fourth now would give 4886; 100000 − 5144·19 = 2264
      {3264, 5000, 5000},         // at the alert level: one every 5000 ms keeps it there
      {10000, 3264, 5000},        // 1736 ms of the 5000 have passed
      {13264 + 200000, 0, 6000},  // after a long pause: capped at the maximum
  };
  RateLimiter limiter;
  limiter.setClasses({MessageClass()}, {{3, 4, 6}}, 1000);
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "attempt at " << step.at);
    EXPECT_EQ(limiter.delay(3, step.at), step.wait);
    if (step.wait > 0) {
      EXPECT_EQ(limiter.delay(3, step.at + step.wait - 1), 1u);
    }
    EXPECT_EQ(limiter.delay(3, step.at + step.wait), 0u);
    limiter.sent(3, step.at + step.wait);
    EXPECT_EQ(limiter.level(3), step.levelAfter);
    EXPECT_FALSE(limiter.limited(3));
  }
}

TEST(RateLimiterTest, TheMarginScalesWithTheTargetLevel) {
  RateLimiter limiter(200);
  limiter.setClasses({MessageClass()}, {}, 0);
  for (int i = 0; i < 3; ++i) limiter.sent(3, 0);
  EXPECT_EQ(limiter.level(3), 5144u);
  EXPECT_EQ(limiter.delay(3, 0), 2264u + 5000u / 200u);
  // While limited the target is the clear level: 5100·20 − 5144·19 + 5100/200.
  limiter.change(kRateLimited, MessageClass(5144), 0);
  EXPECT_EQ(limiter.delay(3, 0), 102000u - 97736u + 25u);
}

TEST(RateLimiterTest, SnacsCountInTheirGroupsClassOrInTheFirstClassAnnounced) {
  RateLimiter limiter;
  EXPECT_FALSE(limiter.active());
  EXPECT_EQ(limiter.classOf(4, 6), 0);
  EXPECT_EQ(limiter.delay(3, 0), 0u);  // nothing known: nothing held

  limiter.setClasses({GeneralClass(), MessageClass()}, {{3, 4, 6}, {1, 1, 2}, {9, 4, 7}}, 0);
  EXPECT_TRUE(limiter.active());
  EXPECT_EQ(limiter.classOf(4, 6), 3);
  EXPECT_EQ(limiter.classOf(1, 2), 1);
  EXPECT_EQ(limiter.classOf(0x15, 2), 1);  // unlisted
  EXPECT_EQ(limiter.classOf(4, 7), 1);     // listed under a class never announced
  // The classes are apart: a burst of messages leaves the general class full.
  for (int i = 0; i < 3; ++i) limiter.sent(3, 0);
  EXPECT_EQ(limiter.level(1), 6000u);
  EXPECT_GT(limiter.delay(3, 0), 0u);
  EXPECT_EQ(limiter.delay(1, 0), 0u);

  limiter.clear();
  EXPECT_FALSE(limiter.active());
  EXPECT_EQ(limiter.delay(3, 0), 0u);
}

TEST(RateLimiterTest, TheServersReportsLowerTheLevelAndLimitUntilTheClearLevel) {
  RateLimiter limiter;
  limiter.setClasses({MessageClass()}, {}, 0);
  limiter.sent(3, 0);  // 5700

  // A warning that tells a lower level: planned from there, as of the news.
  limiter.change(kRateWarning, MessageClass(5200), 100);
  EXPECT_EQ(limiter.level(3), 5200u);
  EXPECT_EQ(limiter.delay(3, 100), 1200u);  // 100000 − 5200·19 = 1200

  // A report of a higher level than ours does not raise ours.
  limiter.change(kRateChanged, MessageClass(5900), 200);
  EXPECT_EQ(limiter.level(3), 5200u);

  // Limited: the next SNAC waits for the clear level, not the alert level.
  limiter.change(kRateLimited, MessageClass(4500), 1000);
  EXPECT_TRUE(limiter.limited(3));
  EXPECT_EQ(limiter.delay(3, 1000), 16500u);  // 5100·20 − 4500·19
  limiter.change(kRateClear, MessageClass(4500), 1000);
  EXPECT_FALSE(limiter.limited(3));
  EXPECT_EQ(limiter.delay(3, 1000), 14500u);  // 5000·20 − 4500·19

  // Our own arithmetic follows the server's rules too: below the limit
  // level is limited, back at the clear level is free.
  limiter.sent(3, 1000);  // (4500·19) / 20 = 4275
  limiter.sent(3, 1000);  // 4061
  limiter.sent(3, 1000);  // 3857: below the limit level
  EXPECT_TRUE(limiter.limited(3));
  limiter.sent(3, 1000 + 30000);  // (3857·19 + 30000) / 20 = 5164
  EXPECT_EQ(limiter.level(3), 5164u);
  EXPECT_FALSE(limiter.limited(3));
}

// Once limited, a class stays limited until its own level is back at the
// clear level: climbing past the alert level is not enough. Levels worked
// out by hand from level := (level × 19 + elapsed) / 20; the wait is what
// the next SNAC sent at once would have to wait (target × 20 − level × 19,
// the target being the clear level while limited, else the alert level).
TEST(RateLimiterTest, ALimitedClassIsFreedAtTheClearLevelNotAtTheAlertLevel) {
  struct Send {
    std::uint32_t at;
    std::uint32_t level;
    bool limited;
    std::uint32_t wait;
  };
  const Send sends[] = {
      {0, 5700, false, 0},
      {0, 5415, false, 0},
      {0, 5144, false, 2264},
      {0, 4886, false, 7166},  // below the alert level, still above the limit level
      {0, 4641, false, 11821},
      {0, 4408, false, 16248},
      {0, 4187, false, 20447},
      {0, 3977, true, 26437},      // below the limit level
      {10000, 4278, true, 20718},  // back above the limit level
      {29718, 5050, true, 6050},   // above the alert level, below the clear level
      {35768, 5100, false, 3100},  // at the clear level
      {35768, 4845, false, 7945},  // free until the limit level again
  };
  RateLimiter limiter;
  limiter.setClasses({MessageClass()}, {}, 0);
  for (const Send& send : sends) {
    SCOPED_TRACE(::testing::Message() << "sent at " << send.at << ", level " << send.level);
    limiter.sent(3, send.at);
    EXPECT_EQ(limiter.level(3), send.level);
    EXPECT_EQ(limiter.limited(3), send.limited);
    EXPECT_EQ(limiter.delay(3, send.at), send.wait);
  }
}

TEST(RateLimiterTest, ImplausibleOrDegenerateClassesNeverStallOrDivideByZero) {
  RateLimiter limiter;
  const RateClass announcedZero = MessageClass(0);  // some servers send 0
  const RateClass noAlert{1, 80, 0, 0, 0, 0, 6000, 6000};
  const RateClass noWindow{2, 0, 5100, 5000, 4000, 3000, 6000, 6000};
  limiter.setClasses({announcedZero, noAlert, noWindow}, {}, 0);
  EXPECT_EQ(limiter.level(3), 6000u);
  EXPECT_EQ(limiter.delay(3, 0), 0u);

  for (int i = 0; i < 1000; ++i) limiter.sent(1, 0);
  EXPECT_EQ(limiter.level(1), 0u);
  EXPECT_EQ(limiter.delay(1, 0), 0u);

  // A window of 0 averages nothing: the level is the last interval.
  limiter.sent(2, 4000);
  EXPECT_EQ(limiter.level(2), 4000u);
  EXPECT_EQ(limiter.delay(2, 4000), 5000u);
}

TEST(RateLimiterTest, TicksAreMeasuredAcrossTheWrapOfTheCounter) {
  RateLimiter limiter;
  const std::uint32_t beforeWrap = 0xFFFFFF00u;
  limiter.setClasses({MessageClass()}, {}, beforeWrap);
  for (int i = 0; i < 3; ++i) limiter.sent(3, beforeWrap);
  // 2264 ms after a tick 256 ms before the wrap.
  EXPECT_EQ(limiter.delay(3, 0x00000100u), 2264u - 512u);
  EXPECT_EQ(limiter.delay(3, 2264u - 256u), 0u);
}

}  // namespace
}  // namespace icq
