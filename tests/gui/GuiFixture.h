// A robot window on a configuration file of the test's own, and what the
// window tests do with it: click its controls, read its logs and lists,
// find its message boxes, and wait for the robot's one-second ticks.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ServerAddress.h"
#include "app/TempDir.h"
#include "app/window/ErrorBox.h"
#include "app/window/Zorvel.h"
#include "platform/Dispatcher.h"
#include "support/IconvOracle.h"

namespace app::window::testing {

using namespace std::chrono_literals;

// Generous: a tick is a second, and sanitizer builds are slow.
inline constexpr std::chrono::milliseconds kWait = 15s;

// Windows-1251 bytes of a UTF-8 text, converted by glibc.
inline std::string Ru(std::string_view utf8) {
  return Iconv("CP1251", "UTF-8", utf8).value_or("");
}

inline QStringList Lines(const QPlainTextEdit& memo) {
  const QString text = memo.toPlainText();
  return text.isEmpty() ? QStringList() : text.split('\n');
}

inline QStringList Rows(const QListWidget& list) {
  QStringList rows;
  for (int i = 0; i < list.count(); ++i) rows << list.item(i)->text();
  return rows;
}

// The error boxes that are open now.
inline QList<QMessageBox*> ErrorBoxes() {
  QList<QMessageBox*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box != nullptr && box->objectName() == kErrorBoxName && box->isVisible()) boxes << box;
  }
  return boxes;
}

inline void Click(QPushButton* button) {
  QTest::mouseClick(button, Qt::LeftButton);
}

// Clicks a list box's row, as the operator selects whom to kick or ban.
inline void ClickRow(QListWidget* list, int row) {
  QListWidgetItem* item = list->item(row);
  ASSERT_NE(item, nullptr) << "no row " << row;
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
  ASSERT_EQ(list->currentRow(), row);
}

inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds deadline = kWait) {
  return QTest::qWaitFor(condition, static_cast<int>(deadline.count()));
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
  }

  void TearDown() override {
    for (QMessageBox* box : ErrorBoxes()) box->close();
    window.reset();
    QApplication::processEvents();
    platform::Dispatcher::instance().reset();
  }

  std::filesystem::path ConfigPath() const { return dir.path() / "Config.txt"; }

  void WriteConfig(std::string_view bytes) {
    std::FILE* file = std::fopen(ConfigPath().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }

  // Opens the window as the program does at start.
  TZorvel& Open(const std::optional<ServerAddress>& server = std::nullopt) {
    window = std::make_unique<TZorvel>(ConfigPath().string(), server);
    window->show();
    return *window;
  }

  void CloseWindow() {
    window.reset();
    QApplication::processEvents();
  }

  app::testing::TempDir dir;
  std::unique_ptr<TZorvel> window;
};

}  // namespace app::window::testing
