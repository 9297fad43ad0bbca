#include "app/RelayOutbox.h"

#include <algorithm>
#include <cstring>

namespace app {

RelayOutbox::~RelayOutbox() {
  Disarm();
}

void RelayOutbox::Send(std::uint32_t uin, const std::string& text) {
  const bool online = link_.online();
  if (waiting_.empty() && (!online || link_.delay() == 0)) {
    link_.send(uin, text);
    return;
  }
  waiting_.emplace_back(uin, text);
  SetWaiting(true);
  // Offline, the next login flushes.
  if (online) Arm(link_.delay());
}

void RelayOutbox::Flush() {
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
  auto [uin, text] = std::move(waiting_.front());
  waiting_.pop_front();
  if (!joining_) return {uin, std::move(text)};

  const std::size_t breakLength = std::strlen(kLineBreak);
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->first != uin) {
      ++it;
      continue;
    }
    // A text that no longer fits ends the message: the ones after it wait
    // for the next, so that the order stays.
    if (text.size() + breakLength + it->second.size() > kMaxMessageBytes) break;
    text += kLineBreak;
    text += it->second;
    it = waiting_.erase(it);
  }
  return {uin, std::move(text)};
}

void RelayOutbox::Arm(std::uint32_t delayMs) {
  if (timer_ != platform::Dispatcher::kNoTimer) return;
  timer_ = platform::Dispatcher::instance().startTimer(std::max<std::uint32_t>(delayMs, 1),
                                                       [this] { Flush(); });
}

void RelayOutbox::Disarm() {
  platform::Dispatcher::instance().stopTimer(std::exchange(timer_, platform::Dispatcher::kNoTimer));
}

void RelayOutbox::SetWaiting(bool waiting) {
  if (waiting == reportedWaiting_) return;
  reportedWaiting_ = waiting;
  if (onWaitingChanged) onWaitingChanged();
}

}  // namespace app
