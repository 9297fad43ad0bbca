/*
 * Builds the outgoing presence SNACs (contact, visible and invisible lists, idle time, and status
 * with its direct-connection block) and reads the server's user-online notification. Every builder
 * follows the same order: PktInitFLAP, PktAddSNAC, the body, then PktFinalFLAP. NormalizeStatus
 * reduces any status word to a canonical value. UsesVisibleList and IdleSecondsFor build on it to
 * choose which privacy list the login uploads and what idle time it announces. On the reading
 * side, Skip and ReadAddress keep the cursor inside the buffer and addresses in wire order.
 * ParseUserOnline walks the TLVs into a TUserOnlineInfo and turns the capability TLV into bits
 * through kCapabilityBits.
 */
#include "client/Presence.h"
#include "icq/SnacNumbers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>

namespace icq {

namespace {

// The FLAP channel that carries SNACs; every packet built here uses it.
constexpr std::uint8_t kChannelSnac = 2;

// TLVs of the status SNAC and of the user-online notification.
enum : std::uint16_t {
  kTlvOnlineSince = 0x0003,
  kTlvIdle = 0x0004,
  kTlvStatus = 0x0006,
  kTlvErrorCode = 0x0008,
  kTlvExternalIP = 0x000A,
  kTlvDirectInfo = 0x000C,
  kTlvCapabilities = 0x000D,
};

// The two connection-type bytes of the direct block, and the only two that IsDirectConnectionType
// accepts.
constexpr std::uint8_t kConnectionDirect = 0x04;
constexpr std::uint8_t kConnectionBehindProxy = 0x02;
constexpr std::uint16_t kDirectProtocolVersion = 0x0008;
// Fixed words of the direct-connection block after the cookie.
constexpr std::uint32_t kDirectWebFrontPort = 0x00000050;
constexpr std::uint32_t kDirectClientFeatures = 0x00000003;

// The idle time announced at login when the status normalises to away or not available.
constexpr std::uint32_t kIdleAwaySeconds = 60;

using Capability = std::array<std::uint8_t, 16>;
// Pairs a 16-byte capability identifier with the UserCaps bit it sets.
struct CapabilityBit {
  std::uint8_t bit;
  Capability id;
};
// Each of the five entries owns a distinct single bit, so UserCapsFrom can OR them together
// without one identifier masking another.
constexpr std::array<CapabilityBit, 5> kCapabilityBits = {{
    {0x01,
     {0x09, 0x46, 0x13, 0x44, 0x4C, 0x7F, 0x11, 0xD1, 0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00,
      0x00}},
    {0x02,
     {0x97, 0xB1, 0x27, 0x51, 0x24, 0x3C, 0x43, 0x34, 0xAD, 0x22, 0xD6, 0xAB, 0xF7, 0x3F, 0x14,
      0x92}},
    {0x04,
     {0x09, 0x46, 0x13, 0x49, 0x4C, 0x7F, 0x11, 0xD1, 0x82, 0x22, 0x44, 0x45, 0x53, 0x54, 0x00,
      0x00}},
    {0x08,
     {0x2E, 0x7A, 0x64, 0x75, 0xFA, 0xDF, 0x4D, 0xC8, 0x88, 0x6F, 0xEA, 0x35, 0x95, 0xFD, 0xB6,
      0xDF}},
    {0x10,
     {0x09, 0x46, 0x14, 0x49, 0x4C, 0x7F, 0x11, 0xD1, 0x82, 0x22, 0x44, 0x55, 0x53, 0x54, 0x00,
      0x00}},
}};

// Shared body of BuildAddContact and BuildRemoveContact: one UIN as a byte-length text, with only
// the subtype telling add from remove.
void BuildOneContact(TPacketBuffer& pkt, std::uint16_t& seq, std::uint16_t subtype,
                     std::uint32_t uin) {
  PktInitFLAP(pkt, kChannelSnac, seq);
  PktAddSNAC(pkt, kFamilyBuddy, subtype, 0, 0);
  PktAddUINStr(pkt, uin);
  PktFinalFLAP(pkt);
}

// Writes every line as it stands, empty or non-numeric ones included; with no lines the SNAC has
// only its header.
void BuildTextList(TPacketBuffer& pkt, std::uint16_t& seq, std::uint16_t family,
                   std::uint16_t subtype, const std::vector<std::string>& lines) {
  PktInitFLAP(pkt, kChannelSnac, seq);
  PktAddSNAC(pkt, family, subtype, 0, 0);
  for (const std::string& line : lines) PktAddBStr(pkt, line);
  PktFinalFLAP(pkt);
}

// Moves the cursor on; a length that would take it past the buffer ends the
// reading there instead of letting the 16-bit cursor wrap back into data
// already read.
void Skip(TPacketBuffer& pkt, std::uint32_t count) {
  // The sum is taken in 32 bits and capped before narrowing. Without the cap, a Len of 60 skipping
  // 65,535 bytes would wrap to 59 and reread old data.
  const std::uint32_t target = std::min<std::uint32_t>(pkt.Len + count, PKT_CAPACITY);
  pkt.Len = static_cast<std::uint16_t>(target);
}

// Four bytes as they stand on the wire, kept in network order.
std::uint32_t ReadAddress(TPacketBuffer& pkt) {
  // Splitting the value from its high byte down and copying those bytes into memory puts them back
  // in wire order, whatever the host's byte order.
  const std::uint32_t value = PktReadInt(pkt, 4);
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
      static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  std::uint32_t address = 0;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

// Walks the 37-byte block in the same layout BuildStatus writes: 4+4+1+2+4+8+4+4+6 bytes.
void ReadDirectInfo(TPacketBuffer& pkt, TUserOnlineInfo& info) {
  info.InternalIP = ReadAddress(pkt);
  info.Port = static_cast<std::uint16_t>(PktReadInt(pkt, 4));
  info.ConnectionType = static_cast<std::uint8_t>(PktReadInt(pkt, 1));
  info.ProtoVer = static_cast<std::uint8_t>(PktReadInt(pkt, 2));
  info.DCCookie = PktReadIntLE(pkt, 4);
  // Passes over the two fixed words that BuildStatus writes right after the cookie.
  Skip(pkt, 8);
  info.ICQVersion = PktReadInt(pkt, 4);
  info.MirandaVersion = PktReadInt(pkt, 4);
  Skip(pkt, 6);
}

}  // namespace

// from_chars rejects signs, spaces and values above 4,294,967,295, and `stop != end` rejects
// trailing text, so "12a" gives nullopt. Leading zeros pass, so "007" gives 7.
std::optional<std::uint32_t> ContactUIN(std::string_view line) {
  std::uint32_t uin = 0;
  const char* end = line.data() + line.size();
  const auto [stop, error] = std::from_chars(line.data(), end, uin, 10);
  if (line.empty() || error != std::errc() || stop != end) return std::nullopt;
  return uin;
}

// Combined values are tested before single bits, so the order decides ties. For example, 0x15
// fails the 0x13 mask but matches 0x11, giving occupied rather than not available.
std::uint32_t NormalizeStatus(std::uint32_t status) {
  if (status == kStatusOffline) return kStatusOffline;
  if ((status & 0x13) == 0x13) return kStatusDoNotDisturb;
  if ((status & 0x11) == 0x11) return kStatusOccupied;
  if ((status & 0x05) == 0x05) return kStatusNotAvailable;
  if ((status & 0x10) != 0) return kStatusOccupied;
  if ((status & 0x01) != 0) return kStatusAway;
  if ((status & 0x100) != 0) return kStatusInvisible;
  if ((status & 0x20) != 0) return kStatusFreeForChat;
  if ((status & 0x04) != 0) return kStatusNotAvailable;
  return kStatusOnline;
}

bool UsesVisibleList(std::uint32_t status) {
  return NormalizeStatus(status) == kStatusInvisible;
}

std::uint32_t IdleSecondsFor(std::uint32_t status) {
  const std::uint32_t normal = NormalizeStatus(status);
  return normal == kStatusAway || normal == kStatusNotAvailable ? kIdleAwaySeconds : 0;
}

bool BuildContactList(TPacketBuffer& pkt, std::uint16_t& seq,
                      const std::vector<std::string>& contactList) {
  // The UINs are collected before any FLAP is started, so a list with no valid line leaves pkt and
  // seq as they were.
  std::vector<std::uint32_t> uins;
  uins.reserve(contactList.size());
  for (const std::string& line : contactList) {
    if (const auto uin = ContactUIN(line)) uins.push_back(*uin);
  }
  if (uins.empty()) return false;

  PktInitFLAP(pkt, kChannelSnac, seq);
  PktAddSNAC(pkt, kFamilyBuddy, kAddContacts, 0, 0);
  for (std::uint32_t uin : uins) PktAddUINStr(pkt, uin);
  PktFinalFLAP(pkt);
  return true;
}

void BuildAddContact(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin) {
  BuildOneContact(pkt, seq, kAddContacts, uin);
}

void BuildRemoveContact(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t uin) {
  BuildOneContact(pkt, seq, kRemoveContacts, uin);
}

void BuildVisibleList(TPacketBuffer& pkt, std::uint16_t& seq,
                      const std::vector<std::string>& visibleList) {
  BuildTextList(pkt, seq, kFamilyPrivacy, kAddVisible, visibleList);
}

void BuildInvisibleList(TPacketBuffer& pkt, std::uint16_t& seq,
                        const std::vector<std::string>& invisibleList) {
  BuildTextList(pkt, seq, kFamilyPrivacy, kAddInvisible, invisibleList);
}

void BuildIdleTime(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t seconds) {
  PktInitFLAP(pkt, kChannelSnac, seq);
  PktAddSNAC(pkt, kFamilyGeneric, kIdleTime, 0, 0);
  PktAddInt(pkt, seconds, 4);
  PktFinalFLAP(pkt);
}

std::uint8_t ConnectionTypeFor(TProxyType type) {
  return type == P_NONE ? kConnectionDirect : kConnectionBehindProxy;
}

DirectConnectionInfo DirectConnectionInfoFor(TProxyType proxyType, bool hasManager,
                                             std::uint32_t localIP, std::uint16_t listenPort,
                                             std::uint32_t cookie) {
  // Without a manager only the connection type is filled; IP, port and cookie stay 0.
  DirectConnectionInfo info{0, 0, ConnectionTypeFor(proxyType), 0};
  if (hasManager) {
    info.internalIP = localIP;
    // Behind a proxy nobody can reach our listening port.
    info.port = proxyType == P_NONE ? listenPort : 0;
    info.cookie = cookie;
  }
  return info;
}

void BuildStatus(TPacketBuffer& pkt, std::uint16_t& seq, std::uint32_t status,
                 const DirectConnectionInfo& direct) {
  PktInitFLAP(pkt, kChannelSnac, seq);
  PktAddSNAC(pkt, kFamilyGeneric, kSetStatus, 0, 0);
  // The status word goes out as given, not normalised.
  PktAddTLVInt(pkt, kTlvStatus, 4, status);
  PktAddTLVInt(pkt, kTlvErrorCode, 2, 0);

  // The TLV length is the number of bytes the block took.
  const std::uint16_t tlvStart = PktBeginTLV(pkt, kTlvDirectInfo);
  // The address is copied as raw bytes because it is already held in network order.
  PktAddData(pkt, &direct.internalIP, sizeof direct.internalIP);
  PktAddInt(pkt, direct.port, 4);
  PktAddInt(pkt, direct.connectionType, 1);
  PktAddInt(pkt, kDirectProtocolVersion, 2);
  PktAddInt(pkt, direct.cookie, 4);
  PktAddInt(pkt, kDirectWebFrontPort, 4);
  PktAddInt(pkt, kDirectClientFeatures, 4);
  PktAddInt(pkt, 0, 4);
  PktAddInt(pkt, 0, 4);
  PktAddInt(pkt, 0, 4);
  PktAddInt(pkt, 0, 2);
  // PktEndTLV fills in the length from tlvStart: 4+4+1+2+4+4+4+4+4+4+2 = 37 bytes.
  PktEndTLV(pkt, tlvStart);
  PktFinalFLAP(pkt);
}

bool IsDirectConnectionType(std::uint8_t connectionType) {
  return connectionType == kConnectionDirect || connectionType == kConnectionBehindProxy;
}

std::uint8_t UserCapsFrom(std::string_view capabilities) {
  std::uint8_t caps = 0;
  for (const CapabilityBit& entry : kCapabilityBits) {
    // The identifier is viewed as 16 raw bytes, zero bytes included, so the search matches at any
    // offset, not only on 16-byte boundaries.
    const std::string_view id(reinterpret_cast<const char*>(entry.id.data()), entry.id.size());
    if (capabilities.find(id) != std::string_view::npos) caps |= entry.bit;
  }
  return caps;
}

bool ParseUserOnline(TPacketBuffer& pkt, TUserOnlineInfo& info,
                     const std::function<void(const TUserOnlineInfo& soFar)>& onExternalAddress) {
  constexpr std::uint32_t kWarningLevelSize = 2;
  constexpr std::uint32_t kTlvLengthSize = 2;

  // Reset first so that no field of an earlier notification survives into this one, even when
  // false is returned.
  info = TUserOnlineInfo{};
  info.UIN = PktReadBStr(pkt);
  Skip(pkt, kWarningLevelSize);
  const std::uint32_t count = PktReadInt(pkt, 2);
  if (count == 0) return false;

  // Past the read guard every field reads as zero and nothing moves, so the
  // remaining TLVs could change nothing; stopping there bounds the walk.
  for (std::uint32_t i = 0; i < count && pkt.Len <= PKT_READ_GUARD; ++i) {
    const std::uint32_t type = PktReadInt(pkt, 2);
    switch (type) {
      case kTlvOnlineSince:
        // Known TLVs skip their length word and read a fixed-size value, whatever length the TLV
        // claims.
        Skip(pkt, kTlvLengthSize);
        info.OnlineTime = UnixTimeToDateTime(PktReadInt(pkt, 4));
        break;
      case kTlvIdle:
        Skip(pkt, kTlvLengthSize);
        info.Idle = PktReadWord(pkt);
        break;
      case kTlvStatus:
        Skip(pkt, kTlvLengthSize);
        info.Status = PktReadInt(pkt, 4);
        break;
      case kTlvExternalIP:
        Skip(pkt, kTlvLengthSize);
        info.ExternalIP = ReadAddress(pkt);
        // Runs inside the walk, so soFar holds only the TLVs that came before this one; a repeated
        // 0x000A runs it again.
        if (onExternalAddress) onExternalAddress(info);
        break;
      case kTlvDirectInfo:
        // The block is read by its fixed layout, whatever length it claims.
        Skip(pkt, kTlvLengthSize);
        ReadDirectInfo(pkt, info);
        break;
      case kTlvCapabilities:
        // PktReadWStr consumes the length word itself, so no separate skip is needed here.
        info.Capabilities = PktReadWStr(pkt);
        info.HasCapabilities = true;
        info.UserCaps = UserCapsFrom(info.Capabilities);
        break;
      default:
        // Unknown types are passed over by their own length; Skip caps any length that runs past
        // the buffer.
        Skip(pkt, PktReadInt(pkt, 2));
        break;
    }
  }
  return true;
}

}  // namespace icq
