// One client connection's rate levels: for every class of a RateClassTable
// the level and the time of the class's previous SNAC, and whether the
// class is in its normal, alert or limited state. The session asks it about
// every SNAC before acting on it, and lets it clear classes whose time has
// come. Time is always an argument, so that tests drive it with a clock of
// their own.
//
// The arithmetic, exact in 64-bit integers: a SNAC arriving `dt` whole
// milliseconds after the class's previous one (dt truncated) brings the
// level to min(MAX, (level * (WINDOW - 1) + dt) / WINDOW). Levels start at
// MAX; the previous SNAC of every class counts as sent at `start`.
//
// Not thread-safe; one per session.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "server/RateClasses.h"

namespace server {

// What the server did about one UIN's rate, summed over its sessions.
struct RateCounters {
  std::uint64_t warnings = 0;
  std::uint64_t limits = 0;
  std::uint64_t clears = 0;
  std::uint64_t droppedSnacs = 0;
  std::uint64_t disconnects = 0;

  bool operator==(const RateCounters&) const = default;
};

// The codes of SNAC(1,0x0A).
enum class RateCode : std::uint16_t {
  ParametersChanged = 1,
  Warning = 2,
  Limited = 3,
  Clear = 4,
};

class RateTracker {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Verdict {
    Handle,
    Drop,        // the class is limited: the SNAC is not acted on
    Disconnect,  // below the disconnect level: the client is signed off
  };

  // A class as a record tells the client about it.
  struct Snapshot {
    std::uint32_t level = 0;
    std::uint32_t sinceLast = 0;  // milliseconds since the class's previous SNAC
  };

  // A SNAC(1,0x0A) to send. Its level is the one a SNAC arriving at that
  // moment makes: the SNAC that caused the notice, or for a clear that
  // came with time alone, a SNAC that would arrive then.
  struct Notice {
    RateCode code = RateCode::Clear;
    std::size_t classIndex = 0;
    Snapshot snapshot;
    // For a clear after a limit: the SNACs dropped while the class was
    // limited.
    std::uint64_t dropped = 0;
  };

  struct Outcome {
    Verdict verdict = Verdict::Handle;
    std::optional<Notice> notice;  // goes out before the SNAC is acted on
    std::size_t classIndex = 0;
  };

  RateTracker(RateClassTable table, Clock::time_point start);

  // Takes one SNAC's arrival into account.
  Outcome arrive(std::uint16_t family, std::uint16_t subtype, Clock::time_point now);
  // The classes whose level a SNAC arriving now would bring up to CLEAR go
  // back to normal, without a SNAC: their clear notices, in class order.
  std::vector<Notice> releaseDue(Clock::time_point now);
  // When the next alerted or limited class is due to clear.
  std::optional<Clock::time_point> nextDue() const;

  // A class of the table as SNAC(1,0x07) announces it at `now`: the level
  // its previous SNAC left (MAX before the first) and the time since.
  // Without enforcement: MAX and 0.
  Snapshot snapshot(std::size_t classIndex, Clock::time_point now) const;
  std::uint32_t level(std::size_t classIndex) const;
  const RateClassTable& table() const { return table_; }

 private:
  enum class State { Normal, Alert, Limited };
  struct ClassState {
    std::uint64_t level = 0;
    Clock::time_point last;
    State state = State::Normal;
    std::uint64_t dropped = 0;  // since the class was limited
  };

  std::size_t classOf(std::uint16_t family, std::uint16_t subtype) const;
  std::optional<Clock::time_point> dueOf(std::size_t classIndex) const;
  Notice clearNotice(std::size_t classIndex, Snapshot snapshot);
  // What a SNAC of the class arriving at `now` would make of its level.
  Snapshot projected(std::size_t classIndex, Clock::time_point now) const;

  RateClassTable table_;
  std::vector<ClassState> states_;
  std::map<std::uint32_t, std::size_t> members_;  // (family << 16 | subtype) -> class index
};

}  // namespace server
