/*
 * Each received text is turned into plain text, and a sender whose UIN is a number is watched from
 * its first text on. Until the server announces that UIN, its texts are held in its Correspondent
 * entry. They are released in arrival order through link_.deliver by Announced, by one text too
 * many, or by the timer check once kAnnounceWaitMs has passed. The timer runs only while some
 * entry holds texts, and MakeRoom lets go the least recently heard UIN outside the room when the
 * table is full.
 */
#include "app/CorrespondentClients.h"

#include <charconv>
#include <optional>
#include <utility>

#include "icq/TextCodecs.h"
#include "platform/Tick.h"

namespace app {

namespace {

// How often held texts are looked at while some wait.
constexpr std::uint32_t kHoldCheckMs = 100;

// Accepts only a whole decimal text with a nonzero value that fits 32 bits: "123" gives 123, while
// "", "0", "12a", " 12" and "4294967296" give nothing.
std::optional<std::uint32_t> UINOf(const std::string& text) {
  std::uint32_t uin = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uin);
  if (error != std::errc() || end != text.data() + text.size() || uin == 0) return std::nullopt;
  return uin;
}

}  // namespace

CorrespondentClients::~CorrespondentClients() {
  // The timer's callback holds this object's pointer, so it is stopped here.
  platform::Dispatcher::instance().stopTimer(timer_);
}

void CorrespondentClients::Received(const std::string& msg, const std::string& uinText) {
  const bool html = icq::IsHtmlText(msg);
  const std::string text = html ? icq::HtmlToPlainText(msg) : msg;
  const std::optional<std::uint32_t> uin = UINOf(uinText);
  // A sender that is no UIN is the room's to report; nothing to watch.
  if (!uin) {
    link_.deliver(text, uinText);
    return;
  }

  auto found = watched_.find(*uin);
  if (found == watched_.end()) {
    // Called before inserting, so the newcomer can never be the one let go.
    MakeRoom();
    found = watched_.emplace(*uin, Correspondent{}).first;
    found->second.watchedSince = platform::GetTickCount();
    link_.watch(*uin);
  }
  Correspondent& correspondent = found->second;
  // A running count, not a time: the smallest value marks the UIN heard from longest ago.
  correspondent.lastHeard = ++arrivals_;
  correspondent.html = html;
  if (correspondent.announced) {
    link_.deliver(text, uinText);
    return;
  }
  correspondent.held.push_back(text);
  // With kMaxHeldTexts at 16, the 17th text releases all 17 and marks the UIN announced, so its
  // later texts go straight through.
  if (correspondent.held.size() > kMaxHeldTexts) {
    Release(*uin, correspondent);
    return;
  }
  ArmIfHolding();
}

void CorrespondentClients::Announced(const std::string& uinText) {
  const std::optional<std::uint32_t> uin = UINOf(uinText);
  if (!uin) return;
  const auto found = watched_.find(*uin);
  if (found != watched_.end()) Release(*uin, found->second);
}

bool CorrespondentClients::WrapsInHtml(std::uint32_t uin) const {
  const auto found = watched_.find(uin);
  return found != watched_.end() && found->second.html;
}

void CorrespondentClients::MakeRoom() {
  if (watched_.size() < kMaxWatched) return;
  auto oldest = watched_.end();
  for (auto it = watched_.begin(); it != watched_.end(); ++it) {
    if (link_.inRoom(it->first)) continue;
    if (oldest == watched_.end() || it->second.lastHeard < oldest->second.lastHeard) oldest = it;
  }
  // More participants than kMaxWatched cannot be; the room holds 30.
  if (oldest == watched_.end()) return;
  const std::uint32_t uin = oldest->first;
  Release(uin, oldest->second);
  watched_.erase(uin);
  link_.unwatch(uin);
}

void CorrespondentClients::Release(std::uint32_t uin, Correspondent& correspondent) {
  // Set before delivering: from then on, this UIN's texts skip the hold.
  correspondent.announced = true;
  // Delivering may reach back into this table (a reply that asks whether
  // the UIN wraps in HTML), so the texts leave the entry first.
  const std::vector<std::string> held = std::exchange(correspondent.held, {});
  const std::string uinText = std::to_string(uin);
  for (const std::string& text : held) link_.deliver(text, uinText);
}

void CorrespondentClients::ReleaseOverdue() {
  const std::uint32_t now = platform::GetTickCount();
  // The UINs are collected first and looked up again below, because delivering may change the
  // table while it is being walked.
  std::vector<std::uint32_t> overdue;
  for (const auto& [uin, correspondent] : watched_) {
    if (!correspondent.held.empty() &&
        platform::TicksSince(now, correspondent.watchedSince) >= kAnnounceWaitMs)
      overdue.push_back(uin);
  }
  for (const std::uint32_t uin : overdue) {
    const auto found = watched_.find(uin);
    if (found != watched_.end()) Release(uin, found->second);
  }
  ArmIfHolding();
}

void CorrespondentClients::ArmIfHolding() {
  bool holding = false;
  for (const auto& entry : watched_) holding = holding || !entry.second.held.empty();
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  if (!holding) {
    dispatcher.stopTimer(std::exchange(timer_, platform::Dispatcher::kNoTimer));
  } else if (timer_ == platform::Dispatcher::kNoTimer) {
    // Started only when no timer runs, so repeated calls while texts wait keep a single timer.
    timer_ = dispatcher.startTimer(kHoldCheckMs, [this] { ReleaseOverdue(); });
  }
}

}  // namespace app
