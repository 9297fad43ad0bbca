#include "app/ChatRoom.h"

#include <string_view>

#include "app/RobotError.h"
#include "app/RobotTexts.h"

namespace app {

namespace {

constexpr std::string_view kCommandSeparator = ": ";
constexpr std::string_view kChatSeparator = "> ";
constexpr std::string_view kJoin = "/join_";
constexpr std::string_view kNick = "/nick_";

}  // namespace

ChatRoom::ChatRoom(RobotClient& client, LineLog& chatLog, LineLog& consoleLog)
    : client_(client), chatLog_(chatLog), consoleLog_(consoleLog) {}

int ChatRoom::FindParticipant(const std::string& uin) const {
  for (int slot = 1; slot <= ParticipantCount; ++slot) {
    if (uins_[slot - 1] == uin) return slot;
  }
  return 0;
}

void ChatRoom::SendToAllExcept(const std::string& text, const std::string& exceptUIN) {
  // The one left out is whose line it is ("0": the robot's own text).
  const std::uint32_t origin = UINFromText(exceptUIN);
  for (int slot = 1; slot <= ParticipantCount; ++slot) {
    const std::string& uin = uins_[slot - 1];
    if (uin != exceptUIN) client_.RelayMessage(UINFromText(uin), text, origin);
  }
}

void ChatRoom::Intake(const std::string& msg, const std::string& uin,
                      std::vector<std::string>& commandQueue, std::vector<std::string>& chatQueue) {
  // Nothing can ever be sent back to a sender whose UIN is not a number; let
  // into the table, such a slot would make every announcement to the room
  // fail, and it could not even be removed.
  UINFromText(uin);
  if (msg.starts_with('/')) {
    // Anybody may send commands: membership is the command's own business.
    commandQueue.push_back(uin + std::string(kCommandSeparator) + msg);
    return;
  }
  if (const int slot = FindParticipant(uin)) {
    const std::string line = nicks_[slot - 1] + std::string(kChatSeparator) + msg;
    chatQueue.push_back(line);
    chatLog_.Append(line);
    return;
  }
  Reply(uin, texts::NotRegistered());
}

void ChatRoom::ProcessCommandBatch(std::vector<std::string>& batch) {
  // Emptied however the batch ends: after an error its rest is dropped.
  struct EmptyOnExit {
    std::vector<std::string>& batch;
    ~EmptyOnExit() { batch.clear(); }
  } emptyOnExit{batch};
  for (const std::string& line : batch) ProcessCommand(line);
}

void ChatRoom::ProcessCommand(const std::string& line) {
  consoleLog_.Append(line);
  const std::size_t split = line.find(kCommandSeparator);
  const std::string uin = split == std::string::npos ? std::string() : line.substr(0, split);
  const std::string command =
      split == std::string::npos ? line : line.substr(split + kCommandSeparator.size());

  if (command.starts_with(kJoin)) {
    Join(uin, command.substr(kJoin.size()));
  } else if (command == "/exit") {
    Exit(uin);
  } else if (command == "/list") {
    List(uin);
  } else if (command.starts_with(kNick)) {
    ChangeNick(uin, command.substr(kNick.size()));
  } else if (command == "/help") {
    Reply(uin, texts::Help());
  } else {
    Reply(uin, texts::WrongCommand());
  }
}

void ChatRoom::Join(const std::string& uin, const std::string& nick) {
  if (IsBanned(uin)) {
    Reply(uin, texts::Banned());
    return;
  }
  for (int slot = 1; slot <= ParticipantCount; ++slot) {
    // The operator's nick is not in the table, so a participant may take it.
    if (nicks_[slot - 1] == nick || uins_[slot - 1] == uin) {
      Reply(uin, texts::AlreadyRegistered());
      return;
    }
  }
  if (ParticipantCount == kMaxParticipants) {
    Reply(uin, texts::RoomFull());
    return;
  }
  uins_[ParticipantCount] = uin;
  nicks_[ParticipantCount] = nick;
  ++ParticipantCount;
  ParticipantsChanged = true;

  // The whole room hears it, the newcomer included.
  const std::string announcement = nick + texts::Joined();
  SendToAllExcept(announcement, "0");
  consoleLog_.Append(announcement);
  chatLog_.Append(announcement);
  Reply(uin, "Subject: " + RoomSubject);
}

void ChatRoom::Exit(const std::string& uin) {
  const int slot = FindParticipant(uin);
  if (slot == 0) {
    Reply(uin, texts::AlreadyLeft());
    return;
  }
  // The leaver hears it too.
  const std::string announcement = nicks_[slot - 1] + texts::Leaves();
  SendToAllExcept(announcement, "0");
  chatLog_.Append(announcement);
  RemoveParticipant(slot);
}

void ChatRoom::List(const std::string& uin) {
  for (int slot = 1; slot <= ParticipantCount; ++slot) Reply(uin, nicks_[slot - 1]);
}

void ChatRoom::ChangeNick(const std::string& uin, const std::string& nick) {
  const int slot = FindParticipant(uin);
  if (slot == 0) {
    Reply(uin, texts::NotRegistered());
    return;
  }
  // Not checked against the other nicks: two participants may share one.
  const std::string old = nicks_[slot - 1];
  nicks_[slot - 1] = nick;
  ParticipantsChanged = true;
  const std::string announcement = old + texts::ChangedNick() + nick;
  chatLog_.Append(announcement);
  SendToAllExcept(announcement, "0");
}

void ChatRoom::ProcessChatBatch(const std::vector<std::string>& batch) {
  for (const std::string& line : batch) {
    const std::size_t split = line.find(kChatSeparator);
    const std::string nick = split == std::string::npos ? std::string() : line.substr(0, split);
    // The sender does not get its own line back. The operator's lines, and
    // lines of somebody who left or changed nick since, go to everybody.
    int sender = 0;
    for (int slot = 1; slot <= ParticipantCount && sender == 0; ++slot) {
      if (nicks_[slot - 1] == nick) sender = slot;
    }
    SendToAllExcept(line, sender ? uins_[sender - 1] : std::string("0"));
  }
}

void ChatRoom::RemoveParticipant(int slot) {
  if (slot < 1 || slot > ParticipantCount) return;
  uins_[slot - 1] = uins_[ParticipantCount - 1];
  nicks_[slot - 1] = nicks_[ParticipantCount - 1];
  --ParticipantCount;
  ParticipantsChanged = true;
}

bool ChatRoom::AddBan(const std::string& uin) {
  if (BanCount == kMaxBans) return false;
  bans_[BanCount] = uin;
  ++BanCount;
  BansChanged = true;
  return true;
}

void ChatRoom::RemoveBan(int entry) {
  if (entry < 1 || entry > BanCount) return;
  bans_[entry - 1] = bans_[BanCount - 1];
  bans_[BanCount - 1].clear();
  --BanCount;
  BansChanged = true;
}

void ChatRoom::Reply(const std::string& uin, const std::string& text) {
  client_.SendMessage(UINFromText(uin), text);
}

bool ChatRoom::IsBanned(const std::string& uin) const {
  for (int entry = 1; entry <= BanCount; ++entry) {
    if (bans_[entry - 1] == uin) return true;
  }
  return false;
}

}  // namespace app
