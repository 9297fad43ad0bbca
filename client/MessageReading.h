// Reading what the server relays on the messaging family: instant messages
// (SNAC(4,0x07)) on channels 1, 2 and 4, the receiving client's
// acknowledgement (SNAC(4,0x0B)) and the server's own (SNAC(4,0x0C)).
//
// The readers only read: they leave the events and the acknowledgement we
// send to the client component, so that every layout can be checked on a
// packet record alone. Each reader starts at the record's cursor (right
// after the SNAC header) and ends on any input: every loop is bounded or
// stops as soon as a pass no longer moves the cursor, and skips never wrap
// the 16-bit cursor.
//
// Thread-safe: pure functions over the caller's record, no shared state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "icq/PacketBuffer.h"
#include "client/ClientTypes.h"

namespace icq {

// The two header chunks of a channel-2 message's extended data, then its
// type and flags: sent back unchanged in our acknowledgement.
inline constexpr std::size_t kExtHeaderSize = 47;
using TExtHeader = std::array<std::uint8_t, kExtHeaderSize>;

// Moves the cursor `count` bytes on, but never past the end of `Buf`: a
// hostile length must not wrap the cursor back into data already read.
void SkipBytes(TPacketBuffer& pkt, std::uint32_t count);

// The end of the FLAP data in a record that was all zero before the data
// were copied in: one past the last non-zero byte. Zero bytes at the end of
// the data read the same as the zeros beyond it, so the loops bounded by the
// data length see no difference.
std::uint16_t MessageDataEnd(const TPacketBuffer& pkt);

// The header every relayed message starts with.
struct TMessageHeader {
  std::uint32_t MsgCookie1 = 0;  // cookie bytes 0-3
  std::uint16_t MsgCookie2 = 0;  // cookie bytes 4-5, reported as the message ID
  std::uint16_t Channel = 0;
  std::string SenderUIN;
};

// Reads the cookie, channel, sender and the TLVs of the fixed part. False
// when a fixed-part TLV starts at or past `dataEnd`: the message is dropped.
bool ReadMessageHeader(TPacketBuffer& pkt, std::uint16_t dataEnd, TMessageHeader& header);

// Channel 1: the text, already converted from UTF-8 unless its character set
// is 0x0000 or 0x0003; nullopt when the message TLV 0x0002 is not first.
std::optional<std::string> ReadChannel1Text(TPacketBuffer& pkt);

// What a channel-2 (rendezvous) message turned out to be.
enum class TExtendedKind : std::uint8_t {
  Dropped,          // nothing is raised and nothing acknowledged
  AutoMessage,      // type 0xE0..0xFF with flags 0x03: a request or a reply
  FileRequest,      // raise OnFTRequest; not acknowledged
  ContactsRequest,  // plugin: Text is the reason
  Contacts,         // plugin: Text is the contacts text
  WebPage,          // plugin: Text is description 0xFE URL
  OtherPlugin,      // a plugin we do not know: acknowledged only
  Typed,            // any other type: Text, acted on after the acknowledgement
};

struct TExtendedMessage {
  TExtendedKind Kind = TExtendedKind::Dropped;
  bool RequestFlag = false;  // inner TLV 0x000F seen: the sender asks us
  TExtHeader ExtHeader{};
  std::uint16_t Seq = 0;
  std::uint8_t MsgType = 0;
  std::uint8_t MsgFlags = 0;
  std::string Text;
  TFTRequestRec FileRequest;  // filled for FileRequest
};

// Channel 2: walks the TLVs up to `dataEnd` to the first rendezvous request
// with extended data and reads it. `header` supplies the cookie and sender
// of a file request.
TExtendedMessage ReadChannel2(TPacketBuffer& pkt, std::uint16_t dataEnd,
                              const TMessageHeader& header);

// Whether a channel-2 message of this kind gets our SNAC(4,0x0B).
bool IsAcknowledged(TExtendedKind kind);
// Whether the acknowledgement carries our AutoAwayMessage instead of an
// empty reply.
bool AnswersWithAutoMessage(const TExtendedMessage& message);

struct TSMSReply {
  std::string Source;
  std::string SmsSender;
  std::string Time;
  std::string Text;  // converted from UTF-8
};

struct TOldStyleMessage {
  std::string SenderUIN;  // the channel's own, replacing the header's
  // Message type in the low byte, flags in the high byte.
  std::uint16_t Kind = 0;
  std::string Text;
  std::optional<TSMSReply> SMSReply;  // a plugin message named "ICQSMS"
};

// Channel 4: nullopt when no message block turns up within five tries.
std::optional<TOldStyleMessage> ReadChannel4(TPacketBuffer& pkt);

// Message types that the events tell apart.
enum : std::uint8_t {
  kMsgPlain = 0x01,
  kMsgFileRequest = 0x03,
  kMsgURL = 0x04,
  kMsgWebPager = 0x0D,
  kMsgPlugin = 0x1A,
};

// A URL message: the description before the first 0xFE and the URL after
// it; without 0xFE the description is empty and the URL is the whole text.
struct TURLText {
  std::string Description;
  std::string URL;
};
TURLText SplitURLText(std::string_view text);
// A web-page plugin message: the same split, but only for a text that holds
// 0xFE, and the URL cut to 255 characters.
std::optional<TURLText> SplitWebPageText(std::string_view text);

// A web pager text: sender, 0xFE, two bytes, e-mail address, then lines in
// which "IP:" names the sender's address and the message follows the first
// line feed.
struct TWebPagerText {
  std::string PSender;
  std::string PEmail;
  std::string PSenderIP;
  std::string Msg;
};
TWebPagerText SplitWebPagerText(std::string_view text);

enum class TPluginKind : std::uint8_t {
  File,
  ContactsRequest,
  Contacts,
  WebPage,
  Other,
};
// The plugin a name stands for: the English or Russian (Windows-1251) name
// anywhere in it, the longer "Request For Contacts" before "Contacts".
TPluginKind ClassifyPluginName(std::string_view name);

struct TServerAck {
  std::string UIN;
  std::uint16_t ID = 0;  // cookie bytes 6-7
};
TServerAck ReadServerAck(TPacketBuffer& pkt);

struct TClientAck {
  enum class Outcome : std::uint8_t {
    None,          // an accept status that raises nothing
    AutoResponse,  // OnAutoMsgResponse with MsgType as RespStatus
    Advanced,      // OnAdvancedMsgAck with AcceptStatus
  };
  Outcome Result = Outcome::None;
  std::string UIN;
  std::uint16_t ID = 0;  // cookie bytes 4-5
  std::uint8_t MsgType = 0;
  std::uint8_t AcceptStatus = 0;
  std::string Text;
};
TClientAck ReadClientAck(TPacketBuffer& pkt);

}  // namespace icq
