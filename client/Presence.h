// Presence: the status words and their canonical values, the packets that
// announce the account's status and direct-connection address and upload
// its contact, visible and invisible lists at login, and the reading of the
// server's notification that a watched user came online.
//
// Builders restart `pkt` with a FLAP header carrying the current `seq` and
// advance `seq`; the bytes to send are the first `pkt.Len` bytes. Every SNAC
// built here has flags 0 and request id 0.
//
// Thread-safe: free functions over the caller's records. ParseUserOnline
// calls its callback on the calling thread, before it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "icq/Conversions.h"
#include "icq/ICQTypes.h"
#include "icq/PacketBuffer.h"

namespace icq {

// Canonical status values, the results of NormalizeStatus.
inline constexpr std::uint32_t kStatusOnline = 0x00000000;
inline constexpr std::uint32_t kStatusAway = 0x00000001;
inline constexpr std::uint32_t kStatusNotAvailable = 0x00000005;
inline constexpr std::uint32_t kStatusOccupied = 0x00000011;
inline constexpr std::uint32_t kStatusDoNotDisturb = 0x00000013;
inline constexpr std::uint32_t kStatusFreeForChat = 0x00000020;
inline constexpr std::uint32_t kStatusInvisible = 0x00000100;
inline constexpr std::uint32_t kStatusOffline = 0xFFFFFFFF;
// A flag in the high word that Login adds on request.
inline constexpr std::uint32_t kStatusFlagBirthday = 0x00080000;

// Maps any status word to one of the canonical values above. Bits are
// weighed in a fixed order, so invisible together with away is away.
std::uint32_t NormalizeStatus(std::uint32_t status);

// Whether the login uploads the visible list (status normalises to
// invisible) rather than the invisible list.
bool UsesVisibleList(std::uint32_t status);
// The idle time announced at login: 60 seconds when the status normalises
// to away or not available, else 0.
std::uint32_t IdleSecondsFor(std::uint32_t status);

// A contact line as a UIN: decimal digits only, at most 4,294,967,295.
std::optional<std::uint32_t> ContactUIN(std::string_view line);

// SNAC(3,0x04): every line that is a UIN in decimal (digits only, at most
// 4,294,967,295) as a byte-length text without leading zeros, in list order.
// Other lines are skipped. When no line is left the packet is not built:
// the function returns false and leaves `pkt` and `seq` untouched, and the
// caller sends nothing.
bool BuildContactList(TPacketBuffer& pkt, std::uint16_t& seq,
                      const std::vector<std::string>& contactList);
// SNAC(3,0x04) and SNAC(3,0x05) with one UIN as a byte-length text: start
// and stop watching its presence while online.
void BuildAddContact(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin);
void BuildRemoveContact(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin);
// SNAC(9,0x05) and SNAC(9,0x07): every line as a byte-length text, as it
// stands; an empty list gives the SNAC without a body.
void BuildVisibleList(TPacketBuffer& pkt, std::uint16_t& seq,
                      const std::vector<std::string>& visibleList);
void BuildInvisibleList(TPacketBuffer& pkt, std::uint16_t& seq,
                        const std::vector<std::string>& invisibleList);
// SNAC(1,0x11).
void BuildIdleTime(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t seconds);

// What the status packet tells other clients about reaching us directly.
struct DirectConnectionInfo {
  std::uint32_t internalIP;  // network order, as in in_addr
  std::uint32_t port;
  std::uint8_t connectionType;
  std::uint32_t cookie;
};

// 0x04 without a proxy; 0x02 behind any proxy (SOCKS4, SOCKS5, HTTPS and
// HTTP alike): the peer must then wait for us to connect.
std::uint8_t ConnectionTypeFor(TProxyType type);
// The block's values: with a manager its local address and cookie, and its
// listening port unless a proxy is in use; without one zeros, but the
// connection type all the same.
DirectConnectionInfo DirectConnectionInfoFor(TProxyType proxyType, bool hasManager,
                                             std::uint32_t localIP, std::uint16_t listenPort,
                                             std::uint32_t cookie);
// SNAC(1,0x1E): TLV 0x0006 status, TLV 0x0008 zero, TLV 0x000C the 37-byte
// direct-connection block.
void BuildStatus(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t status,
                 const DirectConnectionInfo& direct);

// What one SNAC(3,0x0B) says about a user; absent fields stay zero.
struct TUserOnlineInfo {
  std::string UIN;
  std::uint32_t Status = 0;
  std::uint16_t Idle = 0;
  TDateTime OnlineTime = 0;
  std::uint32_t ExternalIP = 0;  // network order, as in in_addr
  std::uint32_t InternalIP = 0;  // network order, as in in_addr
  std::uint16_t Port = 0;
  std::uint8_t ConnectionType = 0;
  std::uint8_t ProtoVer = 0;
  std::uint32_t DCCookie = 0;
  std::uint32_t ICQVersion = 0;
  std::uint32_t MirandaVersion = 0;
  std::uint8_t UserCaps = 0;
  // TLV 0x000D as it came, and whether the notification had one.
  bool HasCapabilities = false;
  std::string Capabilities;
};

// Whether a peer of this connection type can be handed to the
// direct-connection manager (0x04 and 0x02).
bool IsDirectConnectionType(std::uint8_t connectionType);

// The bits of the capability identifiers found anywhere in `capabilities`.
std::uint8_t UserCapsFrom(std::string_view capabilities);

// Reads SNAC(3,0x0B) from `pkt.Len` (just after the SNAC header) into `info`.
// Returns false, with no callback, when the notification lists no TLVs.
// `onExternalAddress` runs each time TLV 0x000A is read, with what has been
// read so far: the direct-connection hand-off depends on a TLV 0x000C that
// came before it. A truncated or hostile notification ends with zeros in
// place of the missing fields; the walk stops at the end of the buffer.
bool ParseUserOnline(TPacketBuffer& pkt, TUserOnlineInfo& info,
                     const std::function<void(const TUserOnlineInfo& soFar)>& onExternalAddress);

}  // namespace icq
