/*
 * Drives one simulated room participant. GuestScript chooses what to say and when, RoomGuest
 * carries it over a library client, and a state machine ties both to the client's events. Logging
 * in, waiting for the robot, joining, chatting and retrying happen in turn. Each step is scheduled
 * on the single timer held in step_, so at most one step is pending. Every step is reported
 * through the report callback, prefixed with the nick in UTF-8.
 */
#include "examples/SimulatedGuest.h"

#include <utility>

#include "platform/CodePage.h"

namespace examples {

SimulatedGuest::SimulatedGuest(std::uint32_t uin, std::string password, std::string nick,
                               const GuestSettings& settings, std::uint32_t seed,
                               std::function<void(const std::string& line)> report)
    : settings_(settings),
      script_(std::move(nick), settings.intervalMs, seed),
      guest_(uin, std::move(password), settings.serverHost, settings.serverPort, settings.robotUIN),
      report_(std::move(report)),
      nickUtf8_(platform::ToUtf8(script_.nick())) {
  icq::TICQClient& client = guest_.client();
  // Watching the robot's presence tells when a join can reach it.
  const std::string robot = std::to_string(settings.robotUIN);
  client.ContactList = {robot};
  client.OnLogin = [this](icq::TICQClient*) { LoggedIn(); };
  client.OnConnectionFailed = [this](icq::TICQClient*) { ConnectionLost("no connection"); };
  client.OnError = [this](icq::TICQClient*, icq::TErrorType, const std::string& message) {
    // An error of a live connection is followed by its end, if it ends.
    if (!guest_.LoggedIn()) ConnectionLost(platform::ToUtf8(message));
  };
  client.OnStatusChange = [this, robot](icq::TICQClient*, const std::string& who, std::uint32_t) {
    if (who == robot) RobotOnline();
  };
  client.OnUserOffline = [this, robot](icq::TICQClient*, const std::string& who) {
    if (who == robot) RobotOffline();
  };
  guest_.OnText = [this](const std::string& text) { Text(text); };
}

SimulatedGuest::~SimulatedGuest() {
  // Cancels first, so a pending timer, whose callback holds this, cannot run on a destroyed guest.
  CancelStep();
  // The client's last events must not reach a guest going away.
  icq::TICQClient& client = guest_.client();
  client.OnLogin = nullptr;
  client.OnConnectionFailed = nullptr;
  client.OnError = nullptr;
  client.OnStatusChange = nullptr;
  client.OnUserOffline = nullptr;
  guest_.OnText = nullptr;
}

void SimulatedGuest::Start() {
  LogIn();
}

void SimulatedGuest::Stop() {
  // Set before the disconnect, so events the disconnect raises are ignored by ConnectionLost and
  // Text.
  state_ = State::Stopped;
  CancelStep();
  guest_.Disconnect();
}

void SimulatedGuest::LogIn() {
  state_ = State::LoggingIn;
  // The robot's presence is forgotten until the new session reports it again.
  robotOnline_ = false;
  guest_.Login();
}

void SimulatedGuest::LoggedIn() {
  // A login event in any other state, for example after Stop, is ignored.
  if (state_ != State::LoggingIn) return;
  Report("logged in");
  state_ = State::WaitingForRobot;
  // If the robot was already seen online the join goes out at once; otherwise RobotOnline sends it
  // later.
  if (robotOnline_) SendJoin();
}

void SimulatedGuest::ConnectionLost(const std::string& why) {
  // One failure raises several events; the first one schedules the retry.
  if (state_ == State::Stopped || state_ == State::WaitingToLogIn) return;
  // From LoggingIn the message quotes the reason; from any later state it only says the connection
  // was lost.
  Report((state_ == State::LoggingIn ? "could not log in (" + why + ")" : "lost the connection") +
         ": tries again in " + RetryText());
  state_ = State::WaitingToLogIn;
  robotOnline_ = false;
  After(RetryPause(), &SimulatedGuest::LogIn);
}

void SimulatedGuest::RobotOnline() {
  robotOnline_ = true;
  if (state_ == State::WaitingForRobot) SendJoin();
}

void SimulatedGuest::RobotOffline() {
  robotOnline_ = false;
  // Only Joining, InRoom and Rejoining fall back and drop their pending step; the next RobotOnline
  // then sends a fresh join.
  if (state_ != State::Joining && state_ != State::InRoom && state_ != State::Rejoining) return;
  Report("waits for the robot to come back");
  state_ = State::WaitingForRobot;
  CancelStep();
}

void SimulatedGuest::Text(const std::string& text) {
  if (state_ == State::Stopped) return;
  Report("got: " + platform::ToUtf8(text));
  switch (script_.ReactTo(text)) {
    case GuestScript::Reaction::InRoom:
      // A join confirmation counts only in Joining; a repeated or stray one leaves the state
      // alone.
      if (state_ != State::Joining) return;
      Report("joined");
      state_ = State::InRoom;
      After(script_.NextDelay(), &SimulatedGuest::Chatter);
      return;
    case GuestScript::Reaction::Rejoin:
      // In Rejoining a further refusal is ignored, so only one rejoin timer waits.
      if (state_ != State::InRoom && state_ != State::Joining) return;
      Report("is not in the room: joins again in " + RetryText());
      state_ = State::Rejoining;
      After(RetryPause(), &SimulatedGuest::SendJoin);
      return;
    case GuestScript::Reaction::Silence:
      // Once Banned, only a lost connection, which logs in again, or Stop moves the guest on;
      // presence changes and other texts leave it.
      if (state_ == State::Banned) return;
      Report("is banned: stays quiet");
      state_ = State::Banned;
      CancelStep();
      return;
    case GuestScript::Reaction::None:
      return;
  }
}

void SimulatedGuest::SendJoin() {
  state_ = State::Joining;
  // Sent once: under the server's rate limits the answer may take a while,
  // and a second join would only be told the nick is taken. A robot that
  // goes offline and comes back is joined again (RobotOnline).
  Send(script_.JoinCommand());
}

void SimulatedGuest::Chatter() {
  Send(script_.NextText());
  // Each chat step schedules the next, so chatter goes on until a state change cancels the step.
  After(script_.NextDelay(), &SimulatedGuest::Chatter);
}

void SimulatedGuest::Send(const std::string& text) {
  Report("says: " + platform::ToUtf8(text));
  guest_.Say(text);
}

void SimulatedGuest::After(std::chrono::milliseconds delay, void (SimulatedGuest::*step)()) {
  CancelStep();
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  // Dispatcher timers repeat; this one is stopped as it fires.
  step_ = dispatcher.startTimer(static_cast<std::uint32_t>(delay.count()), [this, step] {
    // Cancelling before the step runs lets a step that calls After install its new timer without
    // it being stopped afterwards.
    CancelStep();
    (this->*step)();
  });
}

void SimulatedGuest::CancelStep() {
  platform::Dispatcher::instance().stopTimer(step_);
  // step_ then holds kNoTimer, so a later cancel never passes stopTimer an old timer id.
  step_ = platform::Dispatcher::kNoTimer;
}

std::chrono::milliseconds SimulatedGuest::RetryPause() const {
  return std::chrono::milliseconds(settings_.retryMs);
}

std::string SimulatedGuest::RetryText() const {
  // Whole seconds print in s and anything else in ms: 3000 gives "3 s", 2500 gives "2500 ms".
  if (settings_.retryMs % 1000 == 0) return std::to_string(settings_.retryMs / 1000) + " s";
  return std::to_string(settings_.retryMs) + " ms";
}

void SimulatedGuest::Report(const std::string& what) const {
  // Reports are dropped when no callback was given.
  if (report_) report_(nickUtf8_ + " " + what);
}

}  // namespace examples
