#include "client/SnacPacer.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "icq/WireWord.h"

namespace icq {

namespace {

constexpr std::uint8_t kSnacChannel = 2;

}  // namespace

SnacPacer::SnacPacer(std::uint16_t& seq, SendBytes send, TickSource now)
    : seq_(seq), send_(std::move(send)), now_(std::move(now)) {}

SnacPacer::~SnacPacer() {
  platform::Dispatcher::instance().stopTimer(timer_);
}

void SnacPacer::setClasses(const RateInfo& info) {
  limiter_.setClasses(info.classes, info.members, now_());
  // The old timer was set for the old classes (with absurd ones, for weeks)
  // and the old classes' queues no longer say which SNAC waits behind which.
  refile();
  release();
}

std::uint16_t SnacPacer::classOf(const std::uint8_t* flap) const {
  return limiter_.classOf(WordAt(flap + FLAP_HDR_SIZE), WordAt(flap + FLAP_HDR_SIZE + 2));
}

void SnacPacer::refile() {
  std::vector<Held> all;
  for (auto& [classId, queue] : held_)
    for (Held& held : queue) all.push_back(std::move(held));
  held_.clear();
  std::sort(all.begin(), all.end(),
            [](const Held& a, const Held& b) { return a.order < b.order; });
  for (Held& held : all) {
    const std::uint16_t classId = classOf(held.flap.data());
    held_[classId].push_back(std::move(held));
  }
}

void SnacPacer::change(const RateChange& report) {
  const std::uint32_t now = now_();
  for (const RateClass& reported : report.classes) limiter_.change(report.code, reported, now);
  if (!held_.empty()) {
    platform::Dispatcher::instance().stopTimer(
        std::exchange(timer_, platform::Dispatcher::kNoTimer));
    reschedule();
  }
}

std::size_t SnacPacer::heldCount() const {
  std::size_t count = 0;
  for (const auto& [classId, queue] : held_) count += queue.size();
  return count;
}

std::uint32_t SnacPacer::delayFor(std::uint16_t family, std::uint16_t subtype) const {
  if (!limiter_.active()) return 0;
  const std::uint16_t classId = limiter_.classOf(family, subtype);
  const std::uint32_t delay = limiter_.delay(classId, now_());
  // Behind packets already held it would wait at least as long as they do.
  return held_.count(classId) != 0 ? std::max<std::uint32_t>(delay, 1) : delay;
}

void SnacPacer::send(const TPacketBuffer& pkt) {
  const std::size_t length = std::min<std::size_t>(pkt.Len, PKT_CAPACITY);
  const bool isSnac = length >= FLAP_HDR_SIZE + SNAC_HDR_SIZE && pkt.Buf[1] == kSnacChannel;
  if (!isSnac || !limiter_.active()) {
    send_(pkt.Buf, length);
    return;
  }
  const std::uint16_t classId = classOf(pkt.Buf);
  const auto queue = held_.find(classId);
  if (queue == held_.end() && limiter_.delay(classId, now_()) == 0) {
    limiter_.sent(classId, now_());
    send_(pkt.Buf, length);
    return;
  }
  // Held: the number this packet drew goes back, so that the packets sent
  // meanwhile keep the numbers in order.
  seq_ = WordAt(pkt.Buf + 2);
  held_[classId].push_back(Held{nextOrder_++, Flap(pkt.Buf, pkt.Buf + length)});
  // This class may be due before the one the timer waits for.
  platform::Dispatcher::instance().stopTimer(std::exchange(timer_, platform::Dispatcher::kNoTimer));
  reschedule();
  setHolding(true);
}

void SnacPacer::reset() {
  platform::Dispatcher::instance().stopTimer(std::exchange(timer_, platform::Dispatcher::kNoTimer));
  held_.clear();
  limiter_.clear();
  setHolding(false);
}

void SnacPacer::transmit(std::uint16_t classId, Flap& flap) {
  flap[2] = static_cast<std::uint8_t>(seq_ >> 8);
  flap[3] = static_cast<std::uint8_t>(seq_ & 0xFF);
  ++seq_;
  limiter_.sent(classId, now_());
  send_(flap.data(), flap.size());
}

void SnacPacer::release() {
  platform::Dispatcher::instance().stopTimer(std::exchange(timer_, platform::Dispatcher::kNoTimer));
  for (auto it = held_.begin(); it != held_.end();) {
    std::deque<Held>& queue = it->second;
    while (!queue.empty() && limiter_.delay(it->first, now_()) == 0) {
      Flap flap = std::move(queue.front().flap);
      queue.pop_front();
      transmit(it->first, flap);
    }
    it = queue.empty() ? held_.erase(it) : std::next(it);
  }
  reschedule();
}

void SnacPacer::reschedule() {
  if (held_.empty()) {
    setHolding(false);
    return;
  }
  if (timer_ != platform::Dispatcher::kNoTimer) return;
  std::uint32_t wait = std::numeric_limits<std::uint32_t>::max();
  const std::uint32_t now = now_();
  for (const auto& [classId, queue] : held_) wait = std::min(wait, limiter_.delay(classId, now));
  // A wait of 0 still goes through the dispatcher (one pass later), so that
  // release() never runs inside the send() that held the packet.
  timer_ = platform::Dispatcher::instance().startTimer(std::max<std::uint32_t>(wait, 1),
                                                       [this] { release(); });
}

void SnacPacer::setHolding(bool holding) {
  if (holding == holding_) return;
  holding_ = holding;
  if (onHoldChanged) onHoldChanged(holding);
}

}  // namespace icq
