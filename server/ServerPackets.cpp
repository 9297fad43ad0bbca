/*
 * Encodes and decodes the server's wire format. ByteReader walks a received range with bounds
 * checks, yielding zeros or short ranges past the end and remembering the failure in ok();
 * ReadSnacHeader, ReadTlvs, FamilyVersionsReplyBody and Packet::seq and snac are built on it. The
 * Append functions write big-endian fields, little-endian for the Le variants, onto a string. The
 * body builders, MakeSnac and MakeFlap stack them: a body goes after a SNAC header, and those
 * bytes become the data of a FLAP.
 */
#include "server/ServerPackets.h"

#include <algorithm>
#include <utility>

#include "icq/WireWord.h"

namespace server {

std::uint8_t ByteReader::u8() {
  const std::string_view b = bytes(1);
  // A missing byte reads as 0; bytes() has already cleared ok_.
  return b.size() == 1 ? static_cast<std::uint8_t>(b[0]) : 0;
}

std::uint16_t ByteReader::u16() {
  const std::string_view b = bytes(2);
  if (b.size() != 2) return 0;
  return icq::WordAt(b);
}

std::uint32_t ByteReader::u32() {
  const std::string_view b = bytes(4);
  if (b.size() != 4) return 0;
  std::uint32_t value = 0;
  // Bytes are folded most significant first: 01 02 03 04 gives 0x01020304.
  for (const char c : b) value = (value << 8) | static_cast<std::uint8_t>(c);
  return value;
}

std::uint16_t ByteReader::u16le() {
  const std::uint16_t swapped = u16();
  // The big-endian read is byte-swapped: bytes 34 12 read as 0x3412 and become 0x1234.
  return static_cast<std::uint16_t>((swapped >> 8) | ((swapped & 0xFF) << 8));
}

std::uint32_t ByteReader::u32le() {
  const std::uint16_t low = u16le();
  const std::uint16_t high = u16le();
  // The low half comes first on the wire: bytes 78 56 34 12 give low 0x5678, high 0x1234, so
  // 0x12345678.
  return (static_cast<std::uint32_t>(high) << 16) | low;
}

std::string_view ByteReader::bytes(std::size_t n) {
  // A short read takes what is left, moves pos_ to the end and clears ok_; nothing sets ok_ back,
  // so one failure marks every later check.
  if (n > left()) {
    ok_ = false;
    n = left();
  }
  const std::string_view part = data_.substr(pos_, n);
  pos_ += n;
  return part;
}

std::string_view ByteReader::byteString() {
  // With no length byte left, n is 0 and ok() is already false.
  const std::size_t n = u8();
  return bytes(n);
}

SnacHeader ReadSnacHeader(ByteReader& reader) {
  SnacHeader header;
  header.family = reader.u16();
  header.subtype = reader.u16();
  header.flags = reader.u16();
  header.reqId = reader.u32();
  return header;
}

std::vector<Tlv> ReadTlvs(ByteReader& reader) {
  std::vector<Tlv> tlvs;
  // Each TLV needs 4 bytes for type and length; a trailing 1 to 3 bytes is left unread, and a
  // value that overruns the data ends the loop without being added. If ok() was already false on
  // entry, the first TLV read ends the loop too.
  while (reader.left() >= 4) {
    Tlv tlv;
    tlv.type = reader.u16();
    const std::size_t length = reader.u16();
    tlv.value = reader.bytes(length);
    if (!reader.ok()) break;
    tlvs.push_back(tlv);
  }
  return tlvs;
}

std::optional<std::string_view> FindTlv(const std::vector<Tlv>& tlvs, std::uint16_t type) {
  for (const Tlv& tlv : tlvs) {
    // The first TLV of the type wins; later duplicates are never seen.
    if (tlv.type == type) return tlv.value;
  }
  return std::nullopt;
}

void AppendU8(std::string& out, std::uint8_t value) {
  out.push_back(static_cast<char>(value));
}

void AppendU16(std::string& out, std::uint16_t value) {
  // High byte first: 0x1234 is written as 12 34.
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

void AppendU32(std::string& out, std::uint32_t value) {
  AppendU16(out, static_cast<std::uint16_t>(value >> 16));
  AppendU16(out, static_cast<std::uint16_t>(value & 0xFFFF));
}

void AppendLe16(std::string& out, std::uint16_t value) {
  // Low byte first: 0x1234 is written as 34 12.
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void AppendLe32(std::string& out, std::uint32_t value) {
  AppendLe16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  AppendLe16(out, static_cast<std::uint16_t>(value >> 16));
}

void AppendTlv(std::string& out, std::uint16_t type, std::string_view value) {
  // The value is cut before its length is written, so the length field always matches the bytes
  // appended.
  value = value.substr(0, 0xFFFF);
  AppendU16(out, type);
  AppendU16(out, static_cast<std::uint16_t>(value.size()));
  out.append(value);
}

void AppendTlvU16(std::string& out, std::uint16_t type, std::uint16_t value) {
  AppendU16(out, type);
  AppendU16(out, 2);
  AppendU16(out, value);
}

void AppendTlvU32(std::string& out, std::uint16_t type, std::uint32_t value) {
  AppendU16(out, type);
  AppendU16(out, 4);
  AppendU32(out, value);
}

void AppendByteString(std::string& out, std::string_view text) {
  // Cut first so the length byte matches: a 300-byte text goes out as length 255 and its first 255
  // bytes.
  text = text.substr(0, 0xFF);
  AppendU8(out, static_cast<std::uint8_t>(text.size()));
  out.append(text);
}

std::string MakeFlap(std::uint8_t channel, std::uint16_t seq, std::string_view data) {
  // The header is the start byte, channel, sequence number and data length, 6 bytes, then the data
  // as given.
  data = data.substr(0, 0xFFFF);
  std::string flap;
  flap.reserve(kFlapHeaderSize + data.size());
  AppendU8(flap, kFlapStart);
  AppendU8(flap, channel);
  AppendU16(flap, seq);
  AppendU16(flap, static_cast<std::uint16_t>(data.size()));
  flap.append(data);
  return flap;
}

std::string MakeSnac(std::uint16_t family, std::uint16_t subtype, std::uint16_t flags,
                     std::uint32_t reqId, std::string_view body) {
  std::string snac;
  // The body is not cut or checked here; only MakeFlap limits the size, at 65,535 data bytes.
  snac.reserve(kSnacHeaderSize + body.size());
  AppendU16(snac, family);
  AppendU16(snac, subtype);
  AppendU16(snac, flags);
  AppendU32(snac, reqId);
  snac.append(body);
  return snac;
}

std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::size_t maxDigits,
                                          std::uint64_t max) {
  // 19 digits cannot overflow 64 bits.
  if (text.empty() || text.size() > std::min<std::size_t>(maxDigits, 19)) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // The range check comes after the whole number is read: "4294967296" passes the 10-digit limit
  // of ParseUin but is refused here as above 0xFFFFFFFF.
  if (value > max) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> ParseUin(std::string_view text) {
  const std::optional<std::uint64_t> value = ParseDecimal(text, 10, 0xFFFFFFFFu);
  // Zero is no UIN: "0" or "0000000000" parses but is refused.
  if (!value || *value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

namespace {

// The families this server names in SNAC(1,0x03), with the version it
// agrees to in SNAC(1,0x18).
constexpr std::pair<std::uint16_t, std::uint16_t> kServedFamilies[] = {
    {kFamilyGeneric, 3},       {kFamilyLocation, 1},      {kFamilyBuddy, 1},
    {kFamilyMessaging, 1},     {kFamilyPrivacy, 1},       {kFamilyServerList, 2},
    {kFamilyIcqExtensions, 1}, {kFamilyAuthorisation, 1},
};

bool Served(std::uint16_t family) {
  // A linear scan of the table above.
  return std::any_of(std::begin(kServedFamilies), std::end(kServedFamilies),
                     [family](const auto& served) { return served.first == family; });
}

}  // namespace

std::string ServerFamiliesBody() {
  std::string body;
  // Only the families are written, in table order; the versions are not sent in this body.
  for (const auto& [family, version] : kServedFamilies) AppendU16(body, family);
  return body;
}

std::string FamilyVersionsReplyBody(std::string_view request) {
  ByteReader reader(request);
  std::string body;
  // Pairs are read 4 bytes at a time and a trailing 1 to 3 bytes is ignored. Families not in the
  // table are left out, and each served one is echoed with the version the client sent, not the
  // table's.
  while (reader.left() >= 4) {
    const std::uint16_t family = reader.u16();
    const std::uint16_t version = reader.u16();
    if (!Served(family)) continue;
    AppendU16(body, family);
    AppendU16(body, version);
  }
  return body;
}

std::string MotdBody() {
  std::string body;
  AppendU16(body, 0x0004);  // type: "no news is good news"
  AppendTlv(body, 0x000B, "Welcome to the local ICQ server.");
  return body;
}

std::string LocationRightsBody() {
  std::string body;
  AppendTlvU16(body, 0x0001, 1024);  // longest profile
  AppendTlvU16(body, 0x0002, 16);    // most capabilities
  return body;
}

std::string BuddyRightsBody() {
  std::string body;
  AppendTlvU16(body, 0x0001, 600);  // longest contact list
  AppendTlvU16(body, 0x0002, 750);  // most watchers
  AppendTlvU16(body, 0x0003, 512);  // most online notifications
  return body;
}

std::string MessageParamsBody() {
  std::string body;
  AppendU16(body, 0x0002);      // channel
  AppendU32(body, 0x00000003);  // message flags
  AppendU16(body, 0x0200);      // largest message SNAC
  AppendU16(body, 999);         // highest sender warning level
  AppendU16(body, 999);         // highest receiver warning level
  AppendU32(body, 0);           // shortest interval between messages
  return body;
}

std::string PrivacyRightsBody() {
  std::string body;
  AppendTlvU16(body, 0x0001, 200);  // longest visible list
  AppendTlvU16(body, 0x0002, 200);  // longest invisible list
  return body;
}

std::uint8_t Packet::channel() const {
  // The channel is the byte after the start byte; a packet shorter than 2 bytes gives 0.
  return bytes.size() > 1 ? static_cast<std::uint8_t>(bytes[1]) : 0;
}

std::uint16_t Packet::seq() const {
  // The sequence number is bytes 2 and 3; ByteReader yields 0 when they are missing.
  ByteReader reader(std::string_view(bytes).substr(std::min<std::size_t>(2, bytes.size())));
  return reader.u16();
}

std::string_view Packet::data() const {
  // Everything after the 6 header bytes, whatever length the header declares; empty for a shorter
  // packet.
  return std::string_view(bytes).substr(std::min(kFlapHeaderSize, bytes.size()));
}

SnacHeader Packet::snac() const {
  // Any packet off channel 2 or with under 10 data bytes gets an all-zero header.
  if (channel() != kChannelSnac || data().size() < kSnacHeaderSize) return {};
  ByteReader reader(data());
  return ReadSnacHeader(reader);
}

std::string_view Packet::snacBody() const {
  if (channel() != kChannelSnac || data().size() < kSnacHeaderSize) return {};
  // Empty under the same conditions as snac(), so the two always agree.
  return data().substr(kSnacHeaderSize);
}

std::string UserInfoBody(const UserInfo& user) {
  std::string body;
  AppendByteString(body, std::to_string(user.uin));
  AppendU16(body, 0);  // warning level
  // Status, external IP, sign-on time and idle minutes are always written, with one more each for
  // dcInfo and capabilities: a user with a direct-connection block and no capabilities gives 5.
  AppendU16(body, static_cast<std::uint16_t>(4 + (user.dcInfo ? 1 : 0) +
                                             (user.capabilities.empty() ? 0 : 1)));
  AppendTlvU32(body, kTlvStatus, user.status);
  if (user.dcInfo) AppendTlv(body, kTlvDcInfo, *user.dcInfo);
  AppendTlv(body, kTlvExternalIp,
            std::string_view(reinterpret_cast<const char*>(user.externalIp.data()),
                             user.externalIp.size()));
  AppendTlvU32(body, kTlvSignOnTime, user.signOnTime);
  AppendTlvU16(body, kTlvIdleMinutes, 0);
  if (!user.capabilities.empty()) AppendTlv(body, kTlvCapabilities, user.capabilities);
  return body;
}

std::string UserOfflineBody(std::uint32_t uin) {
  std::string body;
  AppendByteString(body, std::to_string(uin));
  AppendU16(body, 0);  // warning level
  AppendU16(body, 0);  // no TLVs
  return body;
}

std::string LoginAcceptedReply(std::string_view uinText, std::string_view mainAddress,
                               std::string_view cookie, bool leading8E) {
  std::string data;
  // The explicit length of 1 makes the TLV carry one zero byte; a plain literal would be taken as
  // empty.
  if (leading8E) AppendTlv(data, kTlvLeading, std::string_view("\0", 1));
  AppendTlv(data, kTlvUin, uinText);
  AppendTlv(data, kTlvServerAddress, mainAddress);
  AppendTlv(data, kTlvCookie, cookie);
  return data;
}

std::string LoginRefusedReply(std::string_view uinText, LoginRefusal why, bool leading8E) {
  std::string data;
  if (leading8E) AppendTlv(data, kTlvLeading, std::string_view("\0", 1));
  AppendTlv(data, kTlvUin, uinText);
  // A client takes the TLV that follows the UIN as the verdict, so the error
  // code comes first only for "too often".
  if (why == LoginRefusal::TooOften) {
    AppendTlvU16(data, kTlvErrorCode, kErrorTooOften);
  } else {
    AppendTlv(data, kTlvErrorUrl, "Incorrect UIN or password.");
    AppendTlvU16(data, kTlvErrorCode, kErrorBadPassword);
  }
  return data;
}

std::string Md5LoginRefusedBody(std::string_view uinText, std::uint16_t code, bool leading8E) {
  std::string body;
  if (leading8E) AppendTlv(body, kTlvLeading, std::string_view("\0", 1));
  AppendTlv(body, kTlvUin, uinText);
  AppendTlvU16(body, kTlvErrorCode, code);
  AppendTlv(body, kTlvErrorUrl, "http://127.0.0.1/errors/login");
  return body;
}

std::string LoginKeyBody(std::string_view key) {
  std::string body;
  // Cut before the length is written, so the u16 always matches the key bytes.
  key = key.substr(0, 0xFFFF);
  AppendU16(body, static_cast<std::uint16_t>(key.size()));
  body.append(key);
  return body;
}

std::string SignOffData(std::uint32_t uin, std::optional<std::uint16_t> reason) {
  std::string data;
  // The UIN goes as decimal text, as it does in a login reply.
  AppendTlv(data, kTlvUin, std::to_string(uin));
  if (reason) AppendTlvU16(data, kTlvSignOffReason, *reason);
  return data;
}

}  // namespace server
