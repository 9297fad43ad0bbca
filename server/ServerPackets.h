// What the local server puts on the wire and reads from it: the numbers of
// the channels, families, subtypes and TLVs it speaks, a bounds-checked
// reader for what clients send, and builders for the bodies it answers with.
//
// Everything is built in std::string rather than a fixed packet record: a
// test may ask the server to send a FLAP of any size, including one larger
// than a client accepts.
//
// Thread-safe: pure functions, no shared state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "icq/SnacNumbers.h"

namespace server {

inline constexpr std::size_t kFlapHeaderSize = 6;
inline constexpr std::size_t kSnacHeaderSize = 10;
// The most data bytes a FLAP may declare; clients and this server close the
// connection on anything longer.
inline constexpr std::size_t kMaxFlapData = 8192;
inline constexpr std::uint8_t kFlapStart = 0x2A;

enum Channel : std::uint8_t {
  kChannelSignOn = 1,  // hello, login request, cookie
  kChannelSnac = 2,
  kChannelError = 3,
  kChannelSignOff = 4,  // login reply, server or client sign-off
  kChannelKeepAlive = 5,
};

// The SNAC numbers are the client's own (icq/SnacNumbers.h), named here
// without their namespace.
using enum icq::SnacFamily;
using enum icq::GenericSnac;
using enum icq::LocationSnac;
using enum icq::BuddySnac;
using enum icq::MessagingSnac;
using enum icq::PrivacySnac;
using enum icq::ServerListSnac;
using enum icq::IcqExtensionsSnac;
using enum icq::AuthorisationSnac;
using icq::kSnacLeadingBlock;
using icq::kSnacMoreReplies;

// TLV types of SNAC(2,0x04).
enum LocationTlv : std::uint16_t {
  kTlvCapabilityList = 0x0005,  // 16-byte capability identifiers, one after the other
};

// TLV types of the sign-on channel and of the login reply.
enum SignOnTlv : std::uint16_t {
  kTlvUin = 0x0001,
  kTlvPassword = 0x0002,  // scrambled with the sign-on table
  kTlvErrorUrl = 0x0004,  // in a login reply: the password was refused
  kTlvServerAddress = 0x0005,
  kTlvCookie = 0x0006,
  kTlvErrorCode = 0x0008,      // in a login reply on its own: logins too often
  kTlvSignOffReason = 0x0009,  // in a server sign-off
  kTlvMd5Digest = 0x0025,      // MD5 login: the 16-byte digest
  kTlvPrehashed = 0x004C,      // MD5 login, empty: the digest holds MD5(password)
  kTlvLeading = 0x008E,        // sent by some servers before the UIN
};

// TLV types of a user info block and of the client's status SNAC.
enum UserInfoTlv : std::uint16_t {
  kTlvSignOnTime = 0x0003,
  kTlvIdleMinutes = 0x0004,
  kTlvStatus = 0x0006,
  kTlvExternalIp = 0x000A,
  kTlvDcInfo = 0x000C,
  kTlvCapabilities = 0x000D,
};

// TLV types of SNAC(4,0x06) and of the fixed part of SNAC(4,0x07).
enum MessageTlv : std::uint16_t {
  kTlvUserClass = 0x0001,      // fixed part: the sender's user class
  kTlvMessageData = 0x0002,    // channel 1: the capabilities and text fragments
  kTlvAckRequest = 0x0003,     // empty: the sender wants SNAC(4,0x0C)
  kTlvMessageBlock = 0x0005,   // channels 2 and 4: the message itself
  kTlvStoreRequest = 0x0006,   // empty: keep the message if the recipient is offline
  kTlvOnlineSeconds = 0x000F,  // fixed part: how long the sender has been online
};

// The user class of every sender: an ICQ user (0x0040) on a free account
// (0x0010).
inline constexpr std::uint16_t kIcqUserClass = 0x0050;

// Error codes of SNAC(4,0x01).
inline constexpr std::uint16_t kMessageErrorNotLoggedOn = 0x0004;
inline constexpr std::uint16_t kMessageErrorServiceUnavailable = 0x0005;
inline constexpr std::uint16_t kMessageErrorTooBig = 0x000B;  // "reply too big"
inline constexpr std::uint16_t kMessageErrorBadFormat = 0x000E;
inline constexpr std::uint16_t kMessageErrorQueueFull = 0x0017;

// Sign-off reasons (TLV 0x0009).
inline constexpr std::uint16_t kReasonAnotherLogin = 0x0001;
// Error codes (TLV 0x0008).
inline constexpr std::uint16_t kErrorUnknownUin = 0x0001;
inline constexpr std::uint16_t kErrorBadPassword = 0x0005;
inline constexpr std::uint16_t kErrorTooOften = 0x0018;

// Reads big-endian fields (and, for the ICQ-specific blocks of family
// 0x0015, little-endian ones) from a byte range. A read past the end yields
// zeros or a shorter range and clears ok(); nothing is read out of bounds.
class ByteReader {
 public:
  explicit ByteReader(std::string_view data) : data_(data) {}

  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::uint16_t u16le();
  std::uint32_t u32le();
  // Up to n bytes; fewer (and ok() false) when the data ends first.
  std::string_view bytes(std::size_t n);
  // A 1-byte length, then that many bytes.
  std::string_view byteString();

