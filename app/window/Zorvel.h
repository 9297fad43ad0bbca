// The robot's main window: three tabs (the room, the console, the robot's
// settings) and the menus "menu", "administration" and "info". Every
// control carries its name as its object name, and every handler is named
// after the control that runs it; the engine does the work, the window only
// hands it the edit texts and the selected rows and shows what it logs.
//
// An error raised inside a handler is shown in a message box and the
// program goes on.
//
// Main thread only.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/MessageQueues.h"
#include "app/Robot.h"
#include "app/RobotNetwork.h"
#include "app/ServerAddress.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace app::window {

// The application's title, shown in the task bar and on message boxes.
inline constexpr const char* kApplicationTitle = "ICQ Zorvel";

class DispatcherDriver;
class MemoLog;
class TAboutBox;

class TZorvel : public QMainWindow {
 public:
  // The client area's size and the window's place on the screen.
  static constexpr int kClientWidth = 684;
  static constexpr int kClientHeight = 415;
  static constexpr int kLeft = 146;
  static constexpr int kTop = 154;

  // Reads "Config.txt" at `config` (FormCreate) and creates the About
  // box, hidden. `server` replaces the client's login server.
  explicit TZorvel(ConfigLocation config, const RobotNetwork& network = {});
  ~TZorvel() override;

  Robot& robot() { return *robot_; }
  TAboutBox* AboutBox = nullptr;

  QTabWidget* PageControl1 = nullptr;
  // Chat
  QWidget* TabSheet1 = nullptr;
  QPlainTextEdit* Chat_LOG = nullptr;
  QListWidget* Participant_List = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QPushButton* Button1 = nullptr;
  QLabel* Image1 = nullptr;
  // Console
  QWidget* TabSheet2 = nullptr;
  QPlainTextEdit* Console_LOG = nullptr;
  QListWidget* BAN_LOG = nullptr;
  QLabel* Label7 = nullptr;
  QLineEdit* Edit7 = nullptr;
  QLabel* Label8 = nullptr;
  QLineEdit* Edit8 = nullptr;
  QPushButton* Button5 = nullptr;
  // Property
  QWidget* TabSheet3 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLabel* Label3 = nullptr;
  QLineEdit* Edit3 = nullptr;
  QPushButton* Button2 = nullptr;
  QLabel* Label4 = nullptr;
  QLineEdit* Edit4 = nullptr;
  QPushButton* Button3 = nullptr;
  QLabel* Label5 = nullptr;
  QLineEdit* Edit5 = nullptr;
  QPushButton* Button4 = nullptr;
  // Menus
  QMenu* N1 = nullptr;
  QAction* N3 = nullptr;
  QAction* N4 = nullptr;
  QAction* saveconfig1 = nullptr;
  QAction* N2 = nullptr;
  QMenu* N7 = nullptr;
  QAction* kick1 = nullptr;
  QAction* ban1 = nullptr;
  QAction* ban2 = nullptr;
  QMenu* N5 = nullptr;
  QAction* N6 = nullptr;

  // Menu items.
  void N3Click();
  void N4Click();
  void saveconfig1Click();
  void N2Click();
  void kick1Click();
  void ban1Click();
  void ban2Click();
  void N6Click();
  // Buttons.
  void Button1Click();
  void Button5Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildChatTab();
  void BuildConsoleTab();
  void BuildPropertyTab();
  void BuildMenu();
  void ConnectControls();
  void Guarded(const std::function<void()>& action);
  void ShowLists(ListsRebuilt rebuilt);

  // Declared first, destroyed last: the robot's client still reaches the
  // dispatcher while it goes.
  std::unique_ptr<DispatcherDriver> driver_;
  std::unique_ptr<MemoLog> chatLog_;
  std::unique_ptr<MemoLog> consoleLog_;
  std::unique_ptr<Robot> robot_;
};

}  // namespace app::window
