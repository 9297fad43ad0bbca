// Stand-ins for the robot's outside world: a client that records what the
// robot asks of it, and a log that keeps its lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/LineLog.h"
#include "app/RobotClient.h"

namespace app::testing {

using SentMessage = std::pair<std::uint32_t, std::string>;

struct LoginCall {
  std::uint32_t status = 0;
  bool birthday = false;
  bool operator==(const LoginCall&) const = default;
};

class RobotRecorder : public RobotClient {
 public:
  std::uint32_t UIN() const override { return uin; }
  void SetUIN(std::uint32_t value) override { uin = value; }
  std::string Password() const override { return password; }
  void SetPassword(const std::string& value) override { password = value; }

  void Login(std::uint32_t status, bool birthday) override { logins.push_back({status, birthday}); }

  // The real client reports the loss of its connection from inside
  // Disconnect; `onDisconnect` lets a test play that part.
  void Disconnect() override {
    ++disconnects;
    if (onDisconnect) onDisconnect();
  }

  bool LoggedIn() const override { return loggedIn; }

  // `onSend` lets a test act while a batch is being processed.
  void SendMessage(std::uint32_t to, const std::string& text) override {
    sent.emplace_back(to, text);
    if (onSend) onSend(to, text);
  }

  // What was sent since the last call.
  std::vector<SentMessage> TakeSent() { return std::exchange(sent, {}); }

  std::uint32_t uin = 0;
  std::string password;
  std::vector<LoginCall> logins;
  int disconnects = 0;
  // As the engine sees the client; a recorder plays a logged-in one.
  bool loggedIn = true;
  std::vector<SentMessage> sent;
  std::function<void()> onDisconnect;
  std::function<void(std::uint32_t, const std::string&)> onSend;
};

class RecordingLog : public LineLog {
 public:
  RecordingLog() = default;
  // Also writes each line, after `label`, into `both`, which two logs
  // share: it keeps the order between them.
  RecordingLog(std::string label, std::vector<std::string>* both)
      : label_(std::move(label)), both_(both) {}

  void Append(const std::string& line) override {
    lines.push_back(line);
    if (both_ != nullptr) both_->push_back(label_ + line);
  }
  std::vector<std::string> Take() { return std::exchange(lines, {}); }

  std::vector<std::string> lines;

 private:
  std::string label_;
  std::vector<std::string>* both_ = nullptr;
};

}  // namespace app::testing
