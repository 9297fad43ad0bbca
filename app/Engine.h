// The robot without its window: the chat room, the queues, the three
// timers, the configuration file and every operator action, each under the
// name of the control that runs it in the window. The window and the
// terminal runner both sit on one Engine and only pass their edit texts and
// selected rows in.
//
// Operator actions raise RobotError for the operator to see (a UIN field
// that is not a number, a configuration file that cannot be written); the
// action then has changed nothing. Errors met where no operator action is
// running (reading the configuration at start, inside a batch at a tick)
// go to the error handler instead.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "app/ChatRoom.h"
#include "app/ConfigLocation.h"
#include "app/LineLog.h"
#include "app/MessageQueues.h"
#include "app/RobotClient.h"
#include "app/RobotTimer.h"

namespace app {

// The texts of the Property tab's edit fields, as start-up leaves them.
struct PropertyFields {
  std::string Edit2;  // UIN
  std::string Edit3;  // password
  std::string Edit4;  // operator's nick
  std::string Edit5;  // subject
};

// The fields' texts before the configuration file is read: "0", "0",
// "BOT" and the default subject (in Windows-1251).
PropertyFields InitialPropertyFields();

class Engine {
 public:
  using ErrorHandler = std::function<void(const std::string&)>;
  // Called after a list tick that rebuilt a list box's rows (Queues'
  // Participant_List or BAN_LOG), for a window to show them.
  using ListsHandler = std::function<void(ListsRebuilt)>;

  static constexpr std::uint32_t kTimerIntervalMs = 1000;

  // `config` is where "Config.txt" is read and written.
  Engine(RobotClient& client, LineLog& chatLog, LineLog& consoleLog, ConfigLocation config);

  void SetErrorHandler(ErrorHandler handler) { onError_ = std::move(handler); }
  void SetListsHandler(ListsHandler handler) { onLists_ = std::move(handler); }

  // Start-up: reads the configuration file into the client and the room,
  // then resets the queues, flags and the operator's nick. A missing or bad
  // file is reported to the error handler and start-up goes on; the default
  // file in the user's folder, not written yet, is only noted in the
  // Console log. Returns the edit fields' texts.
  PropertyFields FormCreate();

  ChatRoom Room;
  MessageQueues Queues;
  RobotTimer Chat_Timer;
  RobotTimer Concole_Timer;
  RobotTimer List_Timer;

  // The client's events.
  void ChatLogin();
  // `reason` is a line saying why ("login refused: bad password"), empty
  // when there is nothing to say (the operator's own disconnect).
  void ChatConnectionFailed(const std::string& reason = {});
  void ChatMessageRecv(const std::string& msg, const std::string& uin);

  // Menu "menu": connect, disconnect, save config, exit.
  void N3Click();
  void N4Click();
  void saveconfig1Click();
  // Stops the timers and drops the queues; the caller then releases the
  // client and closes.
  void N2Click();

  // Menu "administration". `selectedRow` is the list box's selected row
  // counted from 0, or -1 when none is selected.
  void kick1Click(int selectedRow);
  void ban1Click(int selectedRow);
  void ban2Click(int selectedRow);

  // Chat tab "Send": queues the operator's line and empties `edit1`.
  void Button1Click(std::string& edit1);
  // Console tab "Send": a direct message to the UIN in `edit7`, logged as
  // "to UIN: text"; empties `edit8` once sent. Raises RobotError, sending
  // nothing, while the client is not logged in.
  void Button5Click(const std::string& edit7, std::string& edit8);
  // Property tab "ok" buttons: UIN and password, nick, subject.
  void Button2Click(const std::string& edit2, const std::string& edit3);
  void Button3Click(const std::string& edit4);
  void Button4Click(const std::string& edit5);

 private:
  void SetTimers(bool enabled);
  void ListTick();
  void Report(const std::string& text);

  // Inside N4Click: the client reports one loss once or twice, and the
  // operator hears of it once.
  bool disconnecting_ = false;
  bool disconnectReported_ = false;

  RobotClient& client_;
  LineLog& chatLog_;
  LineLog& consoleLog_;
  ConfigLocation config_;
  ErrorHandler onError_;
  ListsHandler onLists_;
};

}  // namespace app
