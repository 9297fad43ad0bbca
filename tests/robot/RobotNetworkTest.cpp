#include "app/RobotNetwork.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace app {
namespace {

RobotNetwork Parse(const std::vector<std::string_view>& args, std::string& error) {
  RobotNetwork network;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!ParseNetworkOption(args, i, network, error)) {
      error = "not taken: " + std::string(args[i]);
      break;
    }
    if (!error.empty()) break;
  }
  return network;
}

TEST(RobotNetworkTest, TakesTheServerProxyAndGatewayOptions) {
  std::string error;
  const RobotNetwork network =
      Parse({"--server", "127.0.0.1:5191", "--proxy-type", "http", "--proxy", "proxy.test:3128",
             "--proxy-user", "ann", "--proxy-pass", "pw", "--http-gateway", "gw.test:8080"},
            error);
  EXPECT_EQ(error, "");
  ASSERT_TRUE(network.server);
  EXPECT_EQ(network.server->host, "127.0.0.1");
  EXPECT_EQ(network.server->port, 5191);
  EXPECT_EQ(network.proxyType, icq::P_HTTP);
  EXPECT_EQ(network.proxyHost, "proxy.test");
  EXPECT_EQ(network.proxyPort, 3128);
  EXPECT_EQ(network.proxyUser, "ann");
  EXPECT_EQ(network.proxyPass, "pw");
  ASSERT_TRUE(network.gateway);
  EXPECT_EQ(network.gateway->host, "gw.test");
  EXPECT_EQ(network.gateway->port, 8080);

  // A gateway without a port is on the HTTP port, not the ICQ one.
  EXPECT_EQ(Parse({"--http-gateway", "gw.test"}, error).gateway->port, 80);
}

TEST(RobotNetworkTest, TakesTheDirectConnectionOptions) {
  std::string error;
  EXPECT_FALSE(Parse({}, error).noDirect);
  EXPECT_EQ(Parse({}, error).directAddress, "");
  EXPECT_TRUE(Parse({"--no-direct"}, error).noDirect);
  EXPECT_EQ(Parse({"--direct-address", "192.168.1.20"}, error).directAddress, "192.168.1.20");
  EXPECT_EQ(error, "");
}

TEST(RobotNetworkTest, BadValuesAreNamed) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--proxy-type", "ftp"}, "unknown proxy type: ftp"},
      {{"--proxy", "proxy.test"}, "not a proxy address (HOST:PORT): proxy.test"},
      {{"--proxy", "proxy.test:0"}, "not a proxy address (HOST:PORT): proxy.test:0"},
      {{"--proxy", ":3128"}, "not a proxy address (HOST:PORT): :3128"},
      {{"--server", ":5190"}, "not a server address: :5190"},
      {{"--http-gateway", "gw.test:x"}, "not a gateway address: gw.test:x"},
      {{"--proxy"}, "--proxy needs a value"},
      {{"--reconnect"}, "not taken: --reconnect"},
      {{"--direct-address"}, "--direct-address needs a value"},
      {{"--direct-address", "localhost"},
       "--direct-address needs one IPv4 address of this host (a.b.c.d), not localhost"},
      {{"--direct-address", "10.0.0"},
       "--direct-address needs one IPv4 address of this host (a.b.c.d), not 10.0.0"},
      {{"--direct-address", "10.0.0.1:4000"},
       "--direct-address needs one IPv4 address of this host (a.b.c.d), not 10.0.0.1:4000"},
      {{"--direct-address", "0.0.0.0"},
       "--direct-address needs one IPv4 address of this host (a.b.c.d), not 0.0.0.0"},
      {{"--direct-address", "010.0.0.1"},
       "--direct-address needs one IPv4 address of this host (a.b.c.d), not 010.0.0.1"},
  };
  for (const Case& c : cases) {
    std::string error;
    Parse(c.args, error);
    EXPECT_EQ(error, c.error) << c.args.front();
  }
}

}  // namespace
}  // namespace app