  bool ok() const { return ok_; }
  std::size_t left() const { return data_.size() - pos_; }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

struct SnacHeader {
  std::uint16_t family = 0;
  std::uint16_t subtype = 0;
  std::uint16_t flags = 0;
  std::uint32_t reqId = 0;
};

SnacHeader ReadSnacHeader(ByteReader& reader);

struct Tlv {
  std::uint16_t type = 0;
  std::string_view value;
};

// TLVs to the end of the reader's data; a truncated last one is dropped.
std::vector<Tlv> ReadTlvs(ByteReader& reader);
// The value of the first TLV of `type`.
std::optional<std::string_view> FindTlv(const std::vector<Tlv>& tlvs, std::uint16_t type);

void AppendU8(std::string& out, std::uint8_t value);
void AppendU16(std::string& out, std::uint16_t value);
void AppendU32(std::string& out, std::uint32_t value);
void AppendLe16(std::string& out, std::uint16_t value);
void AppendLe32(std::string& out, std::uint32_t value);
// Values longer than 65,535 bytes are cut to fit the length field.
void AppendTlv(std::string& out, std::uint16_t type, std::string_view value);
void AppendTlvU16(std::string& out, std::uint16_t type, std::uint16_t value);
void AppendTlvU32(std::string& out, std::uint16_t type, std::uint32_t value);
// Texts longer than 255 bytes are cut to fit the length byte.
void AppendByteString(std::string& out, std::string_view text);

// A whole FLAP. Data beyond 65,535 bytes is cut to fit the length field.
std::string MakeFlap(std::uint8_t channel, std::uint16_t seq, std::string_view data);
// The data of a channel-2 FLAP: SNAC header, then the body.
std::string MakeSnac(std::uint16_t family, std::uint16_t subtype, std::uint16_t flags,
                     std::uint32_t reqId, std::string_view body);

// Text of 1 to `maxDigits` decimal digits (at most 19) whose value is at
// most `max`.
std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::size_t maxDigits,
                                          std::uint64_t max);
// Decimal UIN text of 1 to 10 digits whose value is 1 to 4,294,967,295.
std::optional<std::uint32_t> ParseUin(std::string_view text);

// The body of SNAC(1,0x03): the families this server serves.
std::string ServerFamiliesBody();
// The body of SNAC(1,0x18): the client's (family, version) pairs for the
// families this server serves.
std::string FamilyVersionsReplyBody(std::string_view request);
std::string MotdBody();
std::string LocationRightsBody();
std::string BuddyRightsBody();
std::string MessageParamsBody();
std::string PrivacyRightsBody();

// What other users learn about an online user.
struct UserInfo {
  std::uint32_t uin = 0;
  std::uint32_t status = 0;
  // The direct-connection block as the user announced it; absent until the
  // user sent one.
  std::optional<std::string> dcInfo;
  std::array<std::uint8_t, 4> externalIp{};  // network order
  std::uint32_t signOnTime = 0;              // Unix seconds
  // The capability identifiers the user announced; empty when it announced
  // none.
  std::string capabilities;
};

// The user info block of SNAC(3,0x0B) and SNAC(1,0x0F): UIN, warning level,
// TLV count and the TLVs 0x0006, 0x000C, 0x000A, 0x0003, 0x0004 in that
// order (clients read the direct-connection block before the address), then
// 0x000D when the user announced capabilities.
std::string UserInfoBody(const UserInfo& user);
std::string UserOfflineBody(std::uint32_t uin);

// A client's SNAC(4,0x06), read. Its layout: cookie (8 bytes), channel
// (u16), recipient (byte-length UIN text), then TLVs to the end.
struct SentMessage {
  std::string cookie;  // 8 bytes
  std::uint16_t channel = 0;
  std::uint32_t recipient = 0;
  std::string recipientText;    // as sent, for the server's acknowledgement
  bool ackRequested = false;    // TLV 0x0003 was there
  bool storeRequested = false;  // TLV 0x0006 was there
  // What reaches the recipient: every TLV but the two requests to the
  // server, unchanged and in the sender's order, except that the channel's
  // message TLV comes first (the client takes the first TLV of channel 1 as
  // the message).
  std::string messageTlvs;
};

// Nothing for a body that is cut short, names no valid UIN, uses a channel
// other than 1, 2 and 4, or lacks the channel's message TLV (0x0002 on
// channel 1, 0x0005 on 2 and 4). A last TLV that overruns the body is
// dropped.
std::optional<SentMessage> ReadSentMessage(std::string_view body);

// The body of SNAC(4,0x07), as the client's reader takes it apart:
//
//   cookie         8 bytes, as the sender chose it
//   channel        u16, as sent
//   sender         the sender's UIN, byte-length text
//   warning level  u16 0
//   TLV count      u16 4, then the fixed TLVs: 0x0001 user class (u16
//                  0x0050), 0x0006 status (u32), 0x000F seconds online
//                  (u32), 0x0003 sign-on time (u32, Unix seconds)
//   channel 4 only: the sender's UIN once more, byte-length text: the
//                  client reads it there and then looks for TLV 0x0005
//   messageTlvs    channel 1: TLV 0x0002 first; channels 2 and 4: TLV
//                  0x0005 first
//
// `now` (Unix seconds) dates the sender's time online.
std::string MessageToClientBody(const SentMessage& message, const UserInfo& sender,
                                std::uint32_t now);
// SNAC(4,0x0C): cookie, channel, the recipient's UIN text as the sender
// wrote it.
std::string ServerAckBody(const SentMessage& message);
// SNAC(4,0x01): the error code alone.
std::string MessagingErrorBody(std::uint16_t code);

// A recipient's SNAC(4,0x0B): cookie and channel, the UIN of the message's
// sender (byte-length text), then the reason and what follows it.
struct ClientAck {
  std::string cookieAndChannel;  // 10 bytes
  std::uint32_t sender = 0;
  std::string rest;
};
// Nothing when the body is cut short before the rest or names no valid UIN.
std::optional<ClientAck> ReadClientAck(std::string_view body);
// The acknowledgement as the message's sender gets it: the UIN field names
// the acknowledging user instead, the rest is unchanged.
std::string ForwardedAckBody(const ClientAck& ack, std::uint32_t acknowledger);

// A message kept for a recipient who was offline.
struct OfflineMessage {
  std::uint32_t sender = 0;
  std::uint32_t sentAt = 0;  // Unix seconds
  std::string cookie;
  std::uint16_t channel = 0;
  std::string messageTlvs;  // as SentMessage::messageTlvs
};

// One FLAP as a client sent it, header included, with where it came from.
struct Packet {
  std::uint64_t connection = 0;  // the server's number for the connection
  std::uint32_t uin = 0;         // 0 until the connection's UIN is known
  std::string bytes;

