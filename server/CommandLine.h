// The options of the program zorvel-icq-server.
//
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

struct CommandLine {
  std::string listenHost = "127.0.0.1";
  std::uint16_t listenPort = 5190;
  std::vector<std::pair<std::uint32_t, std::string>> accounts;
  std::vector<std::string> accountsFiles;
  std::string mainAddress;  // empty: the address the client reached
  // A preset ("original", "original/N", "off") or the path of a class file,
  // loaded with LoadRateLimits().
  std::string rateLimits = "original";
  // The port of the HTTP tunnelling gateway beside the server, on the same
  // host (0: any free port); no gateway when unset.
  std::optional<std::uint16_t> httpGatewayPort;
  // The file that keeps the messages for offline users; see DataFile().
  std::string dataPath;
  // The servers ("HOST:PORT") that the gateway's tunnels may reach; empty:
  // this server's own address, and the main address when one is given.
  std::vector<std::string> gatewayTargets;
  bool help = false;
};

// The file to keep the messages for offline users in: --data when given,
// else the first accounts file's name with ".db" added; empty when there is
// neither, and the messages are then kept in memory only.
std::string DataFile(const CommandLine& options);

// "HOST:PORT" with a non-empty host and a decimal port of 0 to 65,535;
// the port is split off at the last ':'.
bool ParseHostPort(std::string_view text, std::string& host, std::uint16_t& port);

// The arguments after the program name. Each option takes its value as the
// next argument or after '='. On a bad argument `error` says which.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& options,
                      std::string& error);

std::string UsageText();

}  // namespace server
