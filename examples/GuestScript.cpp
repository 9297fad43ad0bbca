#include "examples/GuestScript.h"

#include <utility>

#include "app/RobotTexts.h"
#include "platform/CodePage.h"

namespace examples {

namespace {

// Out of 100 texts, about this many are "/list" and nick changes; the rest
// is chatter.
constexpr std::uint32_t kListPercent = 5;
constexpr std::uint32_t kNickPercent = 5;

std::vector<std::string> ConvertedChatLines() {
  // Written in UTF-8 here; the robot's room speaks Windows-1251.
  static constexpr const char* kUtf8[] = {
      "hi all",
      "anyone here?",
      "what's up?",
      "lol",
      "brb, tea",
      "nice weather today",
      "привет всем",
      "как дела?",
      "кто тут есть?",
      "скучно...",
      "а я вчера в кино ходил",
      "ну вы даёте :)",
  };
  std::vector<std::string> lines;
  for (const char* line : kUtf8) lines.push_back(platform::FromUtf8(line));
  return lines;
}

}  // namespace

GuestScript::GuestScript(std::string nick, std::uint32_t intervalMs, std::uint32_t seed)
    : nick_(std::move(nick)), currentNick_(nick_), intervalMs_(intervalMs), random_(seed) {}

const std::vector<std::string>& GuestScript::ChatLines() {
  static const std::vector<std::string> lines = ConvertedChatLines();
  return lines;
}

std::string GuestScript::JoinCommand() {
  currentNick_ = nick_;
  return "/join_" + nick_;
}

std::string GuestScript::NextText() {
  const std::uint32_t roll = std::uniform_int_distribution<std::uint32_t>(0, 99)(random_);
  if (roll < kListPercent) return "/list";
  if (roll < kListPercent + kNickPercent) {
    currentNick_ = currentNick_ == nick_ ? nick_ + "2" : nick_;
    return "/nick_" + currentNick_;
  }
  const std::vector<std::string>& lines = ChatLines();
  return lines[std::uniform_int_distribution<std::size_t>(0, lines.size() - 1)(random_)];
}

std::chrono::milliseconds GuestScript::NextDelay() {
  const std::uint32_t low = intervalMs_ / 2;
  const std::uint32_t high = intervalMs_ + intervalMs_ / 2;
  const std::uint32_t delay = std::uniform_int_distribution<std::uint32_t>(low, high)(random_);
  return std::chrono::milliseconds(delay == 0 ? 1 : delay);
}

GuestScript::Reaction GuestScript::ReactTo(const std::string& robotText) const {
  if (robotText == app::texts::NotRegistered()) return Reaction::Rejoin;
  if (robotText == app::texts::Banned()) return Reaction::Silence;
  // "Already registered" also comes when the robot kept us from an earlier
  // run; if another UIN holds the nick, the next chat line is refused and
  // the guest joins again.
  if (robotText == nick_ + app::texts::Joined() || robotText == app::texts::AlreadyRegistered()) {
    return Reaction::InRoom;
  }
  return Reaction::None;
}

}  // namespace examples
