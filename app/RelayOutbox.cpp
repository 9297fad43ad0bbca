/*
 * Keeps the robot's outgoing texts while the link would hold messages back, then hands them to the
 * link as one joined message per recipient, recipients taking turns. Send passes a text straight
 * through when nothing waits and the link is offline or has no delay. Otherwise it queues the text
 * in that UIN's WaitingTexts, and a UIN enters turn_ only when its queue is created. Flush runs
 * after a login, after a released hold or from the timer that Arm starts, and sends while the link
 * is online with no delay. SetWaiting reports only changes, and NoteDropped holds back notices
 * that come too close together.
 */
#include "app/RelayOutbox.h"

#include <algorithm>
#include <string>

#include "platform/Tick.h"

namespace app {

RelayOutbox::~RelayOutbox() {
  Disarm();
}

void RelayOutbox::Send(std::uint32_t uin, const std::string& text, std::uint32_t origin) {
  const bool online = link_.online();
  // Passing straight through only when nothing waits keeps a new text from overtaking older ones
  // for the same recipient.
  if (waiting_.empty() && (!online || link_.delay() == 0)) {
    link_.send(uin, text);
    return;
  }
  auto queue = waiting_.find(uin);
  if (queue == waiting_.end()) {
    // The bound counts recipients, not texts: a text for a 257th UIN is dropped and counted as
    // one.
    if (waiting_.size() >= kMaxRecipients) {
      NoteDropped(uin, 1);
      return;
    }
    queue = waiting_.emplace(uin, WaitingTexts()).first;
    turn_.push_back(uin);
  }
  // Push returns how many texts it dropped; zero skips the notice.
  if (const std::size_t dropped = queue->second.Push(origin, text)) NoteDropped(uin, dropped);
  SetWaiting(true);
  // Offline, the next login flushes.
  if (online) Arm(link_.delay());
}

void RelayOutbox::Flush() {
  // Arm does nothing while timer_ is set, so the timer is cleared first; otherwise the Arm in the
  // loop would keep the old timer and never set a new one.
  Disarm();
  while (!waiting_.empty() && link_.online()) {
    const std::uint32_t delay = link_.delay();
    if (delay > 0) {
      Arm(delay);
      break;
    }
    const auto [uin, text] = TakeNext();
    link_.send(uin, text);
  }
  // Offline, texts wait for the next login, which flushes again.
  SetWaiting(!waiting_.empty());
}

std::pair<std::uint32_t, std::string> RelayOutbox::TakeNext() {
  const std::uint32_t uin = turn_.front();
  turn_.pop_front();
  WaitingTexts& queue = waiting_.at(uin);
  // Without joining, every text is a message of its own.
  const std::size_t room = room_ ? room_(uin) : kMaxMessageBytes;
  std::string text = queue.TakeMessage(joining_ ? room : 0, kLineBreak);
  if (queue.empty()) {
    waiting_.erase(uin);
  } else {
    // A recipient with texts left goes to the back of the turn: with turn A, B, after A's message
    // the turn is B, A.
    turn_.push_back(uin);
  }
  return {uin, std::move(text)};
}

std::size_t RelayOutbox::WaitingCount() const {
  std::size_t count = 0;
  for (const auto& [uin, queue] : waiting_) count += queue.size();
  return count;
}

std::size_t RelayOutbox::WaitingCost() const {
  std::size_t cost = 0;
  for (const auto& [uin, queue] : waiting_) cost += queue.cost();
  return cost;
}

void RelayOutbox::NoteDropped(std::uint32_t uin, std::size_t count) {
  droppedUnnoticed_ += count;
  const std::uint32_t now = platform::GetTickCount();
  // One line now and then, not one for every line of a flood; what was
  // dropped in between is counted in the next.
  if (noticed_ && platform::TicksSince(now, lastNotice_) < kDropNoticeMs) return;
  // Three drops held back and then a fourth past the window give "dropped 4 lines", naming only
  // the last UIN.
  const std::string line =
      droppedUnnoticed_ == 1
          ? "dropped a line for " + std::to_string(uin) + ": its queue is full"
          : "dropped " + std::to_string(droppedUnnoticed_) + " lines, the last for " +
                std::to_string(uin) + ": queues are full";
  noticed_ = true;
  lastNotice_ = now;
  droppedUnnoticed_ = 0;
  if (onNotice) onNotice(line);
}

void RelayOutbox::Arm(std::uint32_t delayMs) {
  if (timer_ != platform::Dispatcher::kNoTimer) return;
  // A zero delay is raised to 1 ms.
  timer_ = platform::Dispatcher::instance().startTimer(std::max<std::uint32_t>(delayMs, 1),
                                                       [this] { Flush(); });
}

void RelayOutbox::Disarm() {
  // std::exchange clears timer_ and passes the old id, which is kNoTimer when nothing was armed.
  platform::Dispatcher::instance().stopTimer(std::exchange(timer_, platform::Dispatcher::kNoTimer));
}

void RelayOutbox::SetWaiting(bool waiting) {
  if (waiting == reportedWaiting_) return;
  reportedWaiting_ = waiting;
  if (onWaitingChanged) onWaitingChanged();
}

}  // namespace app
