// The one option of the idle benchmarks, "--seconds N": how long the idle
// window lasts, 10 s unless given, 1 to 3,600. A bad argument ends the
// program with a message naming it.
#pragma once

#include <errno.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

inline std::chrono::seconds SecondsOption(int argc, char** argv) {
  const auto fail = [](const char* what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    std::exit(1);
  };
  long seconds = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      seconds = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || seconds < 1 || seconds > 3600) fail("--seconds takes 1 to 3600");
    } else {
      fail((std::string("usage: ") + program_invocation_short_name + " [--seconds N]").c_str());
    }
  }
  return std::chrono::seconds(seconds);
}

}  // namespace bench
