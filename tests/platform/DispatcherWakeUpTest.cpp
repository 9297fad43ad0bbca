// What releasing many workers blocked in synchronize costs: each one is
// woken for its own release only, so releasing N of them costs N wake-ups,
// not one per worker for every release (N squared), whichever way they are
// released.
#include "platform/Dispatcher.h"

#include "DispatcherFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::testing {
namespace {

// As many as the peer listener may hold before their handshakes.
constexpr int kWorkers = 1000;

enum class Release { RunTheTasks, CancelTheGroup, ShutDown };

// Indexed by Release.
constexpr const char* kReleaseNames[] = {"RunTheTasks", "CancelTheGroup", "ShutDown"};

std::string ReleaseName(const ::testing::TestParamInfo<Release>& info) {
  return kReleaseNames[static_cast<int>(info.param)];
}

class DispatcherWakeUpTest : public DispatcherFixture,
                             public ::testing::WithParamInterface<Release> {};

TEST_P(DispatcherWakeUpTest, EachBlockedWorkerWakesForItsOwnReleaseOnly) {
  const auto group = std::make_shared<Dispatcher::Group>();
  std::atomic<int> tasksRun{0};
  std::atomic<int> returnedTrue{0};
  Workers workers;

  for (int i = 0; i < kWorkers; ++i) {
    workers.start(
        [&] { returnedTrue += dispatcher.synchronize([&] { ++tasksRun; }, group) ? 1 : 0; });
  }
  // One wake-up of the loop per queued task: all of them wait now.
  ASSERT_TRUE(waitForWakes(kWorkers));
  const std::uint64_t before = dispatcher.syncWakeUps();

  switch (GetParam()) {
    case Release::RunTheTasks:
      EXPECT_EQ(dispatcher.processPending(), static_cast<std::size_t>(kWorkers));
      break;
    case Release::CancelTheGroup:
      EXPECT_EQ(dispatcher.cancel(*group), static_cast<std::size_t>(kWorkers));
      break;
    case Release::ShutDown:
      dispatcher.shutdown();
      break;
  }
  ASSERT_TRUE(workers.waitFinished(kWorkers));

  const bool ran = GetParam() == Release::RunTheTasks;
  EXPECT_EQ(tasksRun, ran ? kWorkers : 0);
  EXPECT_EQ(returnedTrue, ran ? kWorkers : 0);
  // At most one wake-up per worker, and a little room for one the system
  // makes by itself; a wake-up shared by all waiting workers costs
  // hundreds of thousands here.
  const std::uint64_t wakeUps = dispatcher.syncWakeUps() - before;
  EXPECT_LE(wakeUps, static_cast<std::uint64_t>(kWorkers + kWorkers / 10));
}

INSTANTIATE_TEST_SUITE_P(Releases, DispatcherWakeUpTest,
                         ::testing::Values(Release::RunTheTasks, Release::CancelTheGroup,
                                           Release::ShutDown),
                         ReleaseName);

}  // namespace
}  // namespace platform::testing
