// The way out for a robot or client under test that may only use an HTTP
// proxy: tinyproxy and the local tunnelling gateway, started for the test
// beside the room's local server.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RoomFixture.h"
#include "app/RobotNetwork.h"
#include "server/HttpGateway.h"
#include "support/ProxyServer.h"

namespace app::testing {

class TunnelRoomFixture : public RoomFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RoomFixture::SetUp());
    ZORVEL_START_PROXY(started, testsupport::ProxyKind::HttpConnect);
    proxy = std::move(started);
    ASSERT_TRUE(gateway.allowTarget("127.0.0.1", port)) << gateway.error();
    ASSERT_NE(gateway.start(), 0) << gateway.error();
  }

  // The local server reached through the proxy and the gateway.
  RobotNetwork Network() const {
    RobotNetwork network(ServerAddress{"127.0.0.1", port});
    network.proxy.Type = icq::P_HTTP;
    network.proxy.Host = "127.0.0.1";
    network.proxy.Port = proxy->port();
    network.gateway = ServerAddress{"127.0.0.1", gateway.port()};
    return network;
  }

  // The same as the programs' options.
  std::vector<std::string> NetworkOptions() const {
    return {"--server",       "127.0.0.1:" + std::to_string(port),
            "--proxy-type",   "http",
            "--proxy",        "127.0.0.1:" + std::to_string(proxy->port()),
            "--http-gateway", "127.0.0.1:" + std::to_string(gateway.port())};
  }

  std::unique_ptr<testsupport::ProxyServer> proxy;
  // An idle tunnel polls every 2 s; the tests look at what it was asked.
  server::HttpGateway gateway{[] {
    server::HttpGatewayOptions options;
    options.monitorHoldTime = std::chrono::seconds(2);
    options.recordRequests = 1024;
    return options;
  }()};
};

}  // namespace app::testing
