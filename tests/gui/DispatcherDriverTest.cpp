// Work handed to the main thread runs from Qt's event loop, and an error
// that escapes it is shown without stopping the rest.
#include <stdexcept>
#include <thread>

#include "GuiFixture.h"

namespace app::window::testing {
namespace {

using DispatcherDriverTest = WindowTest;

TEST_F(DispatcherDriverTest, RunsWorkersTasksAndTimersAndShowsEscapedErrors) {
  WriteConfig("1\r\npw\r\nBOT\r\nroom\r\n");
  Open();
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();

  bool synchronized = false;
  std::thread worker([&] { synchronized = dispatcher.synchronize([] {}); });
  ASSERT_TRUE(WaitFor([&] { return synchronized; }));
  worker.join();

  int ticks = 0;
  const auto timer = dispatcher.startTimer(5, [&] { ++ticks; });
  EXPECT_TRUE(WaitFor([&] { return ticks >= 3; }));
  dispatcher.stopTimer(timer);

  bool after = false;
  dispatcher.post([] { throw std::runtime_error("boom"); });
  dispatcher.post([&] { after = true; });
  ASSERT_TRUE(WaitFor([&] { return after; }));
  ASSERT_EQ(ErrorBoxes().size(), 1);
  EXPECT_EQ(ErrorBoxes().first()->text(), "boom");
}

}  // namespace
}  // namespace app::window::testing
