// The message SNACs of family 4 that the server reads and builds; declared
// in ServerPackets.h with the other wire helpers.
#include "server/ServerPackets.h"

#include <algorithm>

namespace server {
namespace {

// The length of the message cookie; a client's acknowledgement carries it followed by the two-byte
// channel, 10 bytes in all.
constexpr std::size_t kCookieSize = 8;

// The TLV that holds a channel's message, or 0 for a channel this server
// does not carry.
std::uint16_t MessageTlvOf(std::uint16_t channel) {
  // Channel 1 carries its text in the message data TLV, and channels 2 and 4 in the message block;
  // any other channel gives 0, and ReadSentMessage rejects it.
  switch (channel) {
    case 1:
      return kTlvMessageData;
    case 2:
    case 4:
      return kTlvMessageBlock;
    default:
      return 0;
  }
}

}  // namespace

// Returns nullopt for a truncated header, a recipient that is not a UIN, an uncarried channel or
// no message TLV. The ack and store requests become flags and are left out of messageTlvs.
std::optional<SentMessage> ReadSentMessage(std::string_view body) {
  ByteReader reader(body);
  SentMessage message;
  message.cookie = reader.bytes(kCookieSize);
  message.channel = reader.u16();
  message.recipientText = reader.byteString();
  if (!reader.ok()) return std::nullopt;
  const std::optional<std::uint32_t> recipient = ParseUin(message.recipientText);
  const std::uint16_t messageTlv = MessageTlvOf(message.channel);
  if (!recipient || messageTlv == 0) return std::nullopt;
  message.recipient = *recipient;

  std::vector<Tlv> kept;
  for (const Tlv& tlv : ReadTlvs(reader)) {
    if (tlv.type == kTlvAckRequest) {
      message.ackRequested = true;
    } else if (tlv.type == kTlvStoreRequest) {
      message.storeRequested = true;
    } else {
      kept.push_back(tlv);
    }
  }
  const auto first = std::find_if(kept.begin(), kept.end(),
                                  [messageTlv](const Tlv& tlv) { return tlv.type == messageTlv; });
  if (first == kept.end()) return std::nullopt;
  // Moves the first message TLV to the front and keeps the others in order: [A, M, B] becomes [M,
  // A, B].
  std::rotate(kept.begin(), first, first + 1);
  for (const Tlv& tlv : kept) AppendTlv(message.messageTlvs, tlv.type, tlv.value);
  return message;
}

std::string MessageToClientBody(const SentMessage& message, const UserInfo& sender,
                                std::uint32_t now) {
  const std::string senderText = std::to_string(sender.uin);
  std::string body = message.cookie;
  AppendU16(body, message.channel);
  AppendByteString(body, senderText);
  AppendU16(body, 0);  // warning level
  // The count of user-info TLVs that follow; exactly four are appended below, so the count must
  // change with them.
  AppendU16(body, 4);
  AppendTlvU16(body, kTlvUserClass, kIcqUserClass);
  AppendTlvU32(body, kTlvStatus, sender.status);
  // Clamped so that a clock behind the sign-on time gives 0 instead of wrapping: now 100 and
  // sign-on 40 give 60.
  AppendTlvU32(body, kTlvOnlineSeconds, now > sender.signOnTime ? now - sender.signOnTime : 0);
  AppendTlvU32(body, kTlvSignOnTime, sender.signOnTime);
  // Channel 4 repeats the sender's UIN as a byte string ahead of the message TLVs.
  if (message.channel == 4) AppendByteString(body, senderText);
  body += message.messageTlvs;
  return body;
}

std::string ServerAckBody(const SentMessage& message) {
  std::string body = message.cookie;
  AppendU16(body, message.channel);
  AppendByteString(body, message.recipientText);
  return body;
}

std::string MessagingErrorBody(std::uint16_t code) {
  std::string body;
  AppendU16(body, code);
  return body;
}

std::optional<ClientAck> ReadClientAck(std::string_view body) {
  ByteReader reader(body);
  ClientAck ack;
  // The cookie and channel are kept as raw bytes and copied back unchanged in the forwarded
  // acknowledgement.
  ack.cookieAndChannel = reader.bytes(kCookieSize + 2);
  const std::string_view senderText = reader.byteString();
  if (!reader.ok()) return std::nullopt;
  const std::optional<std::uint32_t> sender = ParseUin(senderText);
  if (!sender) return std::nullopt;
  ack.sender = *sender;
  ack.rest = reader.bytes(reader.left());
  return ack;
}

// Swaps the UIN in the acknowledgement for the acknowledger's and copies the remaining bytes as
// they came.
std::string ForwardedAckBody(const ClientAck& ack, std::uint32_t acknowledger) {
  std::string body = ack.cookieAndChannel;
  AppendByteString(body, std::to_string(acknowledger));
  body += ack.rest;
  return body;
}

}  // namespace server
