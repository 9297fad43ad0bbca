// Walks a program's command line one option at a time, for the example
// programs: an option that takes a value finds it in the next argument, and
// "--help" prints the program's help and ends it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace examples {

class OptionReader {
 public:
  // `usageError` reports a bad command line and ends the program.
  using UsageError = void (*)(const std::string& problem);

  OptionReader(int argc, char** argv, const char* help, UsageError usageError)
      : argc_(argc), argv_(argv), help_(help), usageError_(usageError) {}

  // Sets `option` to the next argument; false after the last one.
  bool Next(std::string_view& option) {
    if (next_ >= argc_) return false;
    option = current_ = argv_[next_++];
    if (option == "--help") {
      std::fputs(help_, stdout);
      std::exit(0);
    }
    return true;
  }

  // The argument after the option that Next gave last.
  std::string_view Value() {
    if (next_ >= argc_) {
      usageError_(std::string(current_) + " needs a value");
      return {};
    }
    return argv_[next_++];
  }

 private:
  int argc_;
  char** argv_;
  const char* help_;
  UsageError usageError_;
  int next_ = 1;
  std::string_view current_;
};

}  // namespace examples
