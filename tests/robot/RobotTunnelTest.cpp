// The robot's room when the robot reaches the network only by HTTP
// tunnelling, through a real HTTP proxy (tinyproxy) and the local gateway:
// guests connected directly join and talk, and hear each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "TunnelFixture.h"
#include "app/Robot.h"
#include "app/RobotTexts.h"

namespace app::testing {
namespace {

class RobotTunnelTest : public TunnelRoomFixture {
 protected:
  void TearDown() override {
    if (robot) robot->N2Click();
    robot.reset();
    TunnelRoomFixture::TearDown();
  }

  RecordingLog chatLog;
  RecordingLog consoleLog;
  std::unique_ptr<app::Robot> robot;
};

TEST_F(RobotTunnelTest, TheRoomWorksThroughTheProxyAndTheGateway) {
  robot = std::make_unique<app::Robot>(chatLog, consoleLog, (dir.path() / ConfigFileName).string(),
                                       Network());
  robot->engine().FormCreate();
  robot->engine().N3Click();
  ASSERT_TRUE(RunUntil([&] {
    return std::count(chatLog.lines.begin(), chatLog.lines.end(), "connection is successful") == 1;
  })) << proxy->log();
  ASSERT_NO_FATAL_FAILURE(LogInGuests());

  // One after the other, so that the first hears the second join.
  Guest(0).Join(Nick(0));
  ASSERT_TRUE(AllGot({0}, Nick(0) + texts::Joined()));
  Guest(1).Join(Nick(1));
  ASSERT_TRUE(AllGot({0, 1}, Nick(1) + texts::Joined()));
  Guest(0).Say("hello through the tunnel");
  EXPECT_TRUE(AllGot({1}, Nick(0) + "> hello through the tunnel"));
  // The robot's messages went out as POSTs through the proxy.
  const auto requests = gateway.requests();
  EXPECT_GT(std::count_if(requests.begin(), requests.end(),
                          [](const server::GatewayRequest& r) {
                            return r.head.find("/data?sid=") != std::string::npos;
                          }),
            2);
}

}  // namespace
}  // namespace app::testing
