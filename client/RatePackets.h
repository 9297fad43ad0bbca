// Reading the server's rate classes: SNAC(1,7), the classes and which SNACs
// count in each, and SNAC(1,0x0A), a change of one class's state.
//
// Each class record is 35 bytes: id (16 bits), window, clear, alert, limit,
// disconnect, current and maximum level, the time since the class's last
// SNAC (32 bits each) and a state byte. The readers stop at the end of the
// SNAC data: a record or group cut short there is left out.
//
// A class is read into sane bounds (SaneRateClass): a server that announced
// a window of four billion SNACs or levels of 49 days would otherwise have
// the client hold its SNACs for weeks.
//
// Thread-safe: free functions over the caller's records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "icq/PacketBuffer.h"
#include "client/RateLimiter.h"

namespace icq {

struct RateInfo {
  std::vector<RateClass> classes;
  std::vector<RateGroupMember> members;
};

struct RateChange {
  std::uint16_t code = 0;
  std::vector<RateClass> classes;
};

// The largest window a class is taken to have (the original classes have
// 10 to 80), and the largest level in ms: at most a minute between two SNACs
// of a class at the steady pace (the original classes have at most 8 s).
// With these a SNAC waits about a minute at the very most after the one
// before it, and no more than two hours even from a level of 0.
inline constexpr std::uint32_t kMaxRateWindow = 128;
inline constexpr std::uint32_t kMaxRateLevel = 60'000;

// The window from 1 to kMaxRateWindow, the max level at most kMaxRateLevel,
// and every other level at most the max level.
RateClass SaneRateClass(RateClass rate);

// `pkt.Len` stands right after the SNAC header; `end` is the number of SNAC
// data bytes in `pkt.Buf` (header included).
RateInfo ParseRateInfo(TPacketBuffer& pkt, std::size_t end);
RateChange ParseRateChange(TPacketBuffer& pkt, std::size_t end);

}  // namespace icq
