/*
 * Tracks one connection's rate levels per class and decides whether each arriving SNAC is handled,
 * dropped or disconnects the client. arrive maps the SNAC to a class, advances the stored level by
 * the time since that class's previous SNAC, then moves the class between the normal, alert and
 * limited states and produces notices. dueOf, nextDue and releaseDue handle the clears that come
 * from time passing alone. All times are passed in by the caller.
 */
#include "server/RateTracker.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace server {
namespace {

using std::chrono::milliseconds;

// A class that would take longer than this to clear is treated as clearing
// then: the time point must stay representable.
constexpr std::uint64_t kLongestDueMs = 10ULL * 365 * 24 * 3600 * 1000;

std::uint64_t ElapsedMs(RateTracker::Clock::time_point from, RateTracker::Clock::time_point to) {
  const auto elapsed = std::chrono::duration_cast<milliseconds>(to - from).count();
  // A clock reading earlier than the class's previous SNAC counts as no time passed.
  return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

// min(MAX, (level * (WINDOW - 1) + dt) / WINDOW) for level <= MAX. From
// the dt that reaches MAX on, the sum could overflow, so it is not formed.
std::uint64_t NextLevel(const RateClass& c, std::uint64_t level, std::uint64_t dt) {
  const std::uint64_t window = c.window;
  // Solving (level * (W - 1) + dt) / W >= MAX for dt gives MAX + (MAX - level) * (W - 1). With W =
  // 80, MAX = 6000 and level = 2000, that is 322000 ms. This needs level <= MAX, which holds
  // because levels start at MAX and are capped there.
  const std::uint64_t reachesMax = c.max + (c.max - level) * (window - 1);
  if (dt >= reachesMax) return c.max;
  return std::min<std::uint64_t>(c.max, (level * (window - 1) + dt) / window);
}

std::uint32_t Clamp32(std::uint64_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// Family in the high half and subtype in the low half give each SNAC a unique map key.
std::uint32_t Key(std::uint16_t family, std::uint16_t subtype) {
  return (std::uint32_t{family} << 16) | subtype;
}

}  // namespace

RateTracker::RateTracker(RateClassTable table, Clock::time_point start) : table_(std::move(table)) {
  for (std::size_t i = 0; i < table_.classes.size(); ++i) {
    const RateClass& c = table_.classes[i];
    // Every class starts at MAX in the normal state, with `start` as its previous SNAC.
    states_.push_back(ClassState{c.max, start, State::Normal, 0});
    for (const SnacId& snac : c.members) members_.emplace(Key(snac.family, snac.subtype), i);
  }
}

std::size_t RateTracker::classOf(std::uint16_t family, std::uint16_t subtype) const {
  const auto it = members_.find(Key(family, subtype));
  // A SNAC that no class lists falls into class index 0.
  return it == members_.end() ? 0 : it->second;
}

RateTracker::Outcome RateTracker::arrive(std::uint16_t family, std::uint16_t subtype,
                                         Clock::time_point now) {
  Outcome outcome;
  outcome.classIndex = classOf(family, subtype);
  // The class is still reported when enforcement is off, but the verdict is always Handle and no
  // state changes.
  if (!table_.enforced || states_.empty()) return outcome;

  const RateClass& c = table_.classes[outcome.classIndex];
  ClassState& s = states_[outcome.classIndex];
  const Snapshot produced = projected(outcome.classIndex, now);
  // The level and time are stored before any verdict, so dropped SNACs also lower the level.
  s.level = produced.level;
  s.last = now;

  // Disconnect is checked first and applies whatever the state.
  if (s.level < c.disconnect) {
    outcome.verdict = Verdict::Disconnect;
    return outcome;
  }
  // A limited class stays limited until a SNAC brings the level up to CLEAR, which can be well
  // above LIMIT. Until then every SNAC is dropped and counted.
  if (s.state == State::Limited) {
    if (s.level >= c.clear) {
      outcome.notice = clearNotice(outcome.classIndex, produced);
    } else {
      ++s.dropped;
      outcome.verdict = Verdict::Drop;
    }
    return outcome;
  }
  if (s.level < c.limit) {
    s.state = State::Limited;
    // The SNAC that triggers the limit is the first one dropped.
    s.dropped = 1;
    outcome.notice = Notice{RateCode::Limited, outcome.classIndex, produced, 0};
    outcome.verdict = Verdict::Drop;
    return outcome;
  }
  // With original class 1 (limit 1500, alert 2000), a level of 1800 alerts once; later SNACs in
  // that band send no further notice.
  if (s.level < c.alert) {
    if (s.state == State::Normal) {
      s.state = State::Alert;
      outcome.notice = Notice{RateCode::Warning, outcome.classIndex, produced, 0};
    }
    return outcome;
  }
  // An alerted class with a level between ALERT and CLEAR stays alerted without a notice.
  if (s.state == State::Alert && s.level >= c.clear) {
    outcome.notice = clearNotice(outcome.classIndex, produced);
  }
  return outcome;
}

RateTracker::Notice RateTracker::clearNotice(std::size_t classIndex, Snapshot snapshot) {
  ClassState& s = states_[classIndex];
  // Only a clear that ends a limit reports dropped SNACs; a clear that ends an alert reports 0.
  const std::uint64_t dropped = s.state == State::Limited ? s.dropped : 0;
  s.state = State::Normal;
  s.dropped = 0;
  return Notice{RateCode::Clear, classIndex, snapshot, dropped};
}

std::optional<RateTracker::Clock::time_point> RateTracker::dueOf(std::size_t classIndex) const {
  const ClassState& s = states_[classIndex];
  if (!table_.enforced || s.state == State::Normal) return std::nullopt;
  // Only a level below CLEAR leaves the normal state, so the wait is
  // positive and the products stay below WINDOW * MAX.
  const RateClass& c = table_.classes[classIndex];
  const std::uint64_t window = c.window;
  // This is the dt at which the next level reaches CLEAR. With W = 80, CLEAR = 2500 and level =
  // 1400, the wait is 200000 - 110600 = 89400 ms, and (110600 + 89400) / 80 = 2500.
  const std::uint64_t wait = std::uint64_t{c.clear} * window - s.level * (window - 1);
  return s.last + milliseconds(static_cast<milliseconds::rep>(std::min(wait, kLongestDueMs)));
}

std::vector<RateTracker::Notice> RateTracker::releaseDue(Clock::time_point now) {
  std::vector<Notice> notices;
  for (std::size_t i = 0; i < states_.size(); ++i) {
    const std::optional<Clock::time_point> due = dueOf(i);
    // The projected level goes only into the notice; the stored level and time stay unchanged, so
    // the next SNAC is still measured from the previous real one.
    if (due && now >= *due) notices.push_back(clearNotice(i, projected(i, now)));
  }
  return notices;
}

std::optional<RateTracker::Clock::time_point> RateTracker::nextDue() const {
  std::optional<Clock::time_point> next;
  for (std::size_t i = 0; i < states_.size(); ++i) {
    const std::optional<Clock::time_point> due = dueOf(i);
    if (due && (!next || *due < *next)) next = due;
  }
  return next;
}

RateTracker::Snapshot RateTracker::snapshot(std::size_t classIndex, Clock::time_point now) const {
  const RateClass& c = table_.classes.at(classIndex);
  // The level is the stored one left by the previous SNAC, not a projection to `now`.
  if (!table_.enforced) return Snapshot{c.max, 0};
  return Snapshot{level(classIndex), Clamp32(ElapsedMs(states_[classIndex].last, now))};
}

std::uint32_t RateTracker::level(std::size_t classIndex) const {
  return Clamp32(states_.at(classIndex).level);
}

RateTracker::Snapshot RateTracker::projected(std::size_t classIndex, Clock::time_point now) const {
  const ClassState& s = states_[classIndex];
  const std::uint64_t dt = ElapsedMs(s.last, now);
  return Snapshot{Clamp32(NextLevel(table_.classes[classIndex], s.level, dt)), Clamp32(dt)};
}

}  // namespace server
