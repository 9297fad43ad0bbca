// The command line of every Zorvel program, one convention for all five:
// "--opt VALUE" and "--opt=VALUE", -h/--help, --version ("PROGRAM VERSION"),
// HOST[:PORT] addresses (see HostPort.h), and one form for a bad command
// line: "PROGRAM: what is wrong (try --help)" on standard error, status 2.
//
// The parsing library stays inside Program.cpp, the one file that compiles
// it; programs declare their options through this class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/HostPort.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

class Program;

// An option declared on a Program.
class Option {
 public:
  // Given without `other`, the command line is refused: "NAME needs OTHER".
  Option& Needs(const Option& other);
  // Was it on the command line?
  bool Given() const;

 private:
  friend class Program;
  Option(Program& program, CLI::Option& option) : program_(&program), option_(&option) {}
  Program* program_;
  CLI::Option* option_;
};

class Program {
 public:
  // Takes the text of an option's value: keeps what it means and returns
  // "", or returns what is wrong with it.
  using Taker = std::function<std::string(const std::string& text)>;

  // How a parse ended.
  struct Outcome {
    enum class End { Run, Help, Version, Error };
    End end = End::Run;
    std::string text;  // the help, the version line or the error, with its line end
    int status = 0;    // the exit status when the program ends here
  };

  // `summary` comes after the usage line of --help, `footer` after the
  // options (both with their own line ends).
  Program(std::string name, std::string summary, std::string footer = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const std::string& Name() const { return name_; }

  // `names` is "--long" or "-x,--long"; `valueName` shows in --help after
  // it (HOST[:PORT], PATH, N). Help texts are wrapped by hand with '\n'.
  Option Flag(const std::string& names, bool& value, const std::string& help);
  // An option with a value; given twice, the last one counts.
  Option Value(const std::string& names, const std::string& valueName,
               const std::string& help, Taker take);
  // An option that may be repeated; each value is taken in order.
  Option Values(const std::string& names, const std::string& valueName,
                const std::string& help, Taker take);
  // A text that may not be empty.
  Option Text(const std::string& names, const std::string& valueName, const std::string& help,
              std::string& value);
  // HOST[:PORT] with `defaultPort` when the port is left out and ports from
  // `lowestPort`.
  Option Address(const std::string& names, const std::string& help,
                 std::optional<HostPort>& value, std::uint16_t defaultPort = kIcqPort,
                 std::uint16_t lowestPort = 1);
  // A decimal number from `min` to `max`.
  Option Number(const std::string& names, const std::string& valueName,
                const std::string& help, std::uint32_t& value, std::uint32_t min,
                std::uint32_t max);
  // One of `choices`; `take` gets its index.
  Option Choice(const std::string& names, const std::string& help,
                const std::vector<std::string>& choices, std::function<void(std::size_t)> take);
  // Another spelling of `option`, left out of --help: for old scripts.
  void Alias(const std::string& names, const Option& option, Taker take);

  // Run once every option was taken: returns what is wrong with the command
  // line as a whole, or "".
  void Check(std::function<std::string()> check);

  // The arguments after the program's name.
  Outcome Parse(const std::vector<std::string>& args);
  // Parses argv; when the program is to end here (help, version, a bad
  // command line) prints what it must and returns the exit status.
  std::optional<int> ParseMain(int argc, char** argv);

  std::string Help() const;
  // "PROGRAM: what is wrong (try --help)" and its line end, for a command
  // line that turns out bad after parsing (a password file that cannot be
  // read).
  std::string ErrorLine(const std::string& what) const;

 private:
  friend class Option;
  Option Declare(const std::string& names, const std::string& valueName,
                 const std::string& help, Taker take, bool repeatable, bool hidden);

  std::string name_;
  std::unique_ptr<CLI::App> app_;
  std::vector<std::pair<CLI::Option*, CLI::Option*>> needs_;
  std::vector<std::function<std::string()>> checks_;
};

// The version of the project, as CMake's project() states it.
const char* ProjectVersion();

}  // namespace cli
