// The packets of the HTTP tunnel as the gateway reads and writes them. Every
// HTTP body, both ways, is a sequence of them, big-endian unless said:
//
//   2  L: the number of bytes that follow
//   2  version (0x0443)
//   2  type
//   4  0
//   4  1
//   L - 12 bytes of payload
//
// The hello reply is the exception: its reader takes the 16 session-id bytes
// from offset 12, so it has only six zero bytes after the type.
//
// Thread-safe: pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

enum TunnelType : std::uint16_t {
  kTunnelHello = 2,  // gateway to client: the session id and where to go next
  kTunnelLogin = 3,  // client to gateway: the ICQ server to connect to
  kTunnelData = 5,   // both ways: FLAP bytes
  kTunnelClose = 7,  // gateway to client: the server connection is gone
};

inline constexpr std::uint16_t kTunnelVersion = 0x0443;
inline constexpr std::size_t kTunnelHeaderSize = 14;
// The client refuses packets longer than 8,192 bytes after the length field;
// whole thousands keep well below that.
inline constexpr std::size_t kTunnelMaxData = 8000;

using SessionId = std::array<std::uint8_t, 16>;

struct TunnelPacket {
  std::uint16_t type = 0;
  std::string payload;
};

struct TunnelTarget {
  std::string host;
  std::uint16_t port = 0;
};

// A packet with the common 14-byte header; the payload must leave L within
// 16 bits.
std::string MakeTunnelPacket(std::uint16_t type, std::string_view payload);

// The type-2 reply: the id at offset 12, then `host` as a word-length string
// and `port` little-endian.
std::string MakeTunnelHello(const SessionId& id, std::string_view host, std::uint16_t port);

// Every packet of a body, or nullopt when one is shorter than its header or
// reaches past the end: a body that does not split cleanly is refused whole.
std::optional<std::vector<TunnelPacket>> SplitTunnelPackets(std::string_view body);

// The login payload: a word-length host name and a big-endian port, nothing
// after; nullopt when it is cut short, longer, or names no host.
std::optional<TunnelTarget> ParseTunnelLogin(std::string_view payload);

// The 32 lowercase hexadecimal digits of the id, in wire order.
std::string SessionIdText(const SessionId& id);

}  // namespace server
