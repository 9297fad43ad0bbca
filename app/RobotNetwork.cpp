#include "app/RobotNetwork.h"

#include <charconv>

#include "direct/DirectAddress.h"

namespace app {

const char* const kNetworkOptionsHelp =
    "  --server HOST[:PORT]  the login server (default login.icq.com:5190;\n"
    "                        port 5190 when left out)\n"
    "  --proxy-type TYPE     none, socks4, socks5, https or http (default none)\n"
    "  --proxy HOST:PORT     the proxy\n"
    "  --proxy-user NAME     the proxy user name (turns proxy authentication on)\n"
    "  --proxy-pass PASSWORD the proxy password\n"
    "  --http-gateway HOST[:PORT]\n"
    "                        the HTTP tunnelling gateway for --proxy-type http\n"
    "                        (default http.proxy.icq.com:80)\n"
    "  --no-direct           accept no direct connections from other clients:\n"
    "                        nothing listens, and none are announced\n"
    "  --direct-address ADDR listen for direct connections on this IPv4 address\n"
    "                        of the host (a.b.c.d) and announce it (default:\n"
    "                        the address the host name resolves to)\n";

namespace {

std::optional<icq::TProxyType> ProxyTypeNamed(std::string_view name) {
  if (name == "none") return icq::P_NONE;
  if (name == "socks4") return icq::P_SOCKS4;
  if (name == "socks5") return icq::P_SOCKS5;
  if (name == "https") return icq::P_HTTPS;
  if (name == "http") return icq::P_HTTP;
  return std::nullopt;
}

// "HOST:PORT" with a port from 1 to 65535.
bool ParseProxy(std::string_view text, std::string& host, std::uint16_t& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view digits = text.substr(colon + 1);
  unsigned value = 0;
  const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || failure != std::errc() || end != digits.data() + digits.size() ||
      value == 0 || value > 65535) {
    return false;
  }
  host = std::string(text.substr(0, colon));
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

bool ParseNetworkOption(const std::vector<std::string_view>& args, std::size_t& i,
                        RobotNetwork& network, std::string& error) {
  const std::string_view name = args[i];
  if (name == "--no-direct") {
    network.noDirect = true;
    return true;
  }
  const bool known = name == "--server" || name == "--proxy-type" || name == "--proxy" ||
                     name == "--proxy-user" || name == "--proxy-pass" ||
                     name == "--http-gateway" || name == "--direct-address";
  if (!known) return false;
  if (i + 1 >= args.size()) {
    error = std::string(name) + " needs a value";
    return true;
  }
  const std::string_view value = args[++i];
  if (name == "--server") {
    network.server = ParseServerAddress(value);
    if (!network.server) error = "not a server address: " + std::string(value);
  } else if (name == "--proxy-type") {
    const auto type = ProxyTypeNamed(value);
    if (type) {
      network.proxyType = *type;
    } else {
      error = "unknown proxy type: " + std::string(value);
    }
  } else if (name == "--proxy") {
    if (!ParseProxy(value, network.proxyHost, network.proxyPort)) {
      error = "not a proxy address (HOST:PORT): " + std::string(value);
    }
  } else if (name == "--proxy-user") {
    network.proxyUser = std::string(value);
  } else if (name == "--proxy-pass") {
    network.proxyPass = std::string(value);
  } else if (name == "--direct-address") {
    if (direct::ParseDirectAddress(value)) {
      network.directAddress = std::string(value);
    } else {
      error = "--direct-address needs one IPv4 address of this host (a.b.c.d), not " +
              std::string(value);
    }
  } else {
    network.gateway = ParseServerAddress(value);
    if (network.gateway && value.find(':') == std::string_view::npos) network.gateway->port = 80;
    if (!network.gateway) error = "not a gateway address: " + std::string(value);
  }
  return true;
}

}  // namespace app
