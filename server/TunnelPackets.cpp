/*
 * Builds and parses the HTTP tunnel's packets with big-endian helpers. MakeTunnelPacket writes the
 * common 14-byte header, and MakeTunnelHello writes the shorter hello layout. SplitTunnelPackets
 * cuts a body into type and payload pairs, failing whole on any bad length. ParseTunnelLogin reads
 * the host and port that a login names.
 */
#include "server/TunnelPackets.h"

namespace server {
namespace {

void PutU16(std::string& out, std::uint16_t value) {
  // The high byte comes first, so 0x0443 becomes 0x04 then 0x43.
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

void PutU32(std::string& out, std::uint32_t value) {
  PutU16(out, static_cast<std::uint16_t>(value >> 16));
  PutU16(out, static_cast<std::uint16_t>(value & 0xFFFF));
}

std::uint16_t GetU16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) << 8 |
                                    static_cast<std::uint8_t>(bytes[at + 1]));
}

}  // namespace

std::string MakeTunnelPacket(std::uint16_t type, std::string_view payload) {
  std::string packet;
  packet.reserve(kTunnelHeaderSize + payload.size());
  // The length field counts the 12 header bytes after itself plus the payload. A 100-byte payload
  // gives L = 112 and a 114-byte packet.
  PutU16(packet, static_cast<std::uint16_t>(kTunnelHeaderSize - 2 + payload.size()));
  PutU16(packet, kTunnelVersion);
  PutU16(packet, type);
  PutU32(packet, 0);
  PutU32(packet, 1);
  packet += payload;
  return packet;
}

std::string MakeTunnelHello(const SessionId& id, std::string_view host, std::uint16_t port) {
  // The length, version, type and these six zeros put the id at offset 12.
  std::string fields(6, '\0');
  fields.append(id.begin(), id.end());
  PutU16(fields, static_cast<std::uint16_t>(host.size()));
  fields += host;
  // The port goes low byte first, so 5190 (0x1446) is written as 0x46, 0x14.
  fields += static_cast<char>(port & 0xFF);
  fields += static_cast<char>(port >> 8);

  std::string packet;
  PutU16(packet, static_cast<std::uint16_t>(4 + fields.size()));
  PutU16(packet, kTunnelVersion);
  PutU16(packet, kTunnelHello);
  return packet + fields;
}

std::optional<std::vector<TunnelPacket>> SplitTunnelPackets(std::string_view body) {
  std::vector<TunnelPacket> packets;
  while (!body.empty()) {
    if (body.size() < kTunnelHeaderSize) return std::nullopt;
    const std::size_t length = GetU16(body, 0);
    // L must cover the 12 header bytes after the length field, and the whole packet must lie
    // within the body.
    if (length < kTunnelHeaderSize - 2 || 2 + length > body.size()) return std::nullopt;
    // The type sits at offset 4, and the payload is the L - 12 bytes after the header.
    packets.push_back({GetU16(body, 4), std::string(body.substr(kTunnelHeaderSize, length - 12))});
    body.remove_prefix(2 + length);
  }
  return packets;
}

std::optional<TunnelTarget> ParseTunnelLogin(std::string_view payload) {
  if (payload.size() < 2) return std::nullopt;
  const std::size_t hostLength = GetU16(payload, 0);
  // The size must be exact: 2 + host + 2, with no trailing bytes.
  if (hostLength == 0 || payload.size() != 2 + hostLength + 2) return std::nullopt;
  return TunnelTarget{std::string(payload.substr(2, hostLength)), GetU16(payload, 2 + hostLength)};
}

std::string SessionIdText(const SessionId& id) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : id) {
    // The high nibble comes first, so byte 0x3A gives "3a".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace server
