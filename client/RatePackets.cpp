/*
 * Reads SNAC(1,7) into classes and group members, and SNAC(1,0x0A) into a code and classes. Left
 * bounds every loop by both `end` and the buffer. ReadClass consumes one whole record and passes
 * it through SaneRateClass, so every class returned is already clamped. Groups follow the classes
 * and are read until fewer than 4 bytes remain.
 */
#include "client/RatePackets.h"

#include <algorithm>

namespace icq {

namespace {

// A 2-byte id, seven 4-byte values, a 4-byte time and a state byte: 2+28+4+1 = 35.
constexpr std::size_t kClassRecordSize = 35;
constexpr std::size_t kGroupHeaderSize = 4;
constexpr std::size_t kMemberSize = 4;

// The bytes left before `end`, never more than the buffer holds. Past the
// read guard nothing reads or advances any more, so nothing is left there.
std::size_t Left(const TPacketBuffer& pkt, std::size_t end) {
  // Capping `end` keeps a claimed size larger than the buffer from letting the loops run past it.
  end = std::min(end, PKT_CAPACITY);
  if (pkt.Len > PKT_READ_GUARD || pkt.Len >= end) return 0;
  return end - pkt.Len;
}

RateClass ReadClass(TPacketBuffer& pkt) {
  RateClass rate;
  rate.id = static_cast<std::uint16_t>(PktReadInt(pkt, 2));
  rate.window = PktReadInt(pkt, 4);
  rate.clear = PktReadInt(pkt, 4);
  rate.alert = PktReadInt(pkt, 4);
  rate.limit = PktReadInt(pkt, 4);
  rate.disconnect = PktReadInt(pkt, 4);
  rate.current = PktReadInt(pkt, 4);
  rate.max = PktReadInt(pkt, 4);
  // Read only to advance the cursor; the value is not kept.
  PktReadInt(pkt, 4);  // time since the class's last SNAC
  PktReadInt(pkt, 1);  // state
  return SaneRateClass(rate);
}

}  // namespace

RateClass SaneRateClass(RateClass rate) {
  // For window 0, max 100,000 and current 70,000 this gives window 1, max 60,000 and current
  // 60,000. The max is capped first so that the loop compares against the capped value.
  rate.window = std::clamp<std::uint32_t>(rate.window, 1, kMaxRateWindow);
  rate.max = std::min(rate.max, kMaxRateLevel);
  for (std::uint32_t* level : {&rate.clear, &rate.alert, &rate.limit, &rate.disconnect,
                               &rate.current})
    *level = std::min(*level, rate.max);
  return rate;
}

RateInfo ParseRateInfo(TPacketBuffer& pkt, std::size_t end) {
  RateInfo info;
  if (Left(pkt, end) < 2) return info;
  const std::uint32_t count = PktReadInt(pkt, 2);
  // A count larger than the data stops at the last whole record.
  for (std::uint32_t i = 0; i < count && Left(pkt, end) >= kClassRecordSize; ++i) {
    info.classes.push_back(ReadClass(pkt));
  }
  while (Left(pkt, end) >= kGroupHeaderSize) {
    const auto classId = static_cast<std::uint16_t>(PktReadInt(pkt, 2));
    const std::uint32_t members = PktReadInt(pkt, 2);
    // A member count that runs past the data stops at the last whole member; fewer than 4 bytes
    // are then left, which also ends the group loop.
    for (std::uint32_t i = 0; i < members && Left(pkt, end) >= kMemberSize; ++i) {
      RateGroupMember member;
      member.classId = classId;
      member.family = static_cast<std::uint16_t>(PktReadInt(pkt, 2));
      member.subtype = static_cast<std::uint16_t>(PktReadInt(pkt, 2));
      info.members.push_back(member);
    }
  }
  return info;
}

RateChange ParseRateChange(TPacketBuffer& pkt, std::size_t end) {
  RateChange change;
  if (Left(pkt, end) < 2) return change;
  change.code = static_cast<std::uint16_t>(PktReadInt(pkt, 2));
  while (Left(pkt, end) >= kClassRecordSize) change.classes.push_back(ReadClass(pkt));
  return change;
}

}  // namespace icq
