// zorvel: the chat-room robot's window.
//
//   zorvel [--config PATH] [--server HOST[:PORT]] [--proxy-type TYPE --proxy HOST:PORT ...]
//          [--no-direct | --direct-address ADDR] [-h | --help] [--version]
//
// Without arguments the robot logs in to the ICQ login server directly;
// --server names another one, such as the local server of the demo, and
// the proxy options a proxy (or the HTTP tunnel) to reach it through. The
// direct options say whether, and on which address, other clients may
// connect to it.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/ConfigLocation.h"
#include "app/ConfigOption.h"
#include "app/RobotNetwork.h"
#include "app/window/Zorvel.h"
#include "cli/Program.h"
#include "platform/Dispatcher.h"

namespace {

constexpr const char* kSummary =
    "The ICQ chat-room robot's window. It reads Config.txt beside the program,\n"
    "or the file --config names.\n";

// Qt aborts when it finds no display; this says so first, and what to do.
// A platform named in QT_QPA_PLATFORM other than the display servers'
// (offscreen, minimal, vnc, ...) needs none.
bool HasDisplay() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (set("DISPLAY") || set("WAYLAND_DISPLAY")) return true;
  if (!set("QT_QPA_PLATFORM")) return false;
  const std::string_view platform = std::getenv("QT_QPA_PLATFORM");
  return !platform.starts_with("xcb") && !platform.starts_with("wayland");
}

}  // namespace

int main(int argc, char** argv) {
  std::string configPath;  // empty: ChooseConfigLocation decides
  app::RobotNetwork network;
  {
    cli::Program program("zorvel", kSummary);
    app::AddConfigOption(program, configPath);
    app::AddNetworkOptions(program, network);
    if (const std::optional<int> status = program.ParseMain(argc, argv)) return *status;
  }
  if (!HasDisplay()) {
    std::fputs("zorvel: no display: set DISPLAY or WAYLAND_DISPLAY, or use zorvel-headless\n",
               stderr);
    return 1;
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
