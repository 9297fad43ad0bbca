// The HTTP tunnel end to end: a client whose only way out is a real HTTP
// proxy (tinyproxy, from Debian's packages) logs in through the local
// tunnelling gateway to the local server and exchanges messages with a
// client connected directly, with and without proxy authentication.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/ICQClient.h"
#include "platform/Dispatcher.h"
#include "server/HttpGateway.h"
#include "server/LocalServer.h"
#include "support/ProxyServer.h"
#include "support/RunUntilPolling.h"
#include "support/ScriptedServer.h"

namespace icq {
namespace {

using namespace std::chrono_literals;
using testsupport::ProxyKind;
using testsupport::ProxyServer;

constexpr auto kDeadline = 20'000ms;

struct Recorded {
  TICQClient client;
  std::vector<std::string> events;

  Recorded(std::uint32_t uin, const std::string& password, std::uint16_t serverPort) {
    client.ICQServer = "127.0.0.1";
    client.ICQPort = serverPort;
    client.UIN = uin;
    client.Password = password;
    client.DisableDirectConnections = true;
    client.OnLogin = [this](TICQClient*) { events.push_back("login"); };
    client.OnConnectionFailed = [this](TICQClient*) { events.push_back("failed"); };
    client.OnError = [this](TICQClient*, TErrorType type, const std::string& text) {
      events.push_back("error " + std::to_string(type) + " " + text);
    };
    client.OnMessageRecv = [this](TICQClient*, const std::string& text, const std::string& from) {
      events.push_back("message " + from + " " + text);
    };
  }
  bool Has(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }
};

class TunnelEndToEndTest : public ::testing::TestWithParam<ProxyKind> {
 protected:
  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
    server.addAccount(1001, "secret1");
    server.addAccount(1002, "secret2");
    serverPort = server.start();
    ASSERT_NE(serverPort, 0) << server.error();
    ASSERT_TRUE(gateway.allowTarget("127.0.0.1", serverPort)) << gateway.error();
    ASSERT_NE(gateway.start(), 0) << gateway.error();
  }
  void TearDown() override { platform::Dispatcher::instance().reset(); }

  static bool Run(const std::function<bool()>& condition) {
    return testsupport::RunUntilPolling(condition, kDeadline);
  }

  // A client that reaches the network only through the proxy and the
  // gateway.
  std::unique_ptr<Recorded> Tunnelled(std::uint16_t proxyPort, bool auth, const char* password) {
    auto recorded = std::make_unique<Recorded>(1001, "secret1", serverPort);
    TICQClient& client = recorded->client;
    client.Proxy.Type = P_HTTP;
    client.Proxy.Host = "127.0.0.1";
    client.Proxy.Port = proxyPort;
    client.Proxy.Auth = auth;
    client.Proxy.UserID = ProxyServer::kUser;
    client.Proxy.Pass = password;
    client.Net().HTTPGatewayHost = "127.0.0.1";
    client.Net().HTTPGatewayPort = gateway.port();
    return recorded;
  }

