// The window's tests run offscreen: no display is needed, and nothing
// appears on one that is there.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/window/Zorvel.h"

namespace {

// The offscreen platform says so each time a window asks it for something
// that only a real screen does.
void DropPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith("This plugin does not support")) return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(DropPlatformNotes);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (::getenv("XDG_RUNTIME_DIR") == nullptr) {
    std::string runtime = (std::filesystem::temp_directory_path() / "zorvel-gui-XXXXXX").string();
    if (::mkdtemp(runtime.data()) != nullptr) ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(app::window::kApplicationTitle);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
