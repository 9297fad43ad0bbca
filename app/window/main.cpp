// zorvel: the chat-room robot's window.
//
//   zorvel [--server HOST[:PORT]]
//
// Without arguments the robot logs in to the ICQ login server; --server
// names another one, such as the local server of the demo.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/ServerAddress.h"
#include "app/window/Zorvel.h"
#include "platform/Dispatcher.h"
#include "platform/ProgramPath.h"

namespace {

constexpr const char* kUsage =
    "Usage: zorvel [--server HOST[:PORT]]\n"
    "\n"
    "The ICQ chat-room robot's window. It reads Config.txt beside the program.\n"
    "  --server HOST[:PORT]  the login server (port 5190 when left out)\n"
    "  --help                this text\n";

}  // namespace

int main(int argc, char** argv) {
  std::optional<app::ServerAddress> server;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--server") == 0 && i + 1 < argc) {
      server = app::ParseServerAddress(argv[++i]);
      if (server) continue;
      std::fprintf(stderr, "zorvel: not a server address: %s\n", argv[i]);
      return 2;
    }
    std::fprintf(stderr, "zorvel: unknown argument: %s (try --help)\n", argv[i]);
    return 2;
  }

  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  dispatcher.bindToCurrentThread();

  int status = 0;
  {
    QApplication application(argc, argv);
    QApplication::setApplicationName(app::window::kApplicationTitle);
    app::window::TZorvel window(platform::ProgramFilePath("Config.txt"), server);
    window.show();
    status = QApplication::exec();
  }
  // Releases any socket worker still waiting for the main thread.
  dispatcher.shutdown();
  return status;
}
