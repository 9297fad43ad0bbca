// The packets of the HTTP tunnel, as the client and the gateway both write
// and read them. Every HTTP body, both ways, is a sequence of them,
// big-endian unless said:
//
//   2  L: the number of bytes that follow
//   2  version (0x0443)
//   2  type
//   4  0
//   4  1
//   L - 12 bytes of payload
//
// The hello reply is the exception: its reader takes the 16 session-id bytes
// from offset 12, so the gateway writes only six zero bytes after the type.
//
// The readers work on a view of the received body and hand out views into
// it: nothing is copied, and every field is checked against the end of its
// packet before it is read, so that a read past a packet's end is a read
// past the body, where the sanitizers see it.
//
// Thread-safe: pure functions; a TunnelPacketReader belongs to one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace icq {

enum TunnelType : std::uint16_t {
  kTunnelHello = 2,  // gateway to client: the session id and where to go next
  kTunnelLogin = 3,  // client to gateway: the ICQ server to connect to
  kTunnelData = 5,   // both ways: FLAP bytes
  kTunnelClose = 7,  // gateway to client: the server connection is gone
};

inline constexpr std::uint16_t kTunnelVersion = 0x0443;
inline constexpr std::size_t kTunnelHeaderSize = 14;
// The smallest L: version, type and the eight fixed bytes.
inline constexpr std::size_t kTunnelMinLength = kTunnelHeaderSize - 2;
// The largest L the client reads; a longer packet ends its reading of a body.
inline constexpr std::size_t kTunnelClientMaxLength = 8192;
// The largest L the length field can hold.
inline constexpr std::size_t kTunnelMaxLength = 0xFFFF;
inline constexpr std::size_t kTunnelMaxPayload = kTunnelMaxLength - kTunnelMinLength;
// The gateway's data packets: whole thousands keep well below the client's
// limit.
inline constexpr std::size_t kTunnelMaxData = 8000;

using SessionId = std::array<std::uint8_t, 16>;

// One packet, viewed inside the body it was read from.
struct TunnelPacket {
  std::uint16_t type = 0;
  std::string_view payload;  // from offset 14
  std::string_view bytes;    // the whole packet, length field included
};

struct TunnelTarget {
  std::string host;
  std::uint16_t port = 0;
};

struct TunnelHello {
  SessionId id{};
  std::string host;  // where the monitor and data requests go
  std::uint16_t port = 0;
};

inline std::string_view AsChars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline std::span<const std::uint8_t> AsBytes(std::string_view chars) {
  return {reinterpret_cast<const std::uint8_t*>(chars.data()), chars.size()};
}

// Reads a body packet by packet, from its first byte on.
class TunnelPacketReader {
 public:
  // Packets with an L above `maxLength` end the reading.
  TunnelPacketReader(std::string_view body, std::size_t maxLength)
      : rest_(body), maxLength_(maxLength) {}
  TunnelPacketReader(std::span<const std::uint8_t> body, std::size_t maxLength)
      : TunnelPacketReader(AsChars(body), maxLength) {}

  // The next packet; nullopt at the end of the body and, for good, at the
  // first bytes that are no packet: fewer than two left, an L below 12 or
  // above the limit, or a packet that reaches past the end of the body.
  std::optional<TunnelPacket> next();

  // Every byte of the body has been read as packets.
  bool consumedAll() const { return rest_.empty(); }

 private:
  std::string_view rest_;
  std::size_t maxLength_;
  bool stopped_ = false;
};

// A packet with the common 14-byte header; the payload must be at most
// kTunnelMaxPayload bytes.
std::string MakeTunnelPacket(std::uint16_t type, std::string_view payload);

// The type-2 reply: the id at offset 12, then `host` as a word-length string
// and `port` little-endian.
std::string MakeTunnelHello(const SessionId& id, std::string_view host, std::uint16_t port);

// The hello reply's fields, read from offset 12 of `packet` (the whole
// packet); nullopt when the packet ends before the port's second byte, or
// when the host holds anything but the characters of a host name, an
// address and a port.
std::optional<TunnelHello> ParseTunnelHello(const TunnelPacket& packet);

// The login payload: a word-length host name and a big-endian port.
std::string MakeTunnelLogin(std::string_view host, std::uint16_t port);

// Every packet of a body, or nullopt when one is shorter than its header or
// reaches past the end: a body that does not split cleanly is refused whole.
std::optional<std::vector<TunnelPacket>> SplitTunnelPackets(std::string_view body);

// The login payload read back; nullopt when it is cut short, longer, or names
// no host.
std::optional<TunnelTarget> ParseTunnelLogin(std::string_view payload);

// The 32 lowercase hexadecimal digits of the id, in wire order.
std::string SessionIdText(const SessionId& id);

}  // namespace icq
