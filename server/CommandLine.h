// The options of the program zorvel-icq-server.
//
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/HostPort.h"
#include "server/RateClasses.h"

namespace cli {
class Program;
}  // namespace cli

namespace server {

struct CommandLine {
  // Port 0 picks a free port.
  cli::HostPort listen{"127.0.0.1", cli::kIcqPort};
  std::vector<std::pair<std::uint32_t, std::string>> accounts;
  std::vector<std::string> accountsFiles;
  // The main server that login replies name; unset: the address the
  // client reached.
  std::optional<cli::HostPort> mainAddress;
  // The classes announced and enforced: a preset ("original",
  // "original/N", "off") or a file's, read while the options are parsed.
  RateClassTable rateLimits = OriginalRateClasses();
  // The port of the HTTP tunnelling gateway beside the server, on the same
  // host (0: any free port); no gateway when unset.
  std::optional<std::uint16_t> httpGatewayPort;
  // The file that keeps the messages for offline users; see DataFile().
  std::string dataPath;
  // The servers that the gateway's tunnels may reach; empty: this server's
  // own address, and the main address when one is given.
  std::vector<cli::HostPort> gatewayTargets;
};

// Declares the server's options on `program`, taken into `options`.
void DeclareOptions(cli::Program& program, CommandLine& options);

// What --help says after the options: the rate class files and the log.
extern const char* const kUsageFooter;

// The file to keep the messages for offline users in: --data when given,
// else the first accounts file's name with ".db" added; empty when there is
// neither, and the messages are then kept in memory only.
std::string DataFile(const CommandLine& options);

}  // namespace server