  std::uint8_t channel() const;
  std::uint16_t seq() const;
  std::string_view data() const;  // after the FLAP header
  // The SNAC header of a channel-2 FLAP with at least 10 data bytes; all
  // zero for any other packet.
  SnacHeader snac() const;
  std::string_view snacBody() const;
};

enum class LoginRefusal { BadPassword, TooOften };

// Channel-4 login replies. The MD5 login's good reply, SNAC(0x17,0x03),
// carries the same TLVs as LoginAcceptedReply.
std::string LoginAcceptedReply(std::string_view uinText, std::string_view mainAddress,
                               std::string_view cookie, bool leading8E);
std::string LoginRefusedReply(std::string_view uinText, LoginRefusal why, bool leading8E);
// SNAC(0x17,0x03) refusing an MD5 login: TLV 0x0001 (the UIN as sent),
// 0x0008 (`code`), 0x0004 (a fixed error address), after 0x008E when asked.
std::string Md5LoginRefusedBody(std::string_view uinText, std::uint16_t code, bool leading8E);
// SNAC(0x17,0x07): the key's length (u16), then the key.
std::string LoginKeyBody(std::string_view key);
// The channel-4 data that ends a main-server session; without a reason it
// holds the UIN alone.
std::string SignOffData(std::uint32_t uin, std::optional<std::uint16_t> reason);

}  // namespace server
