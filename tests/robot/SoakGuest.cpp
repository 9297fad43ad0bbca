#include "SoakGuest.h"

#include <algorithm>
#include <utility>

#include "SoakTexts.h"

namespace app::testing::soak {

namespace {

// Out of 100 acts; the rest are chat lines. A "/list" costs the robot a
// reply per participant, a "/nick_" an announcement to everybody.
constexpr int kListPercent = 6;
constexpr int kHelpPercent = 5;
constexpr int kRenamePercent = 5;

}  // namespace

SoakGuest::SoakGuest(int index, int guests, std::uint32_t uin, const std::string& password,
                     std::uint16_t port, std::uint32_t robotUIN)
    : index_(index),
      guest_(uin, password, "127.0.0.1", port, robotUIN),
      tally_(index, guests),
      random_(static_cast<std::uint32_t>(index) + 1) {}

SoakGuest::~SoakGuest() {
  Stop();
  guest_.OnText = nullptr;
}

void SoakGuest::Join() {
  guest_.Join(Nick(index_, 0));
}

void SoakGuest::Start(std::chrono::milliseconds meanInterval,
                      std::function<bool(int)> othersHaveAll) {
  meanInterval_ = meanInterval;
  othersHaveAll_ = std::move(othersHaveAll);
  guest_.OnText = [this](const std::string& text) { Received(text); };
  // A few guests rename at their first act, so that the shortest run has
  // renames too.
  if (index_ % 10 == 0) state_ = State::WaitingToRename;
  Schedule();
}

void SoakGuest::Stop() {
  platform::Dispatcher::instance().stopTimer(std::exchange(timer_, platform::Dispatcher::kNoTimer));
}

void SoakGuest::Forget() {
  messages_ += guest_.Messages();
  guest_.ClearReceived();
}

void SoakGuest::Schedule() {
  // A guest that waits to rename looks more often, or it would rarely get
  // to it before a short run ends.
  const auto mean = static_cast<std::uint32_t>(meanInterval_.count()) /
                    (state_ == State::WaitingToRename ? 4 : 1);
  std::uniform_int_distribution<std::uint32_t> delay(mean / 2, mean + mean / 2);
  // Dispatcher timers repeat; this one is stopped as it fires.
  timer_ = platform::Dispatcher::instance().startTimer(std::max(delay(random_), 1u), [this] {
    Stop();
    Act();
  });
}

void SoakGuest::Act() {
  if (state_ == State::WaitingToRename && othersHaveAll_(index_)) {
    guest_.Say("/nick_" + Nick(index_, ++version_));
    ++sent_.renames;
    state_ = State::Renaming;
    Schedule();
    return;
  }
  const int roll = std::uniform_int_distribution<int>(0, 99)(random_);
  if (roll < kListPercent) {
    guest_.Say("/list");
    ++sent_.lists;
  } else if (roll < kListPercent + kHelpPercent) {
    guest_.Say("/help");
    ++sent_.helps;
  } else if (state_ != State::Chatting) {
    // Quiet until the rename is through.
  } else if (roll < kListPercent + kHelpPercent + kRenamePercent) {
    state_ = State::WaitingToRename;
  } else {
    guest_.Say(Line(index_, sent_.lines++));
  }
  Schedule();
}

void SoakGuest::Received(const std::string& text) {
  tally_.Take(text);
  // However long the run, the RoomGuest keeps nothing: the tally has it.
  Forget();
  if (state_ == State::Renaming && tally_.Renames(index_) >= version_) state_ = State::Chatting;
}

}  // namespace app::testing::soak
