/*
 * Tests three platform helpers. TicksSince measures wrapping 32-bit spans, and GetTickCount
 * follows the low 32 bits of steady_clock milliseconds. Random draws stay in range without modulo
 * bias, replay under a fixed seed and work from several threads. ProgramDirectory and
 * ProgramFilePath name the test program's own directory.
 */
#include "platform/ProgramPath.h"
#include "platform/Random.h"
#include "platform/Tick.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// --- tick count ---

static_assert(TicksSince(5, 5) == 0);
// The span is now minus then, taken modulo 2^32: 5 - 0xFFFFFFFB wraps to 5 + 5 = 10.
static_assert(TicksSince(5, 0xFFFFFFFBu) == 10, "usable in constant expressions");

TEST(TickTest, TicksSinceIsRightAcrossTheWrap) {
  struct Row {
    // All three are uint32 so that the expected values wrap exactly as tick counts do.
    std::uint32_t now, then, expected;
  };
  // In the last row, 0x7FFFFFFF - 0x80000000 wraps to 0xFFFFFFFF. A "then" after "now" reads as a
  // span of almost 2^32 ticks.
  const Row rows[] = {
      {1000, 400, 600},
      {7, 7, 0},
      {0, 0xFFFFFFFFu, 1},                      // one tick after the wrap
      {5, 0xFFFFFFFBu, 10},                     // straddling it
      {324'000, 0, 324'000},                    // the idle limit, early after boot
      {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu},  // "then" is later: a huge span, never negative
  };
  for (const Row& row : rows) {
    // The loop reports every row from the same line, so the trace names the row that failed.
    SCOPED_TRACE(std::to_string(row.now) + " - " + std::to_string(row.then));
    EXPECT_EQ(TicksSince(row.now, row.then), row.expected);
  }
}

TEST(TickTest, CountsMillisecondsOfTheSteadyClock) {
  using namespace std::chrono;
  // Cuts steady_clock milliseconds to 32 bits, as a wrapping tick counter holds them.
  const auto low32 = [](steady_clock::time_point t) {
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(t.time_since_epoch()).count());
  };
  const std::uint32_t before = low32(steady_clock::now());
  const std::uint32_t tick = GetTickCount();
  const std::uint32_t after = low32(steady_clock::now());
  // Both spans are measured from `before`, so a wrap between the reads does no harm. A tick
  // earlier than `before` would wrap to a huge span and fail as well.
  EXPECT_LE(TicksSince(tick, before), TicksSince(after, before));
}

// --- random numbers ---

TEST(RandomTest, StaysInRange) {
  // A fixed seed makes a failing draw repeat on a rerun.
  SetRandomSeed(12345);
  // A range of zero gives 0.
  EXPECT_EQ(Random(0), 0u);
  // The bounds the client draws below, and the extremes.
  for (std::uint32_t range : {1u, 2u, 0xAAAAu, 0xFFFFAAu, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(range);
    // ASSERT ends the loop at the first bad draw instead of reporting up to 2000 failures.
    for (int i = 0; i < 2000; ++i) ASSERT_LT(Random(range), range);
  }
}

TEST(RandomTest, IsUniformWithoutModuloBias) {
  SetRandomSeed(2024);
  // Small range: every value comes up about equally often.
  std::array<int, 6> counts{};
  // About 1000 per value is expected. The 850 to 1150 bounds are roughly five standard deviations
  // (about 29) either side.
  for (int i = 0; i < 6000; ++i) ++counts[Random(6)];
  for (int count : counts) {
    EXPECT_GT(count, 850);
    EXPECT_LT(count, 1150);
  }
  // With range 3 * 2^30, a plain "value % range" would put half of the draws
  // below 2^30 instead of a third.
  int low = 0;
  // Plain modulo would map both 0..2^30 and 0xC0000000..0xFFFFFFFF below 2^30. That gives about
  // 1500 of 3000, where a third gives 1000.
  for (int i = 0; i < 3000; ++i) low += Random(0xC0000000u) < 0x40000000u;
  EXPECT_GT(low, 850);
  EXPECT_LT(low, 1150);
}

TEST(RandomTest, SeedReplaysASequenceAndRandomizeLeavesIt) {
  const auto draw = [] {
    std::vector<std::uint32_t> values;
    // Mixes both kinds of draw, so the seed must replay both in the same order.
    for (int i = 0; i < 8; ++i) values.push_back(i % 2 ? RandomUInt32() : Random(1000));
    return values;
  };
  SetRandomSeed(7);
  const auto first = draw();
  SetRandomSeed(7);
  EXPECT_EQ(draw(), first);
  // After reseeding, eight draws, four of them full 32-bit values, all repeating is not expected.
  Randomize();
  EXPECT_NE(draw(), first);
}

TEST(RandomTest, IsSafeFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::array<bool, 4> inRange{};
  for (std::size_t t = 0; t < inRange.size(); ++t) {
    // Each thread writes only its own element, so inRange needs no lock.
    threads.emplace_back([&inRange, t] {
      bool ok = true;
      for (int i = 0; i < 2000; ++i) ok &= Random(100) < 100;
      inRange[t] = ok;
    });
  }
  // Joining every thread before reading makes their writes visible.
  for (std::thread& thread : threads) thread.join();
  for (bool ok : inRange) EXPECT_TRUE(ok);
}

// --- program path ---

TEST(ProgramPathTest, IsTheDirectoryOfThisTestProgram) {
  // Resolves the /proc link to the running executable. The expected directory ends in "/".
  const std::string expected =
      std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
  EXPECT_EQ(ProgramDirectory(), expected);
  EXPECT_EQ(ProgramFilePath("Config.txt"), expected + "Config.txt");
  // The test program's own file name, joined by ProgramFilePath, must name an existing file.
  EXPECT_TRUE(std::filesystem::exists(
      ProgramFilePath(std::filesystem::canonical("/proc/self/exe").filename().string())));
}

}  // namespace
}  // namespace platform