  server::LocalServer server;
  std::uint16_t serverPort = 0;
  server::HttpGateway gateway{[] {
    server::HttpGatewayOptions options;
    options.monitorHoldTime = 2'000ms;  // an idle tunnel polls every 2 s
    options.recordRequests = 1024;      // the tests look at what it was asked
    return options;
  }()};
};

TEST_P(TunnelEndToEndTest, LogsInAndChatsBothWaysThroughTheProxyAndTheGateway) {
  ZORVEL_START_PROXY(proxy, GetParam());
  const bool auth = GetParam() == ProxyKind::HttpConnectAuth;
  auto tunnelled = Tunnelled(proxy->port(), auth, ProxyServer::kPassword);
  Recorded direct(1002, "secret2", serverPort);
  tunnelled->client.Login();
  direct.client.Login();
  ASSERT_TRUE(Run([&] {
    return tunnelled->client.LoggedIn() && direct.client.LoggedIn() && server.isOnline(1001) &&
           server.isOnline(1002);
  })) << ::testing::PrintToString(tunnelled->events)
      << proxy->log();

  tunnelled->client.SendMessage(1002, "through the tunnel");
  ASSERT_TRUE(Run([&] { return direct.Has("message 1001 through the tunnel"); }));
  direct.client.SendMessage(1001, "and back");
  ASSERT_TRUE(Run([&] { return tunnelled->Has("message 1002 and back"); }))
      << ::testing::PrintToString(tunnelled->events);

  // The gateway heard the hello, the monitor and the data requests, the
  // login among them naming the server.
  const std::vector<server::GatewayRequest> requests = gateway.requests();
  const auto seen = [&](const std::string& part) {
    return std::any_of(requests.begin(), requests.end(), [&](const server::GatewayRequest& r) {
      return r.head.find(part) != std::string::npos;
    });
  };
  EXPECT_TRUE(seen("/hello"));
  EXPECT_TRUE(seen("/monitor?sid="));
  EXPECT_TRUE(seen("/data?sid="));
  EXPECT_FALSE(std::any_of(tunnelled->events.begin(), tunnelled->events.end(),
                           [](const std::string& e) { return e.starts_with("error"); }));
}

// The server ends the connection: the gateway ends the tunnel with a type 7
// packet, which the client reports as a proxy error before the failure.
TEST_P(TunnelEndToEndTest, TheServerHangingUpEndsTheTunnelWithAProxyError) {
  ZORVEL_START_PROXY(proxy, GetParam());
  const bool auth = GetParam() == ProxyKind::HttpConnectAuth;
  auto tunnelled = Tunnelled(proxy->port(), auth, ProxyServer::kPassword);
  tunnelled->client.Login();
  ASSERT_TRUE(Run([&] { return tunnelled->client.LoggedIn() && server.isOnline(1001); }));
  tunnelled->events.clear();
  ASSERT_TRUE(server.dropConnection(1001));
  ASSERT_TRUE(Run([&] { return tunnelled->Has("failed"); }))
      << ::testing::PrintToString(tunnelled->events);
  const std::vector<std::string> expected = {
      "error " + std::to_string(ERR_PROXY) + " " + GetErrorText(LANG_EN, ERRMSG_HTTP_INIT),
      "failed"};
  EXPECT_EQ(tunnelled->events, expected);
}

// The proxy's refusal ends the login with its status text, then the
// failure: wrong credentials for the proxy that checks them (which answers
// 401), an unreachable gateway for the other.
TEST_P(TunnelEndToEndTest, AProxyThatRefusesTheRequestIsAnErrorThenAFailure) {
  ZORVEL_START_PROXY(proxy, GetParam());
  const bool auth = GetParam() == ProxyKind::HttpConnectAuth;
  auto tunnelled = Tunnelled(proxy->port(), auth, "wrong");
  if (!auth) tunnelled->client.Net().HTTPGatewayPort = testsupport::ScriptedServer::UnusedPort();
  tunnelled->client.Login();
  ASSERT_TRUE(Run([&] { return tunnelled->Has("failed"); }))
      << ::testing::PrintToString(tunnelled->events) << proxy->log();
  ASSERT_EQ(tunnelled->events.size(), 2u) << ::testing::PrintToString(tunnelled->events);
  const std::string refusal =
      "error " + std::to_string(ERR_SOCKET) +
      " Http proxy returned invalid status: " + (auth ? "401 Unauthorized" : "5");
  EXPECT_TRUE(tunnelled->events[0].starts_with(refusal)) << tunnelled->events[0];
  EXPECT_EQ(tunnelled->events[1], "failed");
  EXPECT_FALSE(tunnelled->client.LoggedIn());
}

INSTANTIATE_TEST_SUITE_P(Proxies, TunnelEndToEndTest,
                         ::testing::Values(ProxyKind::HttpConnect, ProxyKind::HttpConnectAuth,
                                           ProxyKind::HttpForward),
                         [](const auto& param) {
                           return std::string(testsupport::ProxyKindName(param.param));
                         });

}  // namespace
}  // namespace icq
