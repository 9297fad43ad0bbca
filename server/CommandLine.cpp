#include "server/CommandLine.h"

#include <optional>

#include "server/Accounts.h"
#include "server/RateClasses.h"
#include "server/ServerPackets.h"

namespace server {

namespace {

// A decimal port of 0 to 65,535.
std::optional<std::uint16_t> ParsePort(std::string_view digits) {
  const std::optional<std::uint64_t> value = ParseDecimal(digits, 5, 0xFFFF);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// HOST:PORT of a server to connect to: a port from 1 up.
bool IsServerAddress(const std::string& value, const std::string& option, std::string& error) {
  std::string host;
  std::uint16_t port = 0;
  if (ParseHostPort(value, host, port) && port != 0) return true;
  error = option + " expects HOST:PORT with a port from 1 to 65535, not \"" + value + "\"";
  return false;
}

}  // namespace

bool ParseHostPort(std::string_view text, std::string& host, std::uint16_t& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
  const std::optional<std::uint16_t> value = ParsePort(text.substr(colon + 1));
  if (!value) return false;
  host = std::string(text.substr(0, colon));
  port = *value;
  return true;
}

bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& options,
                      std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (const std::size_t equals = name.find('=');
        name.starts_with("--") && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (name == "--help" || name == "-h") {
      if (value) {
        error = name + " takes no value";
        return false;
      }
      options.help = true;
      continue;
    }
    if (name != "--listen" && name != "--account" && name != "--accounts-file" &&
        name != "--main-address" && name != "--rate-limits" && name != "--http-gateway" &&
        name != "--gateway-target" && name != "--data") {
      error = "unknown option: " + args[i];
      return false;
    }
    if (!value) {
      if (i + 1 == args.size()) {
        error = name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (name == "--listen") {
      if (!ParseHostPort(*value, options.listenHost, options.listenPort)) {
        error = "--listen expects HOST:PORT, not \"" + *value + "\"";
        return false;
      }
    } else if (name == "--main-address") {
      if (!IsServerAddress(*value, name, error)) return false;
      options.mainAddress = *value;
    } else if (name == "--http-gateway") {
      options.httpGatewayPort = ParsePort(*value);
      if (!options.httpGatewayPort) {
        error = "--http-gateway expects a port from 0 to 65535, not \"" + *value + "\"";
        return false;
      }
    } else if (name == "--data") {
      if (value->empty()) {
        error = "--data expects the path of a file";
        return false;
      }
      options.dataPath = *value;
    } else if (name == "--gateway-target") {
      if (!IsServerAddress(*value, name, error)) return false;
      options.gatewayTargets.push_back(*value);
    } else if (name == "--account") {
      std::uint32_t uin = 0;
      std::string password;
      if (!ParseAccount(*value, uin, password)) {
        error = "--account expects UIN:PASSWORD with a UIN from 1 to 4294967295";
        return false;
      }
      options.accounts.emplace_back(uin, std::move(password));
    } else if (name == "--rate-limits") {
      // A preset is checked here; a file is read when the server starts.
      RateClassTable preset;
      std::string why;
      if (value->empty() || (IsRatePreset(*value) && !ParseRatePreset(*value, preset, why))) {
        error = "--rate-limits expects original, original/N, off or a file" +
                (why.empty() ? std::string() : ": " + why);
        return false;
      }
      options.rateLimits = *value;
    } else {
      options.accountsFiles.push_back(*value);
    }
  }
  return true;
}

std::string DataFile(const CommandLine& options) {
  if (!options.dataPath.empty()) return options.dataPath;
  if (!options.accountsFiles.empty()) return options.accountsFiles.front() + ".db";
  return {};
}

std::string UsageText() {
  return "Usage: zorvel-icq-server [OPTION]...\n"
         "A small local ICQ server: login server and main server on one port, for\n"
         "tests, demos and benchmarks. Clients log in with the accounts given below\n"
         "and see each other's presence when they list each other.\n"
         "\n"
         "  --listen HOST:PORT        address to listen on (default 127.0.0.1:5190);\n"
         "                            port 0 picks a free port\n"
         "  --account UIN:PASSWORD    accept this account; may be repeated\n"
         "  --accounts-file PATH      accept the accounts of this file: one\n"
         "                            UIN:PASSWORD a line, '#' starts a comment line;\n"
         "                            lines UIN.KEY=VALUE set the user's nick, first,\n"
         "                            last or email (KEY) as shown in info replies,\n"
         "                            or add to its stored contact list:\n"
         "                            group=ID:NAME, contact=UIN:GROUPID:NICK,\n"
         "                            awaiting=UIN:GROUPID:NICK (awaiting\n"
         "                            authorisation)\n"
         "  --main-address HOST:PORT  main server address that login replies name\n"
         "                            (default: the address the client reached)\n"
         "  --rate-limits RATES       the rate classes announced and enforced:\n"
         "                            original (the default), original/N (every level\n"
         "                            divided by N, for tests), off (never enforced),\n"
         "                            or a file of classes (below)\n"
         "  --http-gateway PORT       also run an HTTP tunnelling gateway on this port\n"
         "                            of the listening host (0 picks a free port), for\n"
         "                            clients that reach the server through an HTTP\n"
         "                            proxy\n"
         "  --data PATH               keep the messages for offline users in this\n"
         "                            SQLite file, created readable by its owner\n"
         "                            only, so that a restart delivers them (default:\n"
         "                            the first accounts file's name with .db added;\n"
         "                            without an accounts file they are kept in\n"
         "                            memory only)\n"
         "  --gateway-target HOST:PORT\n"
         "                            a server that the gateway's tunnels may reach;\n"
         "                            may be repeated (default: this server's own\n"
         "                            address and the --main-address); tunnels to\n"
         "                            anything else are refused\n"
         "  -h, --help                show this help and exit\n"
         "\n"
         "A rate class file holds one declaration a line, numbers in decimal or 0x-hex:\n"
         "  class ID WINDOW CLEAR ALERT LIMIT DISCONNECT MAX\n"
         "  snac ID FAMILY SUBTYPE\n"
         "with DISCONNECT <= LIMIT <= ALERT <= CLEAR <= MAX and WINDOW >= 1; a snac line\n"
         "puts a SNAC in a class declared above it, and SNACs no line names count in\n"
         "the first class. Blank lines and lines starting with '#' are skipped.\n"
         "A client's level in a class starts at MAX; each SNAC t ms after the class's\n"
         "previous one makes it min(MAX, (level * (WINDOW - 1) + t) / WINDOW). Below\n"
         "ALERT the client is warned, below LIMIT its SNACs of the class are dropped\n"
         "until the level is back at CLEAR, below DISCONNECT it is signed off.\n"
         "\n"
         "Logins, logouts, rate warnings, limits and clears, the gateway's sessions\n"
         "and errors are logged to standard error, one line each.\n"
         "SIGINT or SIGTERM stops the server.\n";
}

}  // namespace server
