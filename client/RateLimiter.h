// The client's model of the server's rate classes. The server keeps, per
// connection and per class, a moving average of the milliseconds between
// the SNACs it receives of that class:
//
//   level := min(max, (level × (window − 1) + ms since the previous) / window)
//
// in whole numbers, starting at the class's maximum. Below the alert level
// it warns, below the limit level it drops the class's SNACs until the level
// is back at the clear level, below the disconnect level it hangs up. This
// unit computes the same level for the SNACs the client sends and says how
// long the next SNAC of a class has to wait so that the level stays at the
// alert level or above; it never sends or waits itself, so it can be driven
// with any clock.
//
// Times are 32-bit millisecond ticks (platform::GetTickCount), taken with
// wrap-safe differences.
//
// Not thread-safe; the client uses it on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace icq {

// One class as SNAC(1,7) and SNAC(1,0x0A) describe it.
struct RateClass {
  std::uint16_t id = 0;
  std::uint32_t window = 0;
  std::uint32_t clear = 0;
  std::uint32_t alert = 0;
  std::uint32_t limit = 0;
  std::uint32_t disconnect = 0;
  std::uint32_t current = 0;
  std::uint32_t max = 0;
};

// Which class a SNAC counts in.
struct RateGroupMember {
  std::uint16_t classId = 0;
  std::uint16_t family = 0;
  std::uint16_t subtype = 0;
};

// The codes of SNAC(1,0x0A).
enum RateChangeCode : std::uint16_t {
  kRateChanged = 1,  // the class's parameters changed
  kRateWarning = 2,  // below the alert level
  kRateLimited = 3,  // below the limit level: the server drops the class's SNACs
  kRateClear = 4,    // back at the clear level
};

class RateLimiter {
 public:
  // `marginDivisor`: the server measures the time between arrivals, the
  // client between sends. With a divisor d, each SNAC that has to wait
  // waits target / d ms longer than the level strictly needs (target: the
  // alert or clear level, which is also the steady interval there in ms),
  // so that a little delay on the way does not take the server's level
  // below the target. The margin scales with the class: 25 ms for the
  // original message class with d = 200. 0: no margin.
  explicit RateLimiter(std::uint32_t marginDivisor = 0) : marginDivisor_(marginDivisor) {}

  // The classes and groups of SNAC(1,7), received at `now`. Replaces what
  // was known; each class starts at the level the server announced.
  void setClasses(const std::vector<RateClass>& classes,
                  const std::vector<RateGroupMember>& members, std::uint32_t now);
  // Forgets every class: nothing is limited until the next setClasses.
  void clear();
  bool active() const { return !order_.empty(); }

  // The class a SNAC counts in: the one whose group lists it, else the first
  // class announced; 0 when no classes are known.
  std::uint16_t classOf(std::uint16_t family, std::uint16_t subtype) const;

  // Milliseconds until a SNAC of the class may leave without taking the
  // level below the alert level (below the clear level while the server
  // limits the class); 0 when it may leave now. A class that is not known,
  // or whose alert level is 0, never waits.
  std::uint32_t delay(std::uint16_t classId, std::uint32_t now) const;

  // A SNAC of the class left at `now`.
  void sent(std::uint16_t classId, std::uint32_t now);

  // SNAC(1,0x0A): the class takes the new parameters and, when the server's
  // level is the lower, that level as of `now`. A limit holds the class back
  // until the clear level; a clear lifts that.
  void change(std::uint16_t code, const RateClass& reported, std::uint32_t now);

  // For tests and reports: the class's level after its last SNAC, and
  // whether the server is taken to limit it. Unknown classes read 0/false.
  std::uint32_t level(std::uint16_t classId) const;
  bool limited(std::uint16_t classId) const;

 private:
  struct ClassState {
    RateClass params;
    std::uint32_t level = 0;
    std::uint32_t last = 0;  // tick of the previous SNAC (or of the news)
    bool limited = false;
  };

  // The level a SNAC sent `elapsed` ms after the previous one brings.
  static std::uint32_t nextLevel(const ClassState& state, std::uint64_t elapsed);

  std::uint32_t marginDivisor_;
  std::map<std::uint16_t, ClassState> classes_;
  std::vector<std::uint16_t> order_;                // class ids as announced
  std::map<std::uint32_t, std::uint16_t> members_;  // family << 16 | subtype -> class
};

}  // namespace icq
