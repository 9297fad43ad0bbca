// The convention every program's command line follows.
#include "cli/Program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {
namespace {

using End = Program::Outcome::End;

// A program with one option of each kind.
struct Options {
  std::optional<HostPort> server;
  std::string name;
  std::uint32_t count = 7;
  bool quiet = false;
  std::vector<std::string> items;
};

Program::Outcome Parse(const std::vector<std::string>& args, Options& options) {
  Program program("prog", "What prog does.\n", "After the options.\n");
  program.Address("--server", "the server", options.server);
  program.Text("--name", "NAME", "a name", options.name);
  const Option count = program.Number("--count", "N", "how many", options.count, 1, 10);
  program.Flag("-q,--quiet", options.quiet, "say nothing").Needs(count);
  program.Values("--item", "ITEM", "an item (repeatable)", [&options](const std::string& text) {
    options.items.push_back(text);
    return std::string();
  });
  program.Check([&options] {
    return options.name == "nobody" ? std::string("--name cannot be nobody") : std::string();
  });
  return program.Parse(args);
}

TEST(ProgramTest, ValuesFollowTheOptionOrAnEqualsSign) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--server", "icq.test:5191", "--name", "-ann", "--count", "3", "--item", "a",
            "--item", "b"},
           {"--server=icq.test:5191", "--name=-ann", "--count=3", "--item=a", "--item=b"}}) {
    Options options;
    const Program::Outcome outcome = Parse(args, options);
    EXPECT_EQ(outcome.end, End::Run) << outcome.text;
    ASSERT_TRUE(options.server);
    EXPECT_EQ(options.server->Text(), "icq.test:5191");
    EXPECT_EQ(options.name, "-ann");
    EXPECT_EQ(options.count, 3u);
    EXPECT_EQ(options.items, (std::vector<std::string>{"a", "b"}));
  }
  Options options;
  EXPECT_EQ(Parse({"--server", "icq.test", "--count=2", "--count=4", "-q"}, options).end, End::Run);
  EXPECT_EQ(options.server->port, 5190) << "the ICQ port when left out";
  EXPECT_EQ(options.count, 4u) << "the last one given counts";
  EXPECT_TRUE(options.quiet);
}

TEST(ProgramTest, HelpAndVersionEndTheProgramWell) {
  for (const char* help : {"-h", "--help"}) {
    Options options;
    const Program::Outcome outcome = Parse({"--count=2", help, "--bogus"}, options);
    EXPECT_EQ(outcome.end, End::Help);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.text.starts_with("Usage: prog [OPTIONS]\n\nWhat prog does.\n"))
        << outcome.text;
    EXPECT_NE(outcome.text.find("  --server HOST[:PORT]      the server\n"), std::string::npos)
        << outcome.text;
    EXPECT_NE(outcome.text.find("  -q,--quiet"), std::string::npos) << outcome.text;
    EXPECT_TRUE(outcome.text.ends_with("\nAfter the options.\n")) << outcome.text;
  }
  Options options;
  const Program::Outcome version = Parse({"--version"}, options);
  EXPECT_EQ(version.end, End::Version);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.text, std::string("prog ") + ProjectVersion() + "\n");
  EXPECT_STRNE(ProjectVersion(), "");
}

TEST(ProgramTest, EveryBadCommandLineIsOneLineAndStatusTwo) {
  struct Row {
    std::vector<std::string> args;
    std::string error;
  };
  const Row rows[] = {
      {{"--server", "icq.test:0"}, "--server: bad port '0': a port is a number from 1 to 65535"},
      {{"--server=icq.test:99999"},
       "--server: bad port '99999': a port is a number from 1 to 65535"},
      {{"--server", "icq.test:x"}, "--server: bad port 'x': a port is a number from 1 to 65535"},
      {{"--server", "icq.test:"}, "--server: bad port '': a port is a number from 1 to 65535"},
      {{"--server", ":5190"}, "--server: no host in ':5190': HOST or HOST:PORT"},
      {{"--server"}, "--server needs a value"},
      {{"--name="}, "--name needs a value"},
      {{"--count", "0"}, "--count: '0' is not a number from 1 to 10"},
      {{"--count", "11"}, "--count: '11' is not a number from 1 to 10"},
      {{"--count", "3x"}, "--count: '3x' is not a number from 1 to 10"},
      {{"--quiet"}, "--quiet needs --count"},
      {{"--quiet=yes", "--count=1"}, "--quiet takes no value"},
      {{"--version=2"}, "--version takes no value"},
      {{"--name", "nobody"}, "--name cannot be nobody"},
      {{"--bogus"}, "unknown option: --bogus"},
      {{"-x"}, "unknown option: -x"},
      {{"stray"}, "unexpected argument: stray"},
  };
  for (const Row& row : rows) {
    Options options;
    const Program::Outcome outcome = Parse(row.args, options);
    EXPECT_EQ(outcome.end, End::Error) << row.args.front();
    EXPECT_EQ(outcome.status, 2) << row.args.front();
    EXPECT_EQ(outcome.text, "prog: " + row.error + " (try --help)\n") << row.args.front();
  }
}

TEST(ProgramTest, PortsAreReadTheSameEverywhere) {
  struct Row {
    const char* text;
    std::uint16_t lowest;
    std::optional<std::uint16_t> port;
  };
  const Row rows[] = {{"1", 1, 1},       {"65535", 1, 65535}, {"0", 0, 0},     {"0", 1, {}},
                      {"65536", 0, {}},  {"99999", 1, {}},    {"", 1, {}},     {"+80", 1, {}},
                      {"-1", 0, {}},     {"080", 1, 80},      {"123456", 1, {}}, {" 80", 1, {}}};
  for (const Row& row : rows) {
    std::string error;
    EXPECT_EQ(ParsePort(row.text, row.lowest, error), row.port) << row.text;
    EXPECT_EQ(error.empty(), row.port.has_value()) << row.text;
  }
}

}  // namespace
}  // namespace cli
