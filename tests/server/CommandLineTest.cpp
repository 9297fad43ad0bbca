/*
 * Checks the server's options through the same cli::Program the server builds. Parse declares the
 * options into a fresh program bound to a CommandLine, parses, and turns the outcome into an error
 * line or "". The tests cover the values stored, each refused form with its exact message, where
 * DataFile puts the data, and what Help offers.
 */
#include "server/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/Program.h"

namespace server {
namespace {

// The server's options parsed as the program parses them; "" when they are
// taken, else the error line.
std::string Parse(const std::vector<std::string>& args, CommandLine& options) {
  // A fresh program per call so that no parse state carries over; its name starts every error
  // line.
  cli::Program program("zorvel-icq-server", "");
  DeclareOptions(program, options);
  const cli::Program::Outcome outcome = program.Parse(args);
  // Only an Error end yields text; any other end returns "", which the tests read as taken.
  return outcome.end == cli::Program::Outcome::End::Error ? outcome.text : "";
}

TEST(CommandLineTest, ParsesOptions) {
  CommandLine options;
  // Mixes "--opt value" with "--opt=value"; an account splits at its first colon, so "1001:a:b"
  // gives password "a:b" and "1002:" an empty one.
  ASSERT_EQ(Parse({"--listen", "0.0.0.0:6000", "--account", "1001:a:b", "--account=1002:",
                   "--accounts-file", "x.txt", "--main-address=icq.example:5191", "--rate-limits",
                   "original/50", "--http-gateway-port", "8080", "--gateway-target",
                   "icq.example:5191", "--gateway-target=127.0.0.1"},
                  options),
            "");
  EXPECT_EQ(options.listen.Text(), "0.0.0.0:6000");
  EXPECT_EQ(options.accounts,
            (std::vector<std::pair<std::uint32_t, std::string>>{{1001, "a:b"}, {1002, ""}}));
  EXPECT_EQ(options.accountsFiles, std::vector<std::string>{"x.txt"});
  ASSERT_TRUE(options.mainAddress);
  EXPECT_EQ(options.mainAddress->Text(), "icq.example:5191");
  EXPECT_EQ(options.rateLimits, OriginalRateClasses(50));
  EXPECT_EQ(options.httpGatewayPort, 8080);
  ASSERT_EQ(options.gatewayTargets.size(), 2u);
  EXPECT_EQ(options.gatewayTargets[0].Text(), "icq.example:5191");
  // A target without a port gets 5190.
  EXPECT_EQ(options.gatewayTargets[1].Text(), "127.0.0.1:5190") << "the ICQ port by default";

  CommandLine defaults;
  ASSERT_EQ(Parse({}, defaults), "");
  EXPECT_EQ(defaults.listen.Text(), "127.0.0.1:5190");
  EXPECT_EQ(defaults.rateLimits, OriginalRateClasses());
  // httpGatewayPort is optional and stays unset unless an option gives it.
  EXPECT_FALSE(defaults.httpGatewayPort) << "no gateway unless asked for";
  EXPECT_FALSE(defaults.mainAddress);

  // Port 0 asks for any free port, where the server listens; the gateway's
  // old option name still works.
  CommandLine anyPort;
  // Port 0 is taken for --listen and the gateway port, while --main-address and --gateway-target
  // refuse it, as the error rows show.
  ASSERT_EQ(Parse({"--listen=127.0.0.1:0", "--http-gateway=0"}, anyPort), "");
  EXPECT_EQ(anyPort.listen.port, 0);
  EXPECT_EQ(anyPort.httpGatewayPort, 0);

  CommandLine off;
  ASSERT_EQ(Parse({"--rate-limits=off"}, off), "");
  EXPECT_FALSE(off.rateLimits.enforced);
}

TEST(CommandLineTest, RefusesBadArguments) {
  // Rate-limit errors end with this list of accepted forms instead of the plain "(try --help)"
  // ending.
  const std::string forms =
      "; RATES is original, original/N (N from 1), off or a file of rate classes (try --help)\n";
  struct Row {
    std::vector<std::string> args;
    std::string error;  // after "zorvel-icq-server: "
  };
  // Each row fails for one argument; "--data=" with an empty value counts as having none.
  const Row rows[] = {
      {{"--listen"}, "--listen needs a value (try --help)\n"},
      {{"--listen", ":5190"}, "--listen: no host in ':5190': HOST or HOST:PORT (try --help)\n"},
      {{"--listen", "host:65536"},
       "--listen: bad port '65536': a port is a number from 0 to 65535 (try --help)\n"},
      {{"--listen", "host:51x0"},
       "--listen: bad port '51x0': a port is a number from 0 to 65535 (try --help)\n"},
      {{"--account", "0:pw"},
       "--account: expects UIN:PASSWORD with a UIN from 1 to 4294967295 (try --help)\n"},
      {{"--account", "4294967296:pw"},
       "--account: expects UIN:PASSWORD with a UIN from 1 to 4294967295 (try --help)\n"},
      {{"--account", "1001"},
       "--account: expects UIN:PASSWORD with a UIN from 1 to 4294967295 (try --help)\n"},
      {{"--main-address", "host:0"},
       "--main-address: bad port '0': a port is a number from 1 to 65535 (try --help)\n"},
      {{"--gateway-target", "127.0.0.1:99999"},
       "--gateway-target: bad port '99999': a port is a number from 1 to 65535 (try --help)\n"},
      {{"--http-gateway-port", "80x"},
       "--http-gateway-port: bad port '80x': a port is a number from 0 to 65535 (try --help)\n"},
      {{"--http-gateway-port", "127.0.0.1:80"},
       "--http-gateway-port: bad port '127.0.0.1:80': a port is a number from 0 to 65535 (try "
       "--help)\n"},
      {{"--http-gateway", "65536"},
       "--http-gateway: bad port '65536': a port is a number from 0 to 65535 (try --help)\n"},
      {{"--rate-limits", "original/0"},
       "--rate-limits: \"original/0\": N in original/N must be a whole number from 1 to "
       "4294967295" + forms},
      {{"--rate-limits", "/nonexistent/rates.txt"},
       "--rate-limits: /nonexistent/rates.txt: cannot open the file" + forms},
      {{"--data="}, "--data needs a value (try --help)\n"},
      {{"--help=yes"}, "--help takes no value (try --help)\n"},
      {{"--verbose"}, "unknown option: --verbose (try --help)\n"},
      {{"stray"}, "unexpected argument: stray (try --help)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front());
    CommandLine options;
    EXPECT_EQ(Parse(row.args, options), "zorvel-icq-server: " + row.error);
  }
}

TEST(CommandLineTest, TheDataFileIsNamedOrSitsBesideTheAccountsFile) {
  struct Row {
    std::vector<std::string> args;
    std::string dataFile;  // empty: kept in memory
  };
  // --data wins wherever it stands; without it, the first accounts file plus ".db" is used; with
  // neither, the result is empty and the data stays in memory.
  const Row rows[] = {
      {{"--data", "/var/lib/zorvel/offline.db"}, "/var/lib/zorvel/offline.db"},
      {{"--accounts-file", "/etc/zorvel/accounts.txt"}, "/etc/zorvel/accounts.txt.db"},
      {{"--accounts-file=a.txt", "--accounts-file=b.txt"}, "a.txt.db"},
      {{"--accounts-file", "a.txt", "--data=kept.db"}, "kept.db"},
      {{"--account", "1001:x"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front());
    CommandLine options;
    ASSERT_EQ(Parse(row.args, options), "");
    EXPECT_EQ(DataFile(options), row.dataFile);
  }
}

TEST(CommandLineTest, UsageNamesEveryOption) {
  CommandLine options;
  // Built with the usage footer, like the program, so text found in either part of Help counts.
  cli::Program program("zorvel-icq-server", "", kUsageFooter);
  DeclareOptions(program, options);
  const std::string usage = program.Help();
  for (const char* option :
       {"--listen HOST[:PORT]", "--account UIN:PASSWORD", "--accounts-file PATH",
        "--main-address HOST[:PORT]", "--rate-limits RATES", "original/N",
        "class ID WINDOW CLEAR ALERT LIMIT DISCONNECT MAX", "snac ID FAMILY SUBTYPE",
        "--http-gateway-port PORT", "--gateway-target HOST[:PORT]", "--data PATH", "--help",
        "--version", "127.0.0.1:5190"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  // The trailing blank tells the old option name from "--http-gateway-port", which is expected.
  EXPECT_EQ(usage.find("--http-gateway "), std::string::npos)
      << "the old name is not offered to new users";
}

}  // namespace
}  // namespace server
