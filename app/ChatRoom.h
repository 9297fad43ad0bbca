// The chat room: who is in it, who is banned, and what the robot answers.
//
// ICQ users talk to the robot with plain messages. A message that begins
// with "/" is a command ("/join_<nick>", "/exit", "/nick_<nick>", "/list",
// "/help"); any other message from a participant is a chat line, relayed
// with the sender's nick to everybody else. Commands and chat lines are not
// handled when they arrive but queued, and handed back here in batches by
// the timers (MessageQueues).
//
// Every comparison of UINs, nicks and commands is exact: case and blanks
// matter, nothing is trimmed. Texts are 8-bit, in Windows-1251.
//
// Main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "app/LineLog.h"
#include "app/RobotClient.h"

namespace app {

class ChatRoom {
 public:
  static constexpr int kMaxParticipants = 30;
  static constexpr int kMaxBans = 30;

  ChatRoom(RobotClient& client, LineLog& chatLog, LineLog& consoleLog);

  // Participant table: slots 1 to ParticipantCount are occupied, in joining
  // order except that a removal moves the last participant into the gap.
  int ParticipantCount = 0;
  const std::string& ParticipantUIN(int slot) const { return uins_.at(slot - 1); }
  const std::string& ParticipantNick(int slot) const { return nicks_.at(slot - 1); }

  // Ban table: entries 1 to BanCount are in force.
  int BanCount = 0;
  const std::string& BanList(int entry) const { return bans_.at(entry - 1); }

  // The nick of the operator's own chat lines ("AdMiN" after start) and the
  // subject every newcomer receives.
  std::string OperatorNick;
  std::string RoomSubject;

  // Set whenever a table changes; the list tick rebuilds the list boxes
  // from them.
  bool ParticipantsChanged = true;
  bool BansChanged = false;

  // Slot (1..ParticipantCount) of the first participant with this UIN text;
  // 0 when there is none.
  int FindParticipant(const std::string& uin) const;

  // Sends `text` to every participant, in slot order, except the one whose
  // UIN is `exceptUIN`; "0" leaves nobody out. Raises RobotError when a
  // slot's UIN is not a number.
  void SendToAllExcept(const std::string& text, const std::string& exceptUIN);

  // Sorts an incoming message: a command line ("UIN: Msg") goes to
  // `commandQueue`; a participant's chat line ("nick> Msg") goes to
  // `chatQueue` and to Chat_LOG; anybody else is told to register. A UIN
  // text that is not a number raises RobotError and queues nothing.
  void Intake(const std::string& msg, const std::string& uin,
              std::vector<std::string>& commandQueue, std::vector<std::string>& chatQueue);

  // Interprets every command line of the batch, first to last, and empties
  // it. An error ends the batch (the rest is dropped) and propagates.
  void ProcessCommandBatch(std::vector<std::string>& batch);

  // Relays every chat line of the batch, first to last. An error ends the
  // batch and propagates.
  void ProcessChatBatch(const std::vector<std::string>& batch);

  // Removes the participant of `slot`: the last participant moves into it.
  void RemoveParticipant(int slot);

  // Appends a UIN to the ban table. False, and nothing changes, when the
  // table already holds kMaxBans entries.
  bool AddBan(const std::string& uin);

  // Lifts ban entry `entry` (1..BanCount): the last entry moves into it.
  void RemoveBan(int entry);

 private:
  void ProcessCommand(const std::string& line);
  void Join(const std::string& uin, const std::string& nick);
  void Exit(const std::string& uin);
  void List(const std::string& uin);
  void ChangeNick(const std::string& uin, const std::string& nick);
  void Reply(const std::string& uin, const std::string& text);
  bool IsBanned(const std::string& uin) const;

  RobotClient& client_;
  LineLog& chatLog_;
  LineLog& consoleLog_;
  std::array<std::string, kMaxParticipants> uins_;
  std::array<std::string, kMaxParticipants> nicks_;
  std::array<std::string, kMaxBans> bans_;
};

}  // namespace app
