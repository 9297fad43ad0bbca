// Reading the server's rate classes: SNAC(1,7), the classes and which SNACs
// count in each, and SNAC(1,0x0A), a change of one class's state.
//
// Each class record is 35 bytes: id (16 bits), window, clear, alert, limit,
// disconnect, current and maximum level, the time since the class's last
// SNAC (32 bits each) and a state byte. The readers stop at the end of the
// SNAC data: a record or group cut short there is left out.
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

// `pkt.Len` stands right after the SNAC header; `end` is the number of SNAC
// data bytes in `pkt.Buf` (header included).
RateInfo ParseRateInfo(TPacketBuffer& pkt, std::size_t end);
RateChange ParseRateChange(TPacketBuffer& pkt, std::size_t end);

}  // namespace icq
