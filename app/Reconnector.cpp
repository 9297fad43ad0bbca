/*
 * Arms one timer per reported loss; when it fires, the timer is dropped and the connect action
 * runs once, but only while SetWanted(true) holds. The wait doubles with each armed attempt and
 * goes back to the first wait on a login, a SetWanted call or a refusal.
 */
#include "app/Reconnector.h"

#include <algorithm>
#include <string>
#include <utility>

namespace app {

namespace {

// "5 s", or milliseconds for waits that are not whole seconds.
std::string Duration(std::uint32_t ms) {
  // 5000 gives "5 s", 2500 gives "2500 ms".
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

Reconnector::Timers Reconnector::DispatcherTimers() {
  return Timers{
      [](std::uint32_t ms, std::function<void()> due) {
        return platform::Dispatcher::instance().startTimer(ms, std::move(due));
      },
      [](platform::Dispatcher::TimerId id) { platform::Dispatcher::instance().stopTimer(id); }};
}

Reconnector::Reconnector(std::function<void()> connect, LineLog& consoleLog, Backoff backoff,
                         Timers timers)
    : connect_(std::move(connect)),
      consoleLog_(consoleLog),
      backoff_(backoff),
      timers_(std::move(timers)),
      nextWaitMs_(backoff.firstMs) {}

Reconnector::~Reconnector() {
  Cancel();
}

void Reconnector::SetWanted(bool wanted) {
  wanted_ = wanted;
  Cancel();
  nextWaitMs_ = backoff_.firstMs;
  attempts_ = 0;
}

void Reconnector::LoggedIn() {
  nextWaitMs_ = backoff_.firstMs;
  attempts_ = 0;
}

void Reconnector::ConnectionLost() {
  // One loss may be reported more than once; one attempt answers it.
  if (!wanted_ || AttemptPending()) return;
  consoleLog_.Append("connection lost; reconnecting in " + Duration(nextWaitMs_));
  timer_ = timers_.start(nextWaitMs_, [this] { Attempt(); });
  // Doubled in 64 bits so it cannot wrap before the cap: from 5000 it goes 10000, 20000 and so on
  // up to 160000, then 300000, and stays there.
  nextWaitMs_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{nextWaitMs_} * 2, backoff_.maxMs));
}

void Reconnector::Refused(const std::string& reason) {
  if (!wanted_) return;
  consoleLog_.Append(reason + "; not reconnecting");
  SetWanted(false);
}

void Reconnector::Attempt() {
  // The timer repeats until stopped, so it is stopped before connecting. No attempt is then
  // pending, so a loss reported by this very connect can arm the next wait.
  Cancel();
  if (!wanted_) return;
  consoleLog_.Append("reconnecting, attempt " + std::to_string(++attempts_));
  connect_();
}

void Reconnector::Cancel() {
  timers_.stop(std::exchange(timer_, platform::Dispatcher::kNoTimer));
}

}  // namespace app
