// How a robot program reaches the ICQ network, from its command line: the
// login server and the proxy. "Config.txt" keeps its four lines; these are
// options of the programs only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ServerAddress.h"
#include "icq/ICQTypes.h"

namespace app {

struct RobotNetwork {
  RobotNetwork() = default;
  // Only the login server, as the programs took it before they knew proxies.
  RobotNetwork(ServerAddress address) : server(std::move(address)) {}  // NOLINT
  RobotNetwork(std::optional<ServerAddress> address) : server(std::move(address)) {}  // NOLINT
  RobotNetwork(std::nullopt_t) {}  // NOLINT

  std::optional<ServerAddress> server;  // the login server; the default one when empty
  icq::TProxyType proxyType = icq::P_NONE;
  std::string proxyHost;
  std::uint16_t proxyPort = 0;
  std::string proxyUser;  // proxy authentication when not empty
  std::string proxyPass;
  std::optional<ServerAddress> gateway;  // the HTTP tunnelling gateway (port 80 when left out)
  // Direct connections from other clients: none at all, or listened for on
  // (and announced with) this dotted IPv4 address instead of the one the
  // host name resolves to.
  bool noDirect = false;
  std::string directAddress;
};

// The help lines of the options below.
extern const char* const kNetworkOptionsHelp;

// Takes the option at args[i] (and its value) when it is one of
// --server, --proxy-type, --proxy, --proxy-user, --proxy-pass,
// --http-gateway, --no-direct and --direct-address: returns true and leaves i on the last argument taken, or
// sets `error` for a missing or bad value. False for any other argument.
bool ParseNetworkOption(const std::vector<std::string_view>& args, std::size_t& i,
                        RobotNetwork& network, std::string& error);

}  // namespace app
