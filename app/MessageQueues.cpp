/*
 * The room sorts each incoming message into the command or chat queue; each tick hands one whole
 * queue to the room as a batch, and the list tick rebuilds the rows only when the room flagged a
 * change, then clears the flag.
 */
#include "app/MessageQueues.h"

#include <exception>
#include <utility>

namespace app {

MessageQueues::MessageQueues(ChatRoom& room, ErrorHandler onError)
    : room_(room), onError_(std::move(onError)) {}

void MessageQueues::ChatMessageRecv(const std::string& msg, const std::string& uin) {
  room_.Intake(msg, uin, CommandQueue, ChatQueue);
}

void MessageQueues::Concole_TimerTimer() {
  RunBatch(CommandQueue, CommandBatch, CommandBusy,
           [this] { room_.ProcessCommandBatch(CommandBatch); });
}

void MessageQueues::Chat_TimerTimer() {
  RunBatch(ChatQueue, ChatBatch, ChatBusy, [this] { room_.ProcessChatBatch(ChatBatch); });
}

void MessageQueues::RunBatch(std::vector<std::string>& queue, std::vector<std::string>& batch,
                             bool& busy, const std::function<void()>& process) {
  if (busy || queue.empty()) return;
  // Taken in one step: lines that arrive meanwhile wait for the next tick.
  batch = std::move(queue);
  // A moved-from vector is only left valid, not necessarily empty, so it is emptied explicitly
  // before new lines arrive.
  queue.clear();
  busy = true;
  try {
    process();
  } catch (const std::exception& error) {
    // The rest of the batch is dropped; later ticks go on as usual.
    busy = false;
    if (onError_) onError_(error.what());
    return;
  }
  busy = false;
}

ListsRebuilt MessageQueues::List_TimerTimer() {
  ListsRebuilt rebuilt;
  if (room_.ParticipantsChanged) {
    rebuilt.participants = true;
    Participant_List.clear();
    // With ParticipantCount 3, slots 1 to 3 become rows 0 to 2; a count of 0 leaves the list
    // empty.
    for (int slot = 1; slot <= room_.ParticipantCount; ++slot) {
      Participant_List.push_back(room_.ParticipantNick(slot) + ": " + room_.ParticipantUIN(slot));
    }
    room_.ParticipantsChanged = false;
  }
  if (room_.BansChanged) {
    rebuilt.bans = true;
    BAN_LOG.clear();
    for (int entry = 1; entry <= room_.BanCount; ++entry) BAN_LOG.push_back(room_.BanList(entry));
    room_.BansChanged = false;
  }
  return rebuilt;
}

// The busy flags are left as they are.
void MessageQueues::Clear() {
  CommandQueue.clear();
  CommandBatch.clear();
  ChatQueue.clear();
  ChatBatch.clear();
}

}  // namespace app
