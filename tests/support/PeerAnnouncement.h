// The server's user-online notification (SNAC(3,0x0B) body) for a peer
// that can be reached directly, written out by hand for tests that play a
// peer: TLV 0x000C (internal address, 127.0.0.1 unless given, port,
// connection type, protocol 8, the cookie big-endian, as a client announces
// it in its status) before TLV 0x000A (external address, 127.0.0.1 unless
// given).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace testsupport {

// An IPv4 address as its four bytes on the wire.
using WireAddress = std::array<std::uint8_t, 4>;
inline constexpr WireAddress kLoopbackWire{127, 0, 0, 1};

inline std::string PeerOnlineNotification(std::uint32_t uin, std::uint8_t connectionType,
                                          std::uint32_t cookie, std::uint16_t port,
                                          WireAddress internal = kLoopbackWire,
                                          WireAddress external = kLoopbackWire) {
  const auto bytes = [](const WireAddress& address) {
    return std::string(address.begin(), address.end());
  };
  const auto u16 = [](std::string& out, std::uint16_t value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
  };
  const auto u32 = [&u16](std::string& out, std::uint32_t value) {
    u16(out, static_cast<std::uint16_t>(value >> 16));
    u16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  };
  const std::string uinText = std::to_string(uin);
  std::string body;
  body += static_cast<char>(uinText.size());
  body += uinText;
  u16(body, 0);  // warning level
  u16(body, 2);  // TLVs
  u16(body, 0x000C);
  u16(body, 37);
  body += bytes(internal);
  u32(body, port);
  body += static_cast<char>(connectionType);
  u16(body, 8);
  u32(body, cookie);
  body += std::string(8, '\0');
  u32(body, 0);  // ICQ version
  u32(body, 0);  // another client's version
  body += std::string(6, '\0');
  u16(body, 0x000A);
  u16(body, 4);
  body += bytes(external);
  return body;
}

// A number with its four bytes in the reverse order: a peer writes its
// cookie into its init little-endian, the other way round from its status.
constexpr std::uint32_t ByteSwap32(std::uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

}  // namespace testsupport
