// The robot's room when the robot reaches the network only by HTTP
// tunnelling, through a real HTTP proxy (tinyproxy) and the local gateway:
// guests connected directly join and talk, and hear each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "RoomFixture.h"
#include "app/Robot.h"
#include "app/RobotTexts.h"
#include "server/HttpGateway.h"
#include "support/ProxyServer.h"

namespace app::testing {
namespace {

using namespace std::chrono_literals;

class RobotTunnelTest : public RoomFixture {
 protected:
  void TearDown() override {
    if (robot) robot->N2Click();
    robot.reset();
    RoomFixture::TearDown();
  }

  server::HttpGateway gateway{[] {
    server::HttpGatewayOptions options;
    options.monitorHoldTime = 2'000ms;
    return options;
  }()};
  RecordingLog chatLog;
  RecordingLog consoleLog;
  std::unique_ptr<app::Robot> robot;
};

TEST_F(RobotTunnelTest, TheRoomWorksThroughTheProxyAndTheGateway) {
  ZORVEL_START_PROXY(proxy, testsupport::ProxyKind::HttpConnect);
  ASSERT_NE(gateway.start(), 0) << gateway.error();
  RobotNetwork network(ServerAddress{"127.0.0.1", port});
  network.proxyType = icq::P_HTTP;
  network.proxyHost = "127.0.0.1";
  network.proxyPort = proxy->port();
  network.gateway = ServerAddress{"127.0.0.1", gateway.port()};
  robot = std::make_unique<app::Robot>(chatLog, consoleLog, (dir.path() / ConfigFileName).string(),
                                       network);
  robot->engine().FormCreate();
  robot->engine().N3Click();
  ASSERT_TRUE(RunUntil([&] {
    return std::count(chatLog.lines.begin(), chatLog.lines.end(), "connection is successful") == 1;
  })) << proxy->log();
  LogInGuests();
  if (HasFatalFailure()) {
    for (const auto& r : gateway.requests())
      std::fprintf(stderr, "REQ %s %zu\n", r.head.substr(0, r.head.find('\r')).c_str(),
                   r.body.size());
    for (const auto& pk : server.received(kRobotUIN))
      std::fprintf(stderr, "PKT ch%d %zu snac %d,%d\n", pk.channel(), pk.data().size(),
                   pk.snac().family, pk.snac().subtype);
    auto u = server.user(kRobotUIN);
    std::fprintf(stderr, "USER %d online %d\n", u.has_value(), u ? u->online : -1);
    for (const auto& l : chatLog.lines) std::fprintf(stderr, "CHAT %s\n", l.c_str());
    std::fprintf(stderr, "NET dataReady %d queue %zu\n", robot->Chat()->Net().DataReady,
                 robot->Chat()->Net().TunnelQueue.TotalLength());
    return;
  }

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
