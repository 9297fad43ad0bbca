// The framing of a peer connection's byte stream: every packet is a 16-bit
// little-endian length and then that many bytes of body, whose first byte
// is the packet's command. A packet is kept whole, length first, until it
// has been taken; a length that announces more than kPeerMaxBody is an
// overrun (body and prefix would not fit the receiver's 8,192 bytes).
//
// No socket here: the connection hands in what arrived, in any pieces.
// One thread at a time, like the connection that owns it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "icq/PacketBuffer.h"

namespace direct {

class PeerFramer {
 public:
  enum class Result : std::uint8_t {
    NeedMore,  // everything was taken and no packet is whole yet
    Packet,    // packet() holds a whole packet
    Overrun,   // a length prefix announced more than kPeerMaxBody
  };

  // Takes bytes from the front of `input` until a packet is whole, an
  // overrun shows, or `input` is used up; `input` keeps what was not taken.
  // After an overrun nothing more is taken.
  Result Take(std::span<const std::uint8_t>& input);

  // The last whole packet, length prefix included; valid until the next
  // Take.
  std::span<const std::uint8_t> packet() const { return {buffer_.data(), have_}; }

 private:
  static constexpr std::size_t kPrefix = 2;

  std::size_t Expected() const { return kPrefix + (buffer_[0] | buffer_[1] << 8); }

  std::array<std::uint8_t, icq::PKT_CAPACITY> buffer_{};
  std::size_t have_ = 0;
  bool whole_ = false;    // buffer_ holds the packet handed out last
  bool overrun_ = false;  // the stream can no longer be framed
};

// A body as it goes on the wire: its length, then the body. A body longer
// than kPeerMaxBody is cut to that length.
std::vector<std::uint8_t> FramePeerPacket(std::span<const std::uint8_t> body);

}  // namespace direct
