// The network around a robot under test: the local server with accounts for
// the robot and three guests, the guests logged in on the test's thread, and
// the waits that the robot's one-second ticks call for. The in-process room
// test and the terminal runner's process test both stand on it; they differ
// only in how they drive the robot.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/EngineFixture.h"
#include "examples/RoomGuest.h"
#include "platform/Dispatcher.h"
#include "server/LocalServer.h"
#include "support/RunUntilPolling.h"

namespace app::testing {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

// Each step waits for at most one or two ticks; the margin is for sanitizer
// builds on a loaded machine.
inline constexpr std::chrono::milliseconds kRoomDeadline = 10s;

// Runs the dispatcher on the test's thread until `condition` holds. A short
// timer makes it look again now and then, for conditions that other threads
// change (a child process's output, its exit).
inline bool RunUntil(const std::function<bool()>& condition,
                     std::chrono::milliseconds deadline = kRoomDeadline) {
  return testsupport::RunUntilPolling(condition, deadline, std::chrono::milliseconds(20));
}

// Config.txt for the robot: four CR LF lines of Windows-1251 text.
inline std::string ConfigText(std::uint32_t uin, const std::string& password,
                              const std::string& nick, const std::string& subject) {
  return std::to_string(uin) + "\r\n" + password + "\r\n" + nick + "\r\n" + subject + "\r\n";
}

struct GuestAccount {
  std::uint32_t uin;
  const char* password;
  const char* nick;
};

class RoomFixture : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kRobotUIN = 7000;
  static constexpr const char* kRobotPassword = "robot-pw";
  // The room's subject, in Windows-1251 ("комната отдыха").
  static constexpr const char* kSubject = "\xEA\xEE\xEC\xED\xE0\xF2\xE0 \xEE\xF2\xE4\xFB\xF5\xE0";
  static constexpr GuestAccount kAccounts[] = {
      {5001, "anna-pw", "Anna"}, {5002, "boris-pw", "Boris"}, {5003, "clara-pw", "Clara"}};

  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
    server.addAccount(kRobotUIN, kRobotPassword);
    for (const GuestAccount& account : kAccounts) server.addAccount(account.uin, account.password);
    port = server.start();
    ASSERT_NE(port, 0) << server.error();
    for (const GuestAccount& account : kAccounts) {
      guests.push_back(std::make_unique<examples::RoomGuest>(account.uin, account.password,
                                                             "127.0.0.1", port, kRobotUIN));
    }
    WriteBytes(dir.path() / ConfigFileName, ConfigText(kRobotUIN, kRobotPassword, "BOT", kSubject));
  }

  void TearDown() override {
    guests.clear();
    platform::Dispatcher::instance().reset();
  }

  examples::RoomGuest& Guest(std::size_t index) { return *guests.at(index); }
  static std::string Nick(std::size_t index) { return kAccounts[index].nick; }
  static std::string UIN(std::size_t index) { return std::to_string(kAccounts[index].uin); }
  // The participant list box's row of a guest.
  static std::string Row(std::size_t index) { return Nick(index) + ": " + UIN(index); }

  void LogInGuests() {
    for (auto& guest : guests) guest->Login();
    ASSERT_TRUE(RunUntil([&] {
      for (const auto& guest : guests)
        if (!guest->LoggedIn()) return false;
      return true;
    })) << "the guests did not log in";
    // Online for the server too (their client-ready has arrived), and so is
    // the robot: a message to a UIN that is not would be kept offline. The
    // dispatcher runs meanwhile: a robot behind a tunnel needs it to post
    // its last packets.
    ASSERT_TRUE(RunUntil([&] {
      if (!server.isOnline(kRobotUIN)) return false;
      for (const GuestAccount& account : kAccounts)
        if (!server.isOnline(account.uin)) return false;
      return true;
    })) << "the robot or a guest is not online for the server";
  }

  // Waits until each of `who` has received `text` at least once.
  bool AllGot(const std::vector<std::size_t>& who, const std::string& text) {
    return RunUntil([&] {
      for (const std::size_t index : who)
        if (Guest(index).Count(text) == 0) return false;
      return true;
    });
  }

  // Waits until each of `who` has received at least `count` texts.
  bool AllHaveReceived(const std::vector<std::size_t>& who, std::size_t count) {
    return RunUntil([&] {
      for (const std::size_t index : who)
        if (Guest(index).Received().size() < count) return false;
      return true;
    });
  }

  // Everything the guest has received since the last call.
  Texts Take(std::size_t index) {
    Texts received = Guest(index).Received();
    Guest(index).ClearReceived();
    return received;
  }

  // The robot sends every guest a direct message, which needs no tick, and
  // the test waits for it: whatever the robot sent a guest before has then
  // arrived too, since its messages to one UIN keep their order. Returns
  // the fence's text.
  std::string Fence(
      const std::function<void(const std::string& uin, const std::string& text)>& sendDirect) {
    const std::string text = "fence " + std::to_string(++fences_);
    for (std::size_t index = 0; index < guests.size(); ++index) sendDirect(UIN(index), text);
    EXPECT_TRUE(AllGot({0, 1, 2}, text)) << "the fence did not reach every guest";
    return text;
  }

  TempDir dir;
  server::LocalServer server;
  std::uint16_t port = 0;
  std::vector<std::unique_ptr<examples::RoomGuest>> guests;

 private:
  int fences_ = 0;
};

}  // namespace app::testing
