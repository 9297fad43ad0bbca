// zorvel: the chat-room robot's window.
//
//   zorvel [--config PATH] [--server HOST[:PORT]] [--proxy-type TYPE --proxy HOST:PORT ...]
//          [--no-direct | --direct-address ADDR]
//
// Without arguments the robot logs in to the ICQ login server directly;
// --server names another one, such as the local server of the demo, and
// the proxy options a proxy (or the HTTP tunnel) to reach it through. The
// direct options say whether, and on which address, other clients may
// connect to it.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ConfigLocation.h"
#include "app/ConfigOption.h"
#include "app/RobotNetwork.h"
#include "app/window/Zorvel.h"
#include "platform/Dispatcher.h"

namespace {

constexpr const char* kUsage =
    "Usage: zorvel [OPTIONS]\n"
    "\n"
    "The ICQ chat-room robot's window. It reads Config.txt beside the program,\n"
    "or the file --config names.\n"
    "\n"
    "Options:\n";

}  // namespace

int main(int argc, char** argv) {
  std::string configPath;  // empty: ChooseConfigLocation decides
  app::RobotNetwork network;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(app::kConfigOptionHelp, stdout);
      std::fputs(app::kNetworkOptionsHelp, stdout);
      std::fputs("  --help                this text\n", stdout);
      return 0;
    }
    std::string error;
    if (app::ParseConfigOption(args, i, configPath, error) ||
        app::ParseNetworkOption(args, i, network, error)) {
      if (error.empty()) continue;
      std::fprintf(stderr, "zorvel: %s\n", error.c_str());
      return 2;
    }
    std::fprintf(stderr, "zorvel: unknown argument: %s (try --help)\n", argv[i + 1]);
    return 2;
  }

  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  dispatcher.bindToCurrentThread();

  int status = 0;
  {
    QApplication application(argc, argv);
    QApplication::setApplicationName(app::window::kApplicationTitle);
    app::window::TZorvel window(app::ChooseConfigLocation(configPath), network);
    window.show();
    status = QApplication::exec();
  }
  // Releases any socket worker still waiting for the main thread.
  dispatcher.shutdown();
  return status;
}
