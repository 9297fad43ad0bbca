// The robot's engine wired to a recording client and recording logs, with
// its configuration file in a temporary directory; and a fixture that binds
// the dispatcher to the test's thread, since "connect" starts real
// dispatcher timers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RobotRecorder.h"
#include "TempDir.h"
#include "app/ConfigFile.h"
#include "app/ConfigLocation.h"
#include "app/Engine.h"
#include "platform/Dispatcher.h"

namespace app::testing {

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// (UIN text, nick) of a participant, or (UIN text, message) of an incoming
// message.
using UinText = std::pair<std::string, std::string>;

inline constexpr const char* kDefaultConfig = "12345\r\nsecret\r\nBOT\r\nroom\r\n";

struct Robot {
  explicit Robot(const std::filesystem::path& path) : Robot(ConfigLocation(path.string())) {}
  explicit Robot(const ConfigLocation& location)
      : configPath(location.path), engine(client, chatLog, consoleLog, location) {
    engine.SetErrorHandler([this](const std::string& text) { errors.push_back(text); });
  }

  // Writes the configuration file and runs start-up, which must report no
  // error.
  void Start(std::string_view config = kDefaultConfig) {
    WriteBytes(configPath, config);
    fields = engine.FormCreate();
    ASSERT_EQ(errors, std::vector<std::string>{});
  }

  void Say(const std::string& uin, const std::string& msg) { engine.ChatMessageRecv(msg, uin); }
  void CommandTick() { engine.Queues.Concole_TimerTimer(); }
  void ChatTick() { engine.Queues.Chat_TimerTimer(); }
  void ListTick() { engine.List_Timer.Fire(); }

  // Joins everybody in one command tick, rebuilds the list boxes, then
  // forgets what that sent and logged.
  void Populate(const std::vector<UinText>& room) {
    for (const auto& [uin, nick] : room) Say(uin, "/join_" + nick);
    CommandTick();
    ListTick();
    ASSERT_EQ(engine.Room.ParticipantCount, static_cast<int>(room.size()));
    Forget();
  }

  void Forget() {
    client.TakeSent();
    chatLog.Take();
    consoleLog.Take();
    bothLogs.clear();
  }

  // The participant table as "nick: UIN" rows in slot order.
  std::vector<std::string> Table() const {
    std::vector<std::string> rows;
    for (int slot = 1; slot <= engine.Room.ParticipantCount; ++slot)
      rows.push_back(engine.Room.ParticipantNick(slot) + ": " + engine.Room.ParticipantUIN(slot));
    return rows;
  }

  std::vector<std::string> Bans() const {
    std::vector<std::string> bans;
    for (int entry = 1; entry <= engine.Room.BanCount; ++entry)
      bans.push_back(engine.Room.BanList(entry));
    return bans;
  }

  std::filesystem::path configPath;
  RobotRecorder client;
  // Both logs' lines in the order they were written, each after "Chat_LOG: "
  // or "Console_LOG: ".
  std::vector<std::string> bothLogs;
  RecordingLog chatLog{"Chat_LOG: ", &bothLogs};
  RecordingLog consoleLog{"Console_LOG: ", &bothLogs};
  std::vector<std::string> errors;
  Engine engine;
  PropertyFields fields;
};

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
  }
  void TearDown() override { platform::Dispatcher::instance().reset(); }
};

// A started robot of its own for each test.
class RobotFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(robot.Start());
  }

  TempDir dir;
  Robot robot{dir.path() / ConfigFileName};
};

// "nick: UIN" rows, as the table and the participant list box show them.
inline std::vector<std::string> Rows(const std::vector<UinText>& room) {
  std::vector<std::string> rows;
  for (const auto& [uin, nick] : room) rows.push_back(nick + ": " + uin);
  return rows;
}

// Thirty participants, UINs "1001" to "1030", nicks "n1" to "n30".
inline std::vector<UinText> FullRoom() {
  std::vector<UinText> room;
  for (int i = 1; i <= 30; ++i)
    room.emplace_back(std::to_string(1000 + i), "n" + std::to_string(i));
  return room;
}

// One message of `text` to each UIN, in order.
inline std::vector<SentMessage> ToEach(const std::vector<std::uint32_t>& uins,
                                       const std::string& text) {
  std::vector<SentMessage> sent;
  for (const std::uint32_t uin : uins) sent.emplace_back(uin, text);
  return sent;
}

inline std::vector<SentMessage> Cat(std::vector<SentMessage> first,
                                    const std::vector<SentMessage>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace app::testing
