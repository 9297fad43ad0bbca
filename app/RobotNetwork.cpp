/*
 * Declares the robot programs' network options on a cli::Program. Each option's handler writes
 * straight into the caller's RobotNetwork, which the lambdas hold by reference, so it must outlive
 * the program's parsing. Dependencies between options are declared with Needs, and the cases those
 * do not cover are refused in one Check.
 */
#include "app/RobotNetwork.h"

#include "cli/Program.h"
#include "direct/DirectAddress.h"

namespace app {

namespace {

constexpr std::uint16_t kHttpPort = 80;

}  // namespace

void AddServerOption(cli::Program& program, RobotNetwork& network) {
  program.Address("--server",
                  "the login server (default login.icq.com:5190;\n"
                  "port 5190 when left out)",
                  network.server);
}

void AddProxyOptions(cli::Program& program, RobotNetwork& network) {
  const cli::Option type = program.Choice(
      "--proxy-type", "none, socks4, socks5, https or http (default none)",
      {"none", "socks4", "socks5", "https", "http"}, [&network](std::size_t index) {
        // The order follows the choice list, so "socks5", index 2, selects P_SOCKS5.
        static constexpr icq::TProxyType kTypes[] = {icq::P_NONE, icq::P_SOCKS4, icq::P_SOCKS5,
                                                     icq::P_HTTPS, icq::P_HTTP};
        network.proxy.Type = kTypes[index];
      });
  cli::Option proxy = program.Value("--proxy", "HOST:PORT", "the proxy",
                                    [&network](const std::string& text) {
                                      std::string error;
                                      const auto address = cli::ParseHostPort(text, 0, 1, error);
                                      // The parser's own error text becomes the option's error.
                                      if (!address) return error;
                                      // A text without a colon is refused even when it parsed, so
                                      // the proxy's port is always given explicitly.
                                      if (text.rfind(':') == std::string::npos)
                                        return std::string("needs HOST:PORT, the proxy's port");
                                      network.proxy.Host = address->host;
                                      network.proxy.Port = address->port;
                                      // An empty return accepts the value; any other text is the
                                      // error.
                                      return std::string();
                                    });
  cli::Option user =
      program.Value("--proxy-user", "NAME", "the proxy user name (turns proxy authentication on)",
                    [&network](const std::string& text) {
                      if (text.empty()) return std::string("needs NAME, not an empty text");
                      network.proxy.UserID = text;
                      // Only a user name turns authentication on; --proxy-pass alone cannot, since
                      // it needs --proxy-user.
                      network.proxy.Auth = true;
                      return std::string();
                    });
  cli::Option password =
      program.Text("--proxy-pass", "PASSWORD", "the proxy password", network.proxy.Pass);
  cli::Option gateway =
      program.Address("--http-gateway",
                      "the HTTP tunnelling gateway for --proxy-type http\n"
                      "(default http.proxy.icq.com:80)",
                      network.gateway, kHttpPort);
  // The chain runs password, user, proxy, type: each needs the one before.
  proxy.Needs(type);
  user.Needs(proxy);
  password.Needs(user);
  // Covers the other direction: a type other than none without --proxy, an explicit "none" with
  // --proxy, and a gateway with any type but http.
  program.Check([&network, proxy, gateway] {
    if (network.proxy.Type != icq::P_NONE && !proxy.Given())
      return std::string("--proxy-type needs --proxy");
    if (proxy.Given() && network.proxy.Type == icq::P_NONE)
      return std::string("--proxy needs a --proxy-type other than none");
    if (gateway.Given() && network.proxy.Type != icq::P_HTTP)
      return std::string("--http-gateway needs --proxy-type http");
    return std::string();
  });
}

void AddDirectOptions(cli::Program& program, RobotNetwork& network, bool withAddress) {
  program.Flag("--no-direct", network.noDirect,
               "accept no direct connections from other clients:\n"
               "nothing listens, and none are announced");
  // Without withAddress only --no-direct is declared.
  if (!withAddress) return;
  program.Value("--direct-address", "ADDR",
                "listen for direct connections on this IPv4 address\n"
                "of the host (a.b.c.d) and announce it (default:\n"
                "the address the host name resolves to)",
                [&network](const std::string& text) {
                  if (!direct::ParseDirectAddress(text))
                    return "needs one IPv4 address of this host (a.b.c.d), not " + text;
                  // The text is kept as given once it parses as one of the host's IPv4 addresses.
                  network.directAddress = text;
                  return std::string();
                });
}

void AddNetworkOptions(cli::Program& program, RobotNetwork& network) {
  AddServerOption(program, network);
  AddProxyOptions(program, network);
  AddDirectOptions(program, network, true);
}

}  // namespace app
