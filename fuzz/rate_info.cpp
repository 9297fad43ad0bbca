// The server's rate classes, SNAC(1,7) and SNAC(1,0x0A), as the client reads
// them, and the limiter planning with whatever numbers they hold: no read
// outside the packet, no endless walk, no overflow in the level arithmetic.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "icq/PacketBuffer.h"
#include "client/RateLimiter.h"
#include "client/RatePackets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static icq::TPacketBuffer pkt;
  std::memset(pkt.Buf, 0, sizeof pkt.Buf);
  const std::size_t length = size < sizeof pkt.Buf ? size : sizeof pkt.Buf;
  std::memcpy(pkt.Buf, data, length);

  pkt.Len = icq::SNAC_HDR_SIZE;
  const icq::RateInfo info = icq::ParseRateInfo(pkt, length);
  pkt.Len = icq::SNAC_HDR_SIZE;
  const icq::RateChange change = icq::ParseRateChange(pkt, length);

  icq::RateLimiter limiter(200);
  std::uint32_t now = 0xFFFFF000u;  // across the wrap of the tick counter
  limiter.setClasses(info.classes, info.members, now);
  for (const icq::RateClass& reported : change.classes) limiter.change(change.code, reported, now);
  for (const icq::RateClass& rate : info.classes) {
    for (int i = 0; i < 4; ++i) {
      now += limiter.delay(rate.id, now);
      limiter.sent(rate.id, now);
    }
  }
  return 0;
}
