/*
 * Writes and reads the tunnel's packets. TunnelPacketReader walks a received body by its length
 * words and hands out views into it, and SplitTunnelPackets collects every packet or refuses the
 * body. The Make functions write their headers big-endian through PutU16 and PutU32. The hello and
 * login parsers check each field against the end of its packet before reading it; only the hello
 * keeps its port little-endian.
 */
#include "icq/TunnelCodec.h"

#include <algorithm>

#include "icq/WireWord.h"

namespace icq {
namespace {

// The type word's offset from the packet's first byte, after the length word and the version.
constexpr std::size_t kTypeAt = 4;
// The hello reply's fields, counted from the packet's length field.
constexpr std::size_t kHelloIdAt = 12;
// 12 + 16 = 28: the host's length word follows the 16 id bytes.
constexpr std::size_t kHelloHostAt = kHelloIdAt + std::tuple_size_v<SessionId>;
// The login payload: the host's length word and the port after it.
constexpr std::size_t kLoginFieldsSize = 4;

// High byte first; PutU32 writes its high word first in the same way.
void PutU16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

void PutU32(std::string& out, std::uint32_t value) {
  PutU16(out, static_cast<std::uint16_t>(value >> 16));
  PutU16(out, static_cast<std::uint16_t>(value & 0xFFFF));
}

}  // namespace

// The short-body test runs first, so rest_.size() - 2 cannot wrap. Once stopped_ is set, every
// later call returns nullopt without reading, and the unread bytes stay in rest_ for consumedAll.
std::optional<TunnelPacket> TunnelPacketReader::next() {
  if (stopped_ || rest_.size() < 2) {
    stopped_ = true;
    return std::nullopt;
  }
  const std::size_t length = WordAt(rest_, 0);
  if (length < kTunnelMinLength || length > maxLength_ || length > rest_.size() - 2) {
    stopped_ = true;
    return std::nullopt;
  }
  // With L = 17 the packet is 19 bytes, and its payload is the 5 bytes from offset 14.
  const std::string_view bytes = rest_.substr(0, 2 + length);
  rest_.remove_prefix(bytes.size());
  return TunnelPacket{WordAt(bytes, kTypeAt), bytes.substr(kTunnelHeaderSize), bytes};
}

std::string MakeTunnelPacket(std::uint16_t type, std::string_view payload) {
  std::string packet;
  packet.reserve(kTunnelHeaderSize + payload.size());
  // A 5-byte payload gives L = 17, a packet of 19 bytes.
  PutU16(packet, static_cast<std::uint16_t>(kTunnelMinLength + payload.size()));
  PutU16(packet, kTunnelVersion);
  PutU16(packet, type);
  PutU32(packet, 0);
  PutU32(packet, 1);
  packet += payload;
  return packet;
}

std::string MakeTunnelHello(const SessionId& id, std::string_view host, std::uint16_t port) {
  // 12 - 4 - 2 = 6 zero bytes put the id at offset 12. L counts the version and type (4) plus
  // these fields: a 1-byte host gives 6 + 16 + 2 + 1 + 2 = 27 fields and L = 31.
  std::string fields(kHelloIdAt - kTypeAt - 2, '\0');
  fields.append(id.begin(), id.end());
  PutU16(fields, static_cast<std::uint16_t>(host.size()));
  fields += host;
  fields += static_cast<char>(port & 0xFF);
  fields += static_cast<char>(port >> 8);

  std::string packet;
  PutU16(packet, static_cast<std::uint16_t>(4 + fields.size()));
  PutU16(packet, kTunnelVersion);
  PutU16(packet, kTunnelHello);
  return packet + fields;
}

namespace {

// The characters of a host name, an IPv4 address, a bracketed IPv6 address
// and a port: the hello's host goes into request lines, where anything else
// could end the line or change the path.
bool IsAuthority(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
  });
}

}  // namespace

std::optional<TunnelHello> ParseTunnelHello(const TunnelPacket& packet) {
  const std::string_view bytes = packet.bytes;
  // Enough bytes to read the host's length word at 28. With a 3-byte host the port sits at 33, and
  // the packet must hold 35 bytes.
  if (bytes.size() < kHelloHostAt + 2) return std::nullopt;
  const std::size_t hostLength = WordAt(bytes, kHelloHostAt);
  const std::size_t portAt = kHelloHostAt + 2 + hostLength;
  if (bytes.size() < portAt + 2) return std::nullopt;
  const std::string_view host = bytes.substr(kHelloHostAt + 2, hostLength);
  if (!IsAuthority(host)) return std::nullopt;
  TunnelHello hello;
  std::copy_n(bytes.begin() + kHelloIdAt, hello.id.size(), hello.id.begin());
  hello.host = std::string(host);
  // Low byte first, the order MakeTunnelHello writes.
  hello.port = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[portAt]) |
                                          static_cast<std::uint8_t>(bytes[portAt + 1]) << 8);
  return hello;
}

std::string MakeTunnelLogin(std::string_view host, std::uint16_t port) {
  // Only a host of some 64 KB could be cut: the packet's length must hold.
  host = host.substr(0, kTunnelMaxPayload - kLoginFieldsSize);
  // Only the payload, with no 14-byte header. A host of 65519 bytes gives 65523, which is
  // kTunnelMaxPayload.
  std::string payload;
  payload.reserve(kLoginFieldsSize + host.size());
  PutU16(payload, static_cast<std::uint16_t>(host.size()));
  payload += host;
  PutU16(payload, port);
  return payload;
}

std::optional<std::vector<TunnelPacket>> SplitTunnelPackets(std::string_view body) {
  // An empty body yields an empty vector, because the reader stops at once with nothing left
  // unread.
  TunnelPacketReader reader(body, kTunnelMaxLength);
  std::vector<TunnelPacket> packets;
  while (const std::optional<TunnelPacket> packet = reader.next()) packets.push_back(*packet);
  // A packet that fails the reader's checks leaves bytes unread, so the whole body is refused.
  if (!reader.consumedAll()) return std::nullopt;
  return packets;
}

std::optional<TunnelTarget> ParseTunnelLogin(std::string_view payload) {
  if (payload.size() < 2) return std::nullopt;
  const std::size_t hostLength = WordAt(payload, 0);
  // Exactly four bytes besides the host, so trailing bytes are refused like missing ones: a 3-byte
  // host needs a 7-byte payload.
  if (hostLength == 0 || payload.size() != kLoginFieldsSize + hostLength) return std::nullopt;
  return TunnelTarget{std::string(payload.substr(2, hostLength)), WordAt(payload, 2 + hostLength)};
}

std::string SessionIdText(const SessionId& id) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * id.size());
  // High nibble first: 0x3A becomes "3a".
  for (const std::uint8_t byte : id) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace icq
