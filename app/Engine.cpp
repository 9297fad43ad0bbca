#include "app/Engine.h"

#include <exception>
#include <optional>
#include <utility>

#include "app/ConfigFile.h"
#include "app/RobotError.h"
#include "app/RobotTexts.h"
#include "platform/CodePage.h"

namespace app {

namespace {

constexpr const char* kOperatorNickAtStart = "AdMiN";

}  // namespace

PropertyFields InitialPropertyFields() {
  return {"0", "0", "BOT", texts::DefaultSubject()};
}

Engine::Engine(RobotClient& client, LineLog& chatLog, LineLog& consoleLog, ConfigLocation config)
    : Room(client, chatLog, consoleLog),
      Queues(Room, [this](const std::string& text) { Report(text); }),
      Chat_Timer(kTimerIntervalMs, [this] { Queues.Chat_TimerTimer(); }),
      Concole_Timer(kTimerIntervalMs, [this] { Queues.Concole_TimerTimer(); }),
      List_Timer(kTimerIntervalMs, [this] { ListTick(); }),
      client_(client),
      chatLog_(chatLog),
      consoleLog_(consoleLog),
      config_(std::move(config)) {}

PropertyFields Engine::FormCreate() {
  PropertyFields fields = InitialPropertyFields();
  if (config_.inUserFolder && ConfigFileMissing(config_.path)) {
    // The first start of an installed robot: nothing is wrong yet.
    consoleLog_.Append("no configuration yet: " + platform::FromUtf8(config_.path) +
                       " will be written on save");
  } else {
    try {
      // Each setting is taken as it is read: after a failure, the ones read
      // before it keep their values and the others their initial ones.
      const ConfigLines lines = ReadConfigFile(config_.path);
      const std::optional<std::uint32_t> uin = ParseUIN(lines.uin);
      if (!uin)
        throw RobotError(platform::FromUtf8(config_.path) + " line 1: " + NotAUIN(lines.uin));
      client_.SetUIN(*uin);
      fields.Edit2 = lines.uin;
      client_.SetPassword(lines.password);
      fields.Edit3 = lines.password;
      // The nick line only fills the field: the room's operator starts as
      // "AdMiN" until the operator takes the field's nick.
      fields.Edit4 = lines.nick;
      Room.RoomSubject = lines.subject;
      fields.Edit5 = lines.subject;
    } catch (const std::exception& error) {
      Report(error.what());
    }
  }

  Queues.Clear();
  Queues.CommandBusy = false;
  Queues.ChatBusy = false;
  Room.OperatorNick = kOperatorNickAtStart;
  Room.ParticipantsChanged = true;
  Room.BansChanged = false;
  return fields;
}

void Engine::ChatLogin() {
  chatLog_.Append("connection is successful");
  consoleLog_.Append("connection is successful");
}

void Engine::ChatConnectionFailed(const std::string& reason) {
  if (disconnecting_ && std::exchange(disconnectReported_, true)) return;
  chatLog_.Append("connection is not successful");
  if (reason.empty()) return;
  chatLog_.Append(reason);
  consoleLog_.Append(reason);
}

void Engine::ChatMessageRecv(const std::string& msg, const std::string& uin) {
  // Raised from inside the client: an error must not travel back into it.
  try {
    Queues.ChatMessageRecv(msg, uin);
  } catch (const std::exception& error) {
    Report(error.what());
  }
}

void Engine::N3Click() {
  // The client's own settings count, not the edit fields: those take effect
  // through their "ok" or the configuration file.
  if (client_.UIN() == 0 || client_.Password().empty()) {
    chatLog_.Append(texts::SetUINFirst());
    return;
  }
  SetTimers(true);
  client_.Login(0, false);
  chatLog_.Append("there is a connection");
  chatLog_.Append("please wait...");
  consoleLog_.Append("there is a connectio");
  consoleLog_.Append("please wait...");
}

void Engine::N4Click() {
  disconnecting_ = true;
  disconnectReported_ = false;
  try {
    client_.Disconnect();
  } catch (...) {
    disconnecting_ = false;
    throw;
  }
  disconnecting_ = false;
  SetTimers(false);
}

void Engine::saveconfig1Click() {
  if (config_.inUserFolder) CreateConfigFolder(config_.path);
  WriteConfigFile(config_.path, ConfigLines{std::to_string(client_.UIN()), client_.Password(),
                                            Room.OperatorNick, Room.RoomSubject});
  consoleLog_.Append("Config saved");
}

void Engine::N2Click() {
  // Stopped first, so that no tick runs on released queues.
  SetTimers(false);
  Queues.Clear();
}

void Engine::kick1Click(int selectedRow) {
  const int slot = selectedRow + 1;
  if (selectedRow < 0 || static_cast<std::size_t>(selectedRow) >= Queues.Participant_List.size())
    return;
  // The list box is only rebuilt by the list tick: while the timers are off
  // a row may name a slot that is no longer occupied.
  if (slot > Room.ParticipantCount) return;
  const std::string nick = Room.ParticipantNick(slot);
  // The kicked participant hears it too.
  Room.SendToAllExcept(nick + "distances of a kick", "0");
  chatLog_.Append(nick + " distances of a kick");
  Room.RemoveParticipant(slot);
}

void Engine::ban1Click(int selectedRow) {
  const int slot = selectedRow + 1;
  if (selectedRow < 0 || static_cast<std::size_t>(selectedRow) >= Queues.Participant_List.size())
    return;
  if (slot > Room.ParticipantCount) return;
  if (!Room.AddBan(Room.ParticipantUIN(slot))) {
    consoleLog_.Append("ban list is full");
    return;
  }
  const std::string announcement = Room.ParticipantNick(slot) + " have forbidden to enter";
  Room.SendToAllExcept(announcement, "0");
  chatLog_.Append(announcement);
  Room.RemoveParticipant(slot);
}

void Engine::ban2Click(int selectedRow) {
  const int entry = selectedRow + 1;
  if (selectedRow < 0 || static_cast<std::size_t>(selectedRow) >= Queues.BAN_LOG.size()) return;
  if (entry > Room.BanCount) return;
  // Lifted silently.
  Room.RemoveBan(entry);
}

void Engine::Button1Click(std::string& edit1) {
  const std::string line = Room.OperatorNick + "> " + edit1;
  Queues.ChatQueue.push_back(line);
  chatLog_.Append(line);
  edit1.clear();
}

void Engine::Button5Click(const std::string& edit7, std::string& edit8) {
  // Goes to that UIN alone, in the room or not; neither queued nor relayed.
  const std::uint32_t uin = UINFromText(edit7);
  // The client would drop it without a word; the operator keeps the text
  // to send once connected.
  if (!client_.LoggedIn())
    throw RobotError("not connected: message to " + std::to_string(uin) + " not sent");
  client_.SendMessage(uin, edit8);
  // "to": the Console log also holds what UINs send the robot, as "UIN: text".
  consoleLog_.Append("to " + std::to_string(uin) + ": " + edit8);
  edit8.clear();
}

void Engine::Button2Click(const std::string& edit2, const std::string& edit3) {
  const std::uint32_t uin = UINFromText(edit2);
  client_.SetUIN(uin);
  client_.SetPassword(edit3);
}

void Engine::Button3Click(const std::string& edit4) {
  Room.OperatorNick = edit4;
}

void Engine::Button4Click(const std::string& edit5) {
  Room.RoomSubject = edit5;
  const std::string announcement = "Subject: " + edit5;
  Room.SendToAllExcept(announcement, "0");
  chatLog_.Append(announcement);
}

void Engine::SetTimers(bool enabled) {
  Chat_Timer.SetEnabled(enabled);
  Concole_Timer.SetEnabled(enabled);
  List_Timer.SetEnabled(enabled);
}

void Engine::ListTick() {
  const ListsRebuilt rebuilt = Queues.List_TimerTimer();
  if ((rebuilt.participants || rebuilt.bans) && onLists_) onLists_(rebuilt);
}

void Engine::Report(const std::string& text) {
  if (onError_) onError_(text);
}

}  // namespace app
