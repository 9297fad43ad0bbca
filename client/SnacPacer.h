// The client's outgoing side under the server's rate classes. Every packet
// the client sends passes here; a SNAC that would take its class below the
// alert level (RateLimiter) is held back and leaves, in order with the rest
// of its class, as soon as it may, from a dispatcher timer. Packets of other
// channels, SNACs before the server has announced its classes and SNACs
// that may leave at once go straight through, unchanged and without delay.
//
// FLAP sequence numbers stay in sending order on the wire: a held packet
// gives its number back when it is held (it was the last one drawn) and
// takes the next free one when it leaves.
//
// Main thread only. `onHoldChanged` is raised on the main thread, from
// inside send() when holding starts and from the timer (or reset()) when the
// last held packet has gone; its handler may send again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "icq/PacketBuffer.h"
#include "client/RateLimiter.h"
#include "client/RatePackets.h"
#include "platform/Dispatcher.h"

namespace icq {

class SnacPacer {
 public:
  using SendBytes = std::function<void(const std::uint8_t* data, std::size_t length)>;
  using TickSource = std::function<std::uint32_t()>;

  // Each SNAC that waits waits 1/200 of its class's steady interval longer
  // (25 ms in the original message class), for delays on the way.
  static constexpr std::uint32_t kMarginDivisor = 200;

  // `seq` is the client's FLAP sequence counter; `send` puts finished FLAPs
  // on the connection.
  SnacPacer(std::uint16_t& seq, SendBytes send, TickSource now);
  ~SnacPacer();
  SnacPacer(const SnacPacer&) = delete;
  SnacPacer& operator=(const SnacPacer&) = delete;

  // SNAC(1,7) arrived: the classes count from now on. What is held is timed
  // against them at once (without classes it leaves at once), each class's
  // SNACs in the order they were sent, and anything sent later queues
  // behind it.
  void setClasses(const RateInfo& info);
  // SNAC(1,0x0A) arrived. Held packets may leave sooner or later now.
  void change(const RateChange& report);
  // Sends the finished FLAP in `pkt`, or holds it back. `pkt` must be the
  // packet built last, with the sequence number drawn last.
  void send(const TPacketBuffer& pkt);
  // The connection is gone: held packets are dropped and the classes
  // forgotten.
  void reset();

  bool holding() const { return holding_; }
  // Milliseconds until a SNAC of this kind sent now would leave at once:
  // 0 when it would, at least 1 while others of its class are held.
  std::uint32_t delayFor(std::uint16_t family, std::uint16_t subtype) const;
  std::size_t heldCount() const;
  const RateLimiter& limiter() const { return limiter_; }

  std::function<void(bool holding)> onHoldChanged;

 private:
  using Flap = std::vector<std::uint8_t>;
  struct Held {
    std::uint64_t order;  // when it was sent, counted over every class
    Flap flap;
  };

  void release();
  void transmit(std::uint16_t classId, Flap& flap);
  // Files every held packet again under the class the limiter now gives it.
  void refile();
  std::uint16_t classOf(const std::uint8_t* flap) const;
  // Arms the timer for the earliest held packet; reports the end of holding
  // when none is left.
  void reschedule();
  void setHolding(bool holding);

  std::uint16_t& seq_;
  SendBytes send_;
  TickSource now_;
  RateLimiter limiter_{kMarginDivisor};
  std::map<std::uint16_t, std::deque<Held>> held_;  // by class
  std::uint64_t nextOrder_ = 0;
  platform::Dispatcher::TimerId timer_ = platform::Dispatcher::kNoTimer;
  bool holding_ = false;
};

}  // namespace icq
