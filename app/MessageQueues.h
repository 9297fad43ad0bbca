// The queues between the client's message event and the chat room, and the
// three one-second ticks that drain them and refresh the list boxes.
//
// An incoming message is only sorted and queued when it arrives; the
// command tick and the chat tick each take their whole queue as one batch
// and hand it to the room, so every reply and relayed copy leaves at a tick.
// Lines that arrive while a batch runs wait in the emptied queue for the
// next tick.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/ChatRoom.h"

namespace app {

// Which list boxes a list tick rebuilt.
struct ListsRebuilt {
  bool participants = false;
  bool bans = false;
};

class MessageQueues {
 public:
  // Receives the text of an error that ended a batch.
  using ErrorHandler = std::function<void(const std::string&)>;

  MessageQueues(ChatRoom& room, ErrorHandler onError);

  std::vector<std::string> CommandQueue;
  std::vector<std::string> CommandBatch;
  std::vector<std::string> ChatQueue;
  std::vector<std::string> ChatBatch;
  bool CommandBusy = false;
  bool ChatBusy = false;

  // The rows of the two list boxes as of the last list tick: "nick: UIN" per
  // participant slot, and one banned UIN per ban entry. Row i stands for
  // slot (or ban entry) i + 1.
  std::vector<std::string> Participant_List;
  std::vector<std::string> BAN_LOG;

  // The client's message event: sorts the message into a queue.
  void ChatMessageRecv(const std::string& msg, const std::string& uin);

  // The command tick (the name is spelled so since the robot's first days).
  void Concole_TimerTimer();
  void Chat_TimerTimer();
  ListsRebuilt List_TimerTimer();

  // Drops whatever the four lists hold, at exit.
  void Clear();

 private:
  // Hands the whole queue over as the batch and runs `process` on it, unless
  // a batch of its kind is running or there is nothing to do.
  void RunBatch(std::vector<std::string>& queue, std::vector<std::string>& batch, bool& busy,
                const std::function<void()>& process);

  ChatRoom& room_;
  ErrorHandler onError_;
};

}  // namespace app
