// The room of the soak, all in the test's process on loopback: the local
// server with the rate classes original/N, the robot (an app::Robot, as the
// terminal runner runs it) and 30 SoakGuests, driven through the soak's
// phases by the test. While the guests chat, a sample of the process's
// memory and of the robot's queues is taken once a second.
//
// Its steps report with gtest assertions; call them under
// ASSERT_NO_FATAL_FAILURE.
//
// Main thread only: it runs the dispatcher on the test's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MemoryProbe.h"
#include "SoakGuest.h"
#include "SoakSettings.h"
#include "app/LineLog.h"
#include "app/Robot.h"
#include "app/TempDir.h"
#include "platform/Dispatcher.h"
#include "server/LocalServer.h"

namespace app::testing::soak {

using Clock = std::chrono::steady_clock;

// Keeps no chat, however long the run: counts the lines, the command lines
// and the chat lines, and keeps each distinct line of the robot's own
// (neither one that starts with a UIN nor one about a participant, which
// starts with a nick) with how often it came.
class CountingLog : public LineLog {
 public:
  void Append(const std::string& line) override;
  int Count(const std::string& line) const;

  std::size_t lines = 0;
  std::size_t commandLines = 0;  // "UIN: command", as the command tick logs them
  std::size_t chatLines = 0;     // "nick> text", as the intake logs them
  std::map<std::string, int> own;
};

struct Sample {
  double seconds = 0;  // since the chat began
  MemorySample memory;
  std::size_t chatQueue = 0;
  std::size_t commandQueue = 0;
  std::size_t outboxWaiting = 0;
  std::size_t texts = 0;     // tallied by the guests since the chat began
  std::size_t messages = 0;  // that brought them, and the join phase's
  bool online = false;
};

class SoakRoom {
 public:
  static constexpr int kGuests = 30;
  static constexpr std::uint32_t kRobotUIN = 7000;

  explicit SoakRoom(const SoakSettings& settings);
  ~SoakRoom();
  SoakRoom(const SoakRoom&) = delete;
  SoakRoom& operator=(const SoakRoom&) = delete;

  // The server, the robot connected, every guest logged in.
  void Open();
  // Everybody joins at once; once the operator's fence has reached every
  // guest, each must have had the subject and its own announcement once.
  void JoinEverybody();
  // The guests chat for the settings' time, sampled once a second; it ends
  // early should the robot lose its connection.
  void Chat();
  // Waits until everything asked for has arrived, and nothing more is on
  // its way (see SendFence); false at the deadline.
  bool Drain();
  // The last sample, taken when the run is over.
  void Finish();

  const std::vector<std::unique_ptr<SoakGuest>>& guests() const { return guests_; }
  const std::vector<Sample>& samples() const { return samples_; }
  std::size_t chatEndSample() const { return chatEndSample_; }
  const MemorySample& atStart() const { return atStart_; }
  const CountingLog& chatLog() const { return chatLog_; }
  const CountingLog& consoleLog() const { return consoleLog_; }
  const std::vector<std::string>& errors() const { return errors_; }
  server::RateCounters RobotCounters() const { return server_->rateCounters(kRobotUIN); }
  server::RateCounters GuestCounters() const;
  // The robot's, as they stood once everybody had joined.
  const server::RateCounters& JoinCounters() const { return joinCounters_; }
  // Seconds spent logging in and joining, chatting, and draining.
  double JoinSeconds() const { return Seconds(opened_, chatStart_); }
  double ChatSeconds() const { return Seconds(chatStart_, chatEnd_); }
  double DrainSeconds() const { return Seconds(chatEnd_, drained_); }

 private:
  static double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  }
  // The operator's direct message to every guest leaves after everything
  // the robot had for that guest: once all have it, nothing is on its way.
  std::string SendFence();
  bool Fenced(const std::string& fence) const;
  // Every line and command the guests sent has been taken in and handed on
  // by the robot's ticks: what it sends from now on follows all of it.
  bool HandedOn() const;
  // Every line, announcement and reply that was asked for has arrived.
  bool Delivered() const;
  bool OthersHaveAll(int speaker) const;
  void TakeSample();

  SoakSettings settings_;
  MemorySample atStart_;
  TempDir dir_;
  CountingLog chatLog_;
  CountingLog consoleLog_;
  std::vector<std::string> errors_;
  std::unique_ptr<server::LocalServer> server_;
  std::unique_ptr<app::Robot> robot_;
  std::vector<std::unique_ptr<SoakGuest>> guests_;
  std::vector<Sample> samples_;
  std::size_t chatEndSample_ = 0;
  platform::Dispatcher::TimerId sampler_ = platform::Dispatcher::kNoTimer;
  Clock::time_point opened_{};
  Clock::time_point chatStart_{};
  Clock::time_point chatEnd_{};
  Clock::time_point drained_{};
  server::RateCounters joinCounters_;
  int fences_ = 0;
};

}  // namespace app::testing::soak
