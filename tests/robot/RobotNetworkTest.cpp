/*
 * Checks how AddNetworkOptions registers the robot's server, proxy, HTTP gateway and
 * direct-connection options on a cli::Program and fills a RobotNetwork from them. Each test goes
 * through Parse, which builds a fresh program and network on every call, so no option carries over
 * from one call to the next. The tests cover the parsed values and their defaults. They also check
 * the exact error line for a bad value and for an option given without the option it depends on.
 */
#include "app/RobotNetwork.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/Program.h"

namespace app {
namespace {

// The robots' network options parsed as the programs parse them; `error`
// gets the error line, without the program's name.
RobotNetwork Parse(const std::vector<std::string>& args, std::string& error) {
  RobotNetwork network;
  cli::Program program("robot", "");
  AddNetworkOptions(program, network);
  const cli::Program::Outcome outcome = program.Parse(args);
  // On an error the text starts with the program name "robot" and a two-character separator, seven
  // characters in all, which are cut off. Any other outcome leaves error empty, so a string reused
  // across calls never keeps an old error.
  error = outcome.end == cli::Program::Outcome::End::Error ? outcome.text.substr(7) : "";
  return network;
}

TEST(RobotNetworkTest, TakesTheServerProxyAndGatewayOptions) {
  std::string error;
  // Options appear both as separate words and in the --name=value form, so both spellings are
  // parsed here.
  const RobotNetwork network =
      Parse({"--server", "127.0.0.1:5191", "--proxy-type=http", "--proxy", "proxy.test:3128",
             "--proxy-user", "ann", "--proxy-pass=pw", "--http-gateway", "gw.test:8080"},
            error);
  EXPECT_EQ(error, "");
  ASSERT_TRUE(network.server);
  EXPECT_EQ(network.server->host, "127.0.0.1");
  EXPECT_EQ(network.server->port, 5191);
  EXPECT_EQ(network.proxy.Type, icq::P_HTTP);
  EXPECT_EQ(network.proxy.Host, "proxy.test");
  EXPECT_EQ(network.proxy.Port, 3128);
  EXPECT_EQ(network.proxy.UserID, "ann");
  EXPECT_TRUE(network.proxy.Auth);
  EXPECT_EQ(network.proxy.Pass, "pw");
  ASSERT_TRUE(network.gateway);
  EXPECT_EQ(network.gateway->host, "gw.test");
  EXPECT_EQ(network.gateway->port, 8080);

  // A gateway without a port is on the HTTP port, a server on the ICQ one.
  const RobotNetwork defaults =
      Parse({"--server=icq.test", "--proxy-type", "http", "--proxy", "p.test:1", "--http-gateway",
             "gw.test"},
            error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(defaults.gateway->port, 80);
  EXPECT_EQ(defaults.server->port, 5190);
  EXPECT_FALSE(defaults.proxy.Auth) << "no user, no authentication";
  EXPECT_FALSE(Parse({}, error).server) << "the default login server";
}

TEST(RobotNetworkTest, TakesTheDirectConnectionOptions) {
  std::string error;
  EXPECT_FALSE(Parse({}, error).noDirect);
  EXPECT_EQ(Parse({}, error).directAddress, "");
  EXPECT_TRUE(Parse({"--no-direct"}, error).noDirect);
  EXPECT_EQ(Parse({"--direct-address", "192.168.1.20"}, error).directAddress, "192.168.1.20");
  // error holds only the outcome of the last Parse, so this checks the --direct-address call
  // alone.
  EXPECT_EQ(error, "");
}

TEST(RobotNetworkTest, BadValuesAndMissingPartnersAreNamed) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The four rejected --direct-address values share this text, and each case appends the value
  // itself after "not ".
  const std::string ipv4 = "--direct-address: needs one IPv4 address of this host (a.b.c.d), not ";
  const Case cases[] = {
      {{"--proxy-type", "ftp"}, "--proxy-type: 'ftp' is not one of none|socks4|socks5|https|http"},
      {{"--proxy-type", "socks5", "--proxy", "proxy.test"},
       "--proxy: needs HOST:PORT, the proxy's port"},
      {{"--proxy-type", "socks5", "--proxy", "proxy.test:0"},
       "--proxy: bad port '0': a port is a number from 1 to 65535"},
      {{"--proxy-type", "socks5", "--proxy", ":3128"},
       "--proxy: no host in ':3128': HOST or HOST:PORT"},
      {{"--server", ":5190"}, "--server: no host in ':5190': HOST or HOST:PORT"},
      {{"--server", "icq.test:99999"},
       "--server: bad port '99999': a port is a number from 1 to 65535"},
      {{"--proxy-type", "http", "--proxy", "p:1", "--http-gateway", "gw.test:x"},
       "--http-gateway: bad port 'x': a port is a number from 1 to 65535"},
      {{"--proxy"}, "--proxy needs a value"},
      {{"--proxy", "proxy.test:3128"}, "--proxy needs --proxy-type"},
      {{"--proxy-type", "none", "--proxy", "proxy.test:3128"},
       "--proxy needs a --proxy-type other than none"},
      {{"--proxy-type", "socks5"}, "--proxy-type needs --proxy"},
      {{"--proxy-type", "socks5", "--proxy", "p:1", "--proxy-pass", "pw"},
       "--proxy-pass needs --proxy-user"},
      {{"--proxy-user", "ann"}, "--proxy-user needs --proxy"},
      {{"--proxy-type", "socks5", "--proxy", "p:1", "--proxy-user", ""},
       "--proxy-user: needs NAME, not an empty text"},
      {{"--proxy-type", "socks5", "--proxy", "p:1", "--http-gateway", "gw.test"},
       "--http-gateway needs --proxy-type http"},
      {{"--reconnect"}, "unknown option: --reconnect"},
      {{"--direct-address"}, "--direct-address needs a value"},
      {{"--direct-address", "localhost"}, ipv4 + "localhost"},
      {{"--direct-address", "10.0.0.1:4000"}, ipv4 + "10.0.0.1:4000"},
      {{"--direct-address", "0.0.0.0"}, ipv4 + "0.0.0.0"},
      {{"--direct-address", "010.0.0.1"}, ipv4 + "010.0.0.1"},
  };
  for (const Case& c : cases) {
    std::string error;
    // Each case parses into its own error string, and only that string is checked.
    Parse(c.args, error);
    // Every expected line is the option's message followed by " (try --help)" and a newline. The
    // first argument labels the case that failed.
    EXPECT_EQ(error, c.error + " (try --help)\n") << c.args.front();
  }
}

}  // namespace
}  // namespace app
