/*
 * Cuts a peer's byte stream into length-prefixed packets, and builds the same framing for outgoing
 * bodies. Take keeps state across calls, so a packet can arrive over several reads.
 */
#include "direct/PeerFramer.h"

#include <algorithm>
#include <cstring>

#include "direct/PeerPackets.h"

namespace direct {

PeerFramer::Result PeerFramer::Take(std::span<const std::uint8_t>& input) {
  if (overrun_) return Result::Overrun;
  // The packet handed out last is dropped only now, so packet() stays valid until this call.
  if (whole_) {
    have_ = 0;
    whole_ = false;
  }
  while (!input.empty()) {
    // The prefix is read first, then the rest up to the length it announces. For example, 03 00 AA
    // BB CC gives Expected 5 and returns Packet.
    const std::size_t wanted = have_ < kPrefix ? kPrefix : Expected();
    const std::size_t count = std::min(wanted - have_, input.size());
    std::memcpy(buffer_.data() + have_, input.data(), count);
    have_ += count;
    input = input.subspan(count);
    if (have_ < kPrefix) continue;
    if (Expected() - kPrefix > kPeerMaxBody) {
      overrun_ = true;
      return Result::Overrun;
    }
    // A prefix of 00 00 is a whole packet at once, with an empty body.
    if (have_ == Expected()) {
      whole_ = true;
      return Result::Packet;
    }
  }
  return Result::NeedMore;
}

std::vector<std::uint8_t> FramePeerPacket(std::span<const std::uint8_t> body) {
  const std::size_t length = std::min<std::size_t>(body.size(), kPeerMaxBody);
  std::vector<std::uint8_t> wire;
  wire.reserve(length + 2);
  wire.push_back(static_cast<std::uint8_t>(length & 0xFF));
  // For example, 300 bytes of body gives the prefix 2C 01.
  wire.push_back(static_cast<std::uint8_t>(length >> 8));
  wire.insert(wire.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length));
  return wire;
}

}  // namespace direct
