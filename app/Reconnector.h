// Logs in again after the connection failed or was lost, for a robot that
// runs unattended. The first attempt follows 5 s after the loss; each
// failed attempt doubles the wait, up to 5 minutes; a successful login
// brings it back to 5 s. Every loss and every attempt writes a line to the
// Console log. The room's participants and bans are untouched: an attempt
// is the operator's "connect", made by the clock.
//
// It only acts while the operator wants the robot online: from a connect
// that started a login until a disconnect or exit. A server that refuses
// the account itself (a bad password, say) ends that too: trying again
// cannot help, so it says so once and waits for the operator's connect.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/LineLog.h"
#include "platform/Dispatcher.h"

namespace app {

class Reconnector {
 public:
  struct Backoff {
    std::uint32_t firstMs = 5'000;
    std::uint32_t maxMs = 300'000;
  };

  // What times the waits: the dispatcher's timers, unless a test brings a
  // clock of its own. `start` arms a timer that calls `due` every `ms`
  // until it is stopped (an attempt stops it at once); `stop` drops one,
  // unknown ids included.
  struct Timers {
    std::function<platform::Dispatcher::TimerId(std::uint32_t ms, std::function<void()> due)> start;
    std::function<void(platform::Dispatcher::TimerId)> stop;
  };
  static Timers DispatcherTimers();

  // `connect` makes one attempt (the engine's N3Click).
  Reconnector(std::function<void()> connect, LineLog& consoleLog, Backoff backoff,
              Timers timers = DispatcherTimers());
  ~Reconnector();
  Reconnector(const Reconnector&) = delete;
  Reconnector& operator=(const Reconnector&) = delete;

  // The operator connected (true) or disconnected or exited (false). Either
  // way a pending attempt is dropped and the wait starts over.
  void SetWanted(bool wanted);
  void LoggedIn();
  void ConnectionLost();
  // The server refused the UIN or password; `reason` is the line that says
  // so ("login refused: bad password").
  void Refused(const std::string& reason);

  bool AttemptPending() const { return timer_ != platform::Dispatcher::kNoTimer; }

 private:
  void Attempt();
  void Cancel();

  std::function<void()> connect_;
  LineLog& consoleLog_;
  Backoff backoff_;
  Timers timers_;
  bool wanted_ = false;
  std::uint32_t nextWaitMs_;
  unsigned attempts_ = 0;
  platform::Dispatcher::TimerId timer_ = platform::Dispatcher::kNoTimer;
};

}  // namespace app
