// The bodies of the rate SNACs the server sends: the classes and their
// members in SNAC(1,0x07), and one class's change in SNAC(1,0x0A). Both
// carry 35-byte class records:
//
//   class id u16, window u32, clear u32, alert u32, limit u32,
//   disconnect u32, current level u32, max u32, last time u32 (milliseconds
//   since the class's previous SNAC), current state u8 (always 0)
//
// Thread-safe: pure functions.
#pragma once

#include <string>

#include "server/RateTracker.h"

namespace server {

// The count of classes, every class's record as the tracker sees it at
// `now`, then per class its id, the count of its members and each member's
// family and subtype.
std::string RateInfoBody(const RateTracker& tracker, RateTracker::Clock::time_point now);
// The code, then the record of the notice's class.
std::string RateChangeBody(const RateTracker& tracker, const RateTracker::Notice& notice);

}  // namespace server
