#include "server/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace server {
namespace {

TEST(CommandLineTest, ParsesOptions) {
  CommandLine options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(
      {"--listen", "0.0.0.0:6000", "--account", "1001:a:b", "--account=1002:", "--accounts-file",
       "x.txt", "--main-address=icq.example:5191", "--rate-limits", "original/50", "--http-gateway",
       "8080", "--gateway-target", "icq.example:5191", "--gateway-target=127.0.0.1:5190"},
      options, error))
      << error;
  EXPECT_EQ(options.listenHost, "0.0.0.0");
  EXPECT_EQ(options.listenPort, 6000);
  EXPECT_EQ(options.accounts,
            (std::vector<std::pair<std::uint32_t, std::string>>{{1001, "a:b"}, {1002, ""}}));
  EXPECT_EQ(options.accountsFiles, std::vector<std::string>{"x.txt"});
  EXPECT_EQ(options.mainAddress, "icq.example:5191");
  EXPECT_EQ(options.rateLimits, "original/50");
  EXPECT_EQ(options.httpGatewayPort, 8080);
  EXPECT_EQ(options.gatewayTargets,
            (std::vector<std::string>{"icq.example:5191", "127.0.0.1:5190"}));
  EXPECT_FALSE(options.help);

  CommandLine defaults;
  ASSERT_TRUE(ParseCommandLine({}, defaults, error));
  EXPECT_EQ(defaults.listenHost, "127.0.0.1");
  EXPECT_EQ(defaults.listenPort, 5190);
  EXPECT_EQ(defaults.rateLimits, "original");
  EXPECT_FALSE(defaults.httpGatewayPort) << "no gateway unless asked for";

  CommandLine anyPort;
  ASSERT_TRUE(ParseCommandLine({"--http-gateway=0"}, anyPort, error)) << error;
  EXPECT_EQ(anyPort.httpGatewayPort, 0);

  // Files are read when the server starts, not while parsing.
  for (const char* rates : {"off", "original", "rates.txt", "./original/2"}) {
    CommandLine withRates;
    ASSERT_TRUE(ParseCommandLine({std::string("--rate-limits=") + rates}, withRates, error))
        << error;
    EXPECT_EQ(withRates.rateLimits, rates);
  }

  CommandLine help;
  ASSERT_TRUE(ParseCommandLine({"--help"}, help, error));
  EXPECT_TRUE(help.help);
}

TEST(CommandLineTest, RefusesBadArguments) {
  const std::vector<std::vector<std::string>> rows = {
      {"--listen"},
      {"--listen", "5190"},
      {"--listen", ":5190"},
      {"--listen", "host:65536"},
      {"--listen", "host:51x0"},
      {"--account", "1001"},
      {"--account", "0:pw"},
      {"--account", "4294967296:pw"},
      {"--account", "abc:pw"},
      {"--main-address", "host:0"},
      {"--rate-limits"},
      {"--rate-limits="},
      {"--rate-limits", "original/0"},
      {"--rate-limits", "original/fast"},
      {"--http-gateway"},
      {"--http-gateway="},
      {"--http-gateway", "65536"},
      {"--http-gateway", "80x"},
      {"--http-gateway", "127.0.0.1:80"},
      {"--data"},
      {"--data="},
      {"--gateway-target", "127.0.0.1"},
      {"--gateway-target", "127.0.0.1:0"},
      {"--help=yes"},
      {"--verbose"},
      {"stray"},
  };
  for (const auto& args : rows) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    CommandLine options;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(args, options, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(CommandLineTest, TheDataFileIsNamedOrSitsBesideTheAccountsFile) {
  struct Row {
    std::vector<std::string> args;
    std::string dataFile;  // empty: kept in memory
  };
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
    std::string error;
    ASSERT_TRUE(ParseCommandLine(row.args, options, error)) << error;
    EXPECT_EQ(DataFile(options), row.dataFile);
  }
}

TEST(CommandLineTest, UsageNamesEveryOption) {
  const std::string usage = UsageText();
  for (const char* option :
       {"--listen HOST:PORT", "--account UIN:PASSWORD", "--accounts-file PATH",
        "--main-address HOST:PORT", "--rate-limits RATES", "original/N",
        "class ID WINDOW CLEAR ALERT LIMIT DISCONNECT MAX", "snac ID FAMILY SUBTYPE",
        "--http-gateway PORT", "--gateway-target HOST:PORT", "--data PATH", "--help", "127.0.0.1:5190"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace server
