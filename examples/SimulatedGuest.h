// One simulated participant of the robot's room, alive on its own: it logs
// in, waits until the robot is online, joins, and then chats now and then
// as its GuestScript says. It comes back by itself: a failed login or a lost
// connection is tried again after a pause, and so is the join when the
// robot says it does not know the guest (after a kick, say), so that the
// operator always has a live room. A join is sent once and waits for its
// answer however long the robot takes. Only the ban reply keeps it quiet.
//
// Main thread only: the client, the dispatcher's timers and every event
// live there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "examples/GuestScript.h"
#include "examples/RoomGuest.h"
#include "platform/Dispatcher.h"

namespace examples {

struct GuestSettings {
  std::string serverHost;
  std::uint16_t serverPort = 0;
  std::uint32_t robotUIN = 0;
  std::uint32_t intervalMs = 8000;
  // The pause before a login, a join or a rejoin is tried again.
  std::uint32_t retryMs = 10000;
};

class SimulatedGuest {
 public:
  // `nick` in Windows-1251. `report` gets one UTF-8 line per notable event.
  SimulatedGuest(std::uint32_t uin, std::string password, std::string nick,
                 const GuestSettings& settings, std::uint32_t seed,
                 std::function<void(const std::string& line)> report);
  ~SimulatedGuest();
  SimulatedGuest(const SimulatedGuest&) = delete;
  SimulatedGuest& operator=(const SimulatedGuest&) = delete;

  void Start();
  // Stops every timer and ends the connection; the guest stays silent.
  void Stop();

 private:
  enum class State {
    LoggingIn,
    WaitingToLogIn,  // after a failure, until the retry
    WaitingForRobot,
    Joining,    // the join is sent; waiting for the robot's answer
    InRoom,     // chatting
    Rejoining,  // the robot does not know us: a pause, then the join
    Banned,
    Stopped,
  };

  void LogIn();
  void LoggedIn();
  void ConnectionLost(const std::string& why);
  void RobotOnline();
  void RobotOffline();
  void Text(const std::string& text);
  void SendJoin();
  void Chatter();
  void Send(const std::string& text);

  // At most one timed step is pending at any moment; scheduling another
  // replaces it.
  void After(std::chrono::milliseconds delay, void (SimulatedGuest::*step)());
  void CancelStep();
  std::chrono::milliseconds RetryPause() const;
  std::string RetryText() const;
  void Report(const std::string& what) const;

  GuestSettings settings_;
  GuestScript script_;
  RoomGuest guest_;
  std::function<void(const std::string&)> report_;
  std::string nickUtf8_;
  State state_ = State::Stopped;
  bool robotOnline_ = false;
  platform::Dispatcher::TimerId step_ = platform::Dispatcher::kNoTimer;
};

}  // namespace examples
