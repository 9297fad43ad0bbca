#include "app/RelayOutbox.h"

#include <cstring>

namespace app {

void RelayOutbox::Send(std::uint32_t uin, const std::string& text) {
  const bool through = waiting_.empty() && (!link_.online() || !link_.held());
  if (through) {
    link_.send(uin, text);
    return;
  }
  waiting_.emplace_back(uin, text);
}

void RelayOutbox::Flush() {
  while (!waiting_.empty() && link_.online() && !link_.held()) {
    const auto [uin, text] = TakeNext();
    link_.send(uin, text);
  }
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

}  // namespace app
