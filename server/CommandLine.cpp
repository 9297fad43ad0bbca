/*
 * Registers the server's command-line options on a cli::Program and works out where offline
 * messages are stored. Options that need more than copying their text use a callback that parses
 * it into the shared CommandLine and returns an error text, which is empty when the value was
 * taken. DeclareOptions must run before the program parses its arguments. DataFile reads the
 * CommandLine only once parsing has filled it.
 */
#include "server/CommandLine.h"

#include "cli/Program.h"
#include "server/Accounts.h"

namespace server {

// Worked example of the level formula: with WINDOW 80, a level of 5000 and a SNAC 1000 ms after
// the class's previous one, the new level is min(MAX, (5000 * 79 + 1000) / 80) = 396000 / 80 =
// 4950.
const char* const kUsageFooter =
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

void DeclareOptions(cli::Program& program, CommandLine& options) {
  program.Value("--listen", "HOST[:PORT]",
                "address to listen on (default 127.0.0.1:5190);\n"
                "port 0 picks a free port",
                [&options](const std::string& text) {
                  std::string error;
                  const auto address = cli::ParseHostPort(text, cli::kIcqPort, 0, error);
                  if (address) options.listen = *address;
                  return error;
                });
  // Each use appends, so a repeated UIN is kept again, in order. ParseAccount decides which texts
  // are refused, and the error wording only names the UIN range.
  program.Values("--account", "UIN:PASSWORD", "accept this account; may be repeated",
                 [&options](const std::string& text) {
                   std::uint32_t uin = 0;
                   std::string password;
                   if (!ParseAccount(text, uin, password))
                     return std::string("expects UIN:PASSWORD with a UIN from 1 to 4294967295");
                   // The password is moved because the local is not read again.
                   options.accounts.emplace_back(uin, std::move(password));
                   return std::string();
                 });
  program.Values("--accounts-file", "PATH",
                 "accept the accounts of this file: one\n"
                 "UIN:PASSWORD a line, '#' starts a comment line;\n"
                 "lines UIN.KEY=VALUE set the user's nick, first,\n"
                 "last or email (KEY) as shown in info replies,\n"
                 "or add to its stored contact list:\n"
                 "group=ID:NAME, contact=UIN:GROUPID:NICK,\n"
                 "awaiting=UIN:GROUPID:NICK (awaiting\n"
                 "authorisation)",
                 [&options](const std::string& text) {
                   // Only an empty text is refused here, and the file is not opened by this
                   // callback. The order of uses matters: DataFile takes the first file for the
                   // default store.
                   if (text.empty()) return std::string("needs PATH, not an empty text");
                   options.accountsFiles.push_back(text);
                   return std::string();
                 });
  program.Address("--main-address",
                  "main server address that login replies name\n"
                  "(default: the address the client reached)",
                  options.mainAddress);
  program.Value("--rate-limits", "RATES",
                "the rate classes announced and enforced:\n"
                "original (the default), original/N (every level\n"
                "divided by N, for tests), off (never enforced),\n"
                "or a file of classes (below)",
                [&options](const std::string& text) {
                  std::string error;
                  // An empty text skips the load. A failed load's own error, or "an empty text"
                  // when the loader left none, gets the RATES hint appended. After a successful
                  // load, the loader's error text is returned as it stands.
                  if (!text.empty() && LoadRateLimits(text, options.rateLimits, error)) return error;
                  return (error.empty() ? std::string("an empty text") : error) +
                         "; RATES is original, original/N (N from 1), off or a file of rate "
                         "classes";
                });
  // One callback serves both the option and its alias, so both spellings parse the same way. Its
  // result is assigned whether or not parsing succeeded, and the returned error text is what marks
  // a failure.
  const auto takeGatewayPort = [&options](const std::string& text) {
    std::string error;
    options.httpGatewayPort = cli::ParsePort(text, 0, error);
    return error;
  };
  // The handle is kept only so that the alias below can refer to this option.
  const cli::Option gatewayPort =
      program.Value("--http-gateway-port", "PORT",
                    "also run an HTTP tunnelling gateway on this port\n"
                    "of the listening host (0 picks a free port), for\n"
                    "clients that reach the server through an HTTP\n"
                    "proxy",
                    takeGatewayPort);
  // The option's name before the clients' --http-gateway named the gateway
  // they reach; kept for the scripts that start the server with it.
  program.Alias("--http-gateway", gatewayPort, takeGatewayPort);
  // Stored as given. An empty value leaves the choice to DataFile.
  program.Text("--data", "PATH",
               "keep the messages for offline users in this\n"
               "SQLite file, created readable by its owner\n"
               "only, so that a restart delivers them (default:\n"
               "the first accounts file's name with .db added;\n"
               "without an accounts file they are kept in\n"
               "memory only)",
               options.dataPath);
  program.Values("--gateway-target", "HOST[:PORT]",
                 "a server that the gateway's tunnels may reach;\n"
                 "may be repeated (default: this server's own\n"
                 "address and the --main-address); tunnels to\n"
                 "anything else are refused",
                 [&options](const std::string& text) {
                   std::string error;
                   // Each use appends. When none is given, gatewayTargets stays empty and the
                   // default described in the header applies.
                   const auto address = cli::ParseHostPort(text, cli::kIcqPort, 1, error);
                   if (address) options.gatewayTargets.push_back(*address);
                   return error;
                 });
}

// Example: with no --data and the accounts files a.txt then b.txt, the result is a.txt.db. An
// explicit --data wins even when accounts files are given.
std::string DataFile(const CommandLine& options) {
  if (!options.dataPath.empty()) return options.dataPath;
  if (!options.accountsFiles.empty()) return options.accountsFiles.front() + ".db";
  return {};
}

}  // namespace server
