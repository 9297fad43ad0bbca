// The rate SNACs' bodies as golden bytes, written from the class tables of
// the presets rather than from the code under test.
#include "server/RatePackets.h"

#include <gtest/gtest.h>

#include <chrono>

#include "TestClient.h"

namespace server {
namespace {

using servertest::Hex;
using std::chrono::milliseconds;

TEST(RatePacketsTest, RateInfoOfTheOriginalClassesBeforeAnySnac) {
  const RateTracker::Clock::time_point start = RateTracker::Clock::now();
  const RateTracker tracker(OriginalRateClasses(), start);
  // id, window, clear, alert, limit, disconnect, current, max, last time
  // (1234 ms since the start), state.
  const std::string expected =
      Hex("0005"
          "0001 00000050 000009C4 000007D0 000005DC 00000320 00001770 00001770 000004D2 00"
          "0002 00000050 00000BB8 000007D0 000005DC 000003E8 00001770 00001770 000004D2 00"
          "0003 00000014 000013EC 00001388 00000FA0 00000BB8 00001770 00001770 000004D2 00"
          "0004 00000014 0000157C 000014B4 00001068 00000BB8 00001F40 00001F40 000004D2 00"
          "0005 0000000A 0000157C 000014B4 00001068 00000BB8 00001F40 00001F40 000004D2 00"
          // Class 1: every SNAC a client sends but the message.
          "0001 0014  0001 0002  0001 0006  0001 0008  0001 000E  0001 0011  0001 0017  0001 001E"
          "           0002 0002  0002 0004  0003 0002  0003 0004  0003 0005  0004 0002  0004 0004"
          "           0009 0002  0013 0004  0013 0007  0013 0018  0013 001A  0015 0002"
          "0002 0000"
          "0003 0001  0004 0006"
          "0004 0000"
          "0005 0000");
  EXPECT_EQ(RateInfoBody(tracker, start + milliseconds(1234)), expected);
}

TEST(RatePacketsTest, RateChangeCarriesTheLevelTheSnacMade) {
  const RateTracker::Clock::time_point start = RateTracker::Clock::now();
  RateTracker tracker(OriginalRateClasses(), start);
  // Class 3, window 20: 6000 -> 5700 -> 5415 -> 5144, then 40 ms later
  // (5144 * 19 + 40) / 20 = 4888, below the alert level 5000.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(tracker.arrive(0x0004, 0x0006, start).notice);
  const RateTracker::Outcome outcome = tracker.arrive(0x0004, 0x0006, start + milliseconds(40));
  ASSERT_TRUE(outcome.notice);
  EXPECT_EQ(RateChangeBody(tracker, *outcome.notice),
            Hex("0002"
                "0003 00000014 000013EC 00001388 00000FA0 00000BB8 00001318 00001770 00000028 00"));
}

}  // namespace
}  // namespace server
