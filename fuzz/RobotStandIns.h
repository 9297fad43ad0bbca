// What the robot's engine talks to, for the fuzz targets of the robot: a
// client that takes every message without sending it, and a log that
// touches every line it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/LineLog.h"
#include "app/RobotClient.h"

namespace fuzzing {

inline std::size_t sink = 0;

inline void Touch(const std::string& text) {
  for (char c : text) sink += static_cast<unsigned char>(c);
}

class QuietClient : public app::RobotClient {
 public:
  std::uint32_t UIN() const override { return uin; }
  void SetUIN(std::uint32_t value) override {
    uin = value;
    ++uinsSet;
  }
  std::string Password() const override { return password; }
  void SetPassword(const std::string& value) override { password = value; }
  void Login(std::uint32_t, bool) override {}
  void Disconnect() override {}
  bool LoggedIn() const override { return true; }
  void SendMessage(std::uint32_t to, const std::string& text) override {
    sink += to;
    Touch(text);
    ++sent;
  }

  std::uint32_t uin = 0;
  int uinsSet = 0;
  std::string password;
  std::size_t sent = 0;
};

class TouchingLog : public app::LineLog {
 public:
  void Append(const std::string& line) override { Touch(line); }
};

}  // namespace fuzzing
