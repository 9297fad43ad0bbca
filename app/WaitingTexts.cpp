#include "app/WaitingTexts.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace app {

std::size_t WaitingTexts::Push(std::uint32_t origin, std::string text) {
  texts_.push_back(Text{origin, std::move(text)});
  cost_ += CostOf(texts_.back());
  std::size_t dropped = 0;
  while (cost_ > kMaxCost && texts_.size() > 1) {
    DropFromHeaviest();
    ++dropped;
  }
  return dropped;
}

void WaitingTexts::DropFromHeaviest() {
  std::vector<std::pair<std::uint32_t, std::size_t>> bytes;  // per origin
  for (const Text& text : texts_) {
    auto found = std::find_if(bytes.begin(), bytes.end(),
                              [&](const auto& entry) { return entry.first == text.origin; });
    if (found == bytes.end()) found = bytes.insert(bytes.end(), {text.origin, 0});
    found->second += CostOf(text);
  }
  const std::uint32_t heaviest =
      std::max_element(bytes.begin(), bytes.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; })
          ->first;
  const auto newest = std::find_if(texts_.rbegin(), texts_.rend(),
                                   [&](const Text& text) { return text.origin == heaviest; });
  cost_ -= CostOf(*newest);
  texts_.erase(std::next(newest).base());
}

std::string WaitingTexts::TakeMessage(std::size_t maxBytes, const std::string& lineBreak) {
  std::string message;
  bool any = false;
  const auto fits = [&](const Text& text) {
    return !any || message.size() + lineBreak.size() + text.text.size() <= maxBytes;
  };
  const auto append = [&](const Text& text) {
    if (any) message += lineBreak;
    message += text.text;
    any = true;
    cost_ -= CostOf(text);
  };

  while (!texts_.empty()) {
    if (texts_.front().origin == kRobot) {
      if (!fits(texts_.front())) break;
      append(texts_.front());
      texts_.pop_front();
      continue;
    }
    // The participants' lines up to the robot's next text. The lightest
    // participant comes first and takes as many of its lines as fit in an
    // equal share of the room left; what the shares leave over goes round,
    // a line at a time. Each participant's lines stay in order, and one
    // whose next line no longer fits is done for this message.
    const auto runEnd = std::find_if(texts_.begin(), texts_.end(),
                                     [](const Text& text) { return text.origin == kRobot; });
    const auto run = static_cast<std::size_t>(runEnd - texts_.begin());
    struct Origin {
      std::uint32_t id;
      std::size_t bytes;
      std::size_t next;  // where to look for its next line
      bool done;
    };
    std::vector<Origin> origins;
    for (std::size_t i = 0; i < run; ++i) {
      auto found = std::find_if(origins.begin(), origins.end(),
                                [&](const Origin& origin) { return origin.id == texts_[i].origin; });
      if (found == origins.end()) found = origins.insert(origins.end(), {texts_[i].origin, 0, i, false});
      found->bytes += texts_[i].text.size();
    }
    std::stable_sort(origins.begin(), origins.end(),
                     [](const Origin& a, const Origin& b) { return a.bytes < b.bytes; });
    std::vector<bool> taken(run, false);
    std::size_t takenCount = 0;
    // Takes the origin's next line if it fits within `limit`; false when
    // the origin is done.
    const auto takeNext = [&](Origin& origin, std::size_t limit) {
      while (origin.next < run && (texts_[origin.next].origin != origin.id || taken[origin.next]))
        ++origin.next;
      if (origin.next == run) origin.done = true;
      if (origin.done) return false;
      const Text& text = texts_[origin.next];
      if (!fits(text) || (any && message.size() + lineBreak.size() + text.text.size() > limit))
        return false;
      append(text);
      taken[origin.next] = true;
      ++takenCount;
      return true;
    };
    for (std::size_t k = 0; k < origins.size(); ++k) {
      const std::size_t start = message.size();
      const std::size_t left = maxBytes > start ? maxBytes - start : 0;
      const std::size_t share = start + left / (origins.size() - k);
      while (takeNext(origins[k], share)) {
      }
    }
    for (bool progress = true; progress;) {
      progress = false;
      for (Origin& origin : origins) {
        if (origin.done) continue;
        if (takeNext(origin, maxBytes)) {
          progress = true;
        } else {
          origin.done = true;
        }
      }
    }
    std::deque<Text> rest;
    for (std::size_t i = 0; i < texts_.size(); ++i)
      if (i >= run || !taken[i]) rest.push_back(std::move(texts_[i]));
    texts_ = std::move(rest);
    // The robot's text after the run waits for the rest of it.
    if (takenCount < run) break;
  }
  return message;
}

}  // namespace app
