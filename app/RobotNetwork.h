// How a robot program reaches the ICQ network, from its command line: the
// login server and the proxy. "Config.txt" keeps its four lines; these are
// options of the programs only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/ServerAddress.h"
#include "icq/ICQTypes.h"
#include "net/ProxySettings.h"

namespace cli {
class Program;
}  // namespace cli

namespace app {

struct RobotNetwork {
  RobotNetwork() = default;
  // Only the login server, as the programs took it before they knew proxies.
  RobotNetwork(ServerAddress address) : server(std::move(address)) {}  // NOLINT
  RobotNetwork(std::optional<ServerAddress> address) : server(std::move(address)) {}  // NOLINT
  RobotNetwork(std::nullopt_t) {}  // NOLINT

  std::optional<ServerAddress> server;  // the login server; the default one when empty
  // The proxy: none unless given; authentication when a user is given.
  net::TProxySettings proxy;
  std::optional<ServerAddress> gateway;  // the HTTP tunnelling gateway (port 80 when left out)
  // Direct connections from other clients: none at all, or listened for on
  // (and announced with) this dotted IPv4 address instead of the one the
  // host name resolves to.
  bool noDirect = false;
  std::string directAddress;
};

// Declares --server HOST[:PORT] (5190 when the port is left out).
void AddServerOption(cli::Program& program, RobotNetwork& network);

// Declares --proxy-type, --proxy, --proxy-user, --proxy-pass and
// --http-gateway, and refuses those that miss the one they need: a proxy
// and its type go together, a user needs the proxy, a password the user,
// a gateway --proxy-type http.
void AddProxyOptions(cli::Program& program, RobotNetwork& network);

// Declares --no-direct, and with `withAddress` --direct-address ADDR.
void AddDirectOptions(cli::Program& program, RobotNetwork& network, bool withAddress);

// All of the above: the options of both robot programs.
void AddNetworkOptions(cli::Program& program, RobotNetwork& network);

}  // namespace app
