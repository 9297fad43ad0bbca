#include "client/RateLimiter.h"

#include <algorithm>
#include <limits>

#include "platform/Tick.h"

namespace icq {

namespace {

std::uint64_t Window(const RateClass& params) {
  // A window of 0 would divide by zero; it means the same as 1: no average.
  return std::max<std::uint64_t>(params.window, 1);
}

// The level a class starts from, or drops to, on the server's word. A level
// below the disconnect level cannot describe a connection the server still
// keeps (some servers announce 0 there), and starting from it would hold the
// client's first SNACs for minutes; such a class starts full.
std::uint32_t Plausiblelevel(const RateClass& params) {
  if (params.current == 0 || params.current < params.disconnect) {
    return params.max;
  }
  return std::min(params.current, params.max);
}

std::uint32_t Key(std::uint16_t family, std::uint16_t subtype) {
  return static_cast<std::uint32_t>(family) << 16 | subtype;
}

}  // namespace

void RateLimiter::setClasses(const std::vector<RateClass>& classes,
                             const std::vector<RateGroupMember>& members, std::uint32_t now) {
  clear();
  for (const RateClass& params : classes) {
    if (classes_.count(params.id) != 0) continue;  // the first announcement counts
    ClassState& state = classes_[params.id];
    state.params = params;
    state.level = Plausiblelevel(params);
    state.last = now;
    order_.push_back(params.id);
  }
  for (const RateGroupMember& member : members) {
    if (classes_.count(member.classId) == 0) continue;
    members_.emplace(Key(member.family, member.subtype), member.classId);
  }
}

void RateLimiter::clear() {
  classes_.clear();
  order_.clear();
  members_.clear();
}

std::uint16_t RateLimiter::classOf(std::uint16_t family, std::uint16_t subtype) const {
  const auto member = members_.find(Key(family, subtype));
  if (member != members_.end()) return member->second;
  return order_.empty() ? 0 : order_.front();
}

std::uint32_t RateLimiter::nextLevel(const ClassState& state, std::uint64_t elapsed) {
  // Both products fit in 64 bits for any 32-bit level, window and interval.
  const std::uint64_t window = Window(state.params);
  const std::uint64_t level = (state.level * (window - 1) + elapsed) / window;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(level, state.params.max));
}

std::uint32_t RateLimiter::delay(std::uint16_t classId, std::uint32_t now) const {
  const auto found = classes_.find(classId);
  if (found == classes_.end()) return 0;
  const ClassState& state = found->second;
  if (state.params.alert == 0) return 0;

  // The new level (level × (window − 1) + elapsed) / window reaches the
  // target exactly when the numerator reaches target × window.
  const std::uint64_t window = Window(state.params);
  const std::uint64_t target = state.limited ? state.params.clear : state.params.alert;
  const std::uint64_t margin = marginDivisor_ == 0 ? 0 : target / marginDivisor_;
  const std::uint64_t needed = target * window + margin;
  const std::uint64_t elapsed = platform::TicksSince(now, state.last);
  const std::uint64_t have = state.level * (window - 1) + elapsed;
  if (have >= needed) return 0;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(needed - have, std::numeric_limits<std::uint32_t>::max()));
}

void RateLimiter::sent(std::uint16_t classId, std::uint32_t now) {
  const auto found = classes_.find(classId);
  if (found == classes_.end()) return;
  ClassState& state = found->second;
  state.level = nextLevel(state, platform::TicksSince(now, state.last));
  state.last = now;
  // The server's own rules: limited below the limit level, free again from
  // the clear level on.
  if (state.level < state.params.limit) {
    state.limited = true;
  } else if (state.limited && state.level >= state.params.clear) {
    state.limited = false;
  }
}

void RateLimiter::change(std::uint16_t code, const RateClass& reported, std::uint32_t now) {
  auto found = classes_.find(reported.id);
  if (found == classes_.end()) {
    ClassState& added = classes_[reported.id];
    added.params = reported;
    added.level = Plausiblelevel(reported);
    added.last = now;
    order_.push_back(reported.id);
    found = classes_.find(reported.id);
  }
  ClassState& state = found->second;
  state.params = reported;
  // The server's level counts what has arrived; ours also counts what is
  // still on the way. The lower one is the safe one to plan with.
  const std::uint32_t told = Plausiblelevel(reported);
  if (told < state.level) {
    state.level = told;
    state.last = now;
  }
  state.level = std::min(state.level, reported.max);
  if (code == kRateLimited) state.limited = true;
  if (code == kRateClear) state.limited = false;
}

std::uint32_t RateLimiter::level(std::uint16_t classId) const {
  const auto found = classes_.find(classId);
  return found == classes_.end() ? 0 : found->second.level;
}

bool RateLimiter::limited(std::uint16_t classId) const {
  const auto found = classes_.find(classId);
  return found != classes_.end() && found->second.limited;
}

}  // namespace icq
