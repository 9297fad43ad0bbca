/*
 * Serialises rate classes into the bodies of the rate-information and rate-change SNACs, using the
 * tracker's table and its per-class snapshots. Both bodies share AppendRecord, which writes the
 * 35-byte record.
 */
#include "server/RatePackets.h"

#include "server/ServerPackets.h"

namespace server {
namespace {

void AppendRecord(std::string& out, const RateClass& c, const RateTracker::Snapshot& snapshot) {
  AppendU16(out, c.id);
  // Eight u32 values follow the u16 id; the level and the time since the last SNAC come from the
  // snapshot, and the rest from the class.
  for (const std::uint32_t value : {c.window, c.clear, c.alert, c.limit, c.disconnect,
                                    snapshot.level, c.max, snapshot.sinceLast}) {
    AppendU32(out, value);
  }
  AppendU8(out, 0);  // current state: the client keeps its own
}

}  // namespace

std::string RateInfoBody(const RateTracker& tracker, RateTracker::Clock::time_point now) {
  const std::vector<RateClass>& classes = tracker.table().classes;
  std::string body;
  // Tables are checked to fit one FLAP, so the counts fit their fields.
  AppendU16(body, static_cast<std::uint16_t>(classes.size()));
  // All records come first, then the member lists in the same class order.
  for (std::size_t i = 0; i < classes.size(); ++i) {
    AppendRecord(body, classes[i], tracker.snapshot(i, now));
  }
  for (const RateClass& c : classes) {
    AppendU16(body, c.id);
    AppendU16(body, static_cast<std::uint16_t>(c.members.size()));
    for (const SnacId& snac : c.members) {
      AppendU16(body, snac.family);
      AppendU16(body, snac.subtype);
    }
  }
  return body;
}

std::string RateChangeBody(const RateTracker& tracker, const RateTracker::Notice& notice) {
  std::string body;
  AppendU16(body, static_cast<std::uint16_t>(notice.code));
  // at() throws on an index outside the table.
  AppendRecord(body, tracker.table().classes.at(notice.classIndex), notice.snapshot);
  return body;
}

}  // namespace server
