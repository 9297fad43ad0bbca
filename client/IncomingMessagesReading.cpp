// The readers of MessageReading.h for the message header, the three message
// channels and the two acknowledgements.
#include "client/MessageReading.h"

#include <algorithm>

#include "icq/Conversions.h"
#include "icq/TextCodecs.h"

namespace icq {

namespace {

// TLVs of channel 2.
enum : std::uint16_t {
  kTlvRendezvous = 0x0005,    // outer: the rendezvous block
  kTlvExternalIP = 0x0003,    // inner: 4-byte address
  kTlvInternalIP = 0x0004,    // inner: 4-byte address
  kTlvPort = 0x0005,          // inner: 2-byte port
  kTlvAckType = 0x000A,       // inner: 2-byte acknowledgement type
  kTlvRequest = 0x000F,       // inner: empty; the sender expects an answer
  kTlvExtendedData = 0x2711,  // inner: the typed message
};

constexpr std::uint16_t kTlvChannel1Message = 0x0002;
constexpr std::uint32_t kRendezvousRequest = 0;
constexpr int kMaxInnerTLVs = 6;
constexpr std::uint32_t kFirstChunkLength = 0x1B;
constexpr std::uint8_t kAutoMessageTypes = 0xE0;
constexpr std::uint8_t kAutoMessageFlags = 0x03;

// Character sets of a channel-1 text: two arrive as they are, one is
// UCS-2BE (or, from some senders, UTF-8); any other is read as UTF-8.
constexpr std::uint32_t kCharsetAscii = 0x0000;
constexpr std::uint32_t kCharsetUcs2 = 0x0002;
constexpr std::uint32_t kCharsetAnsi = 0x0003;

constexpr int kMaxBlockTries = 5;
constexpr std::uint32_t kBlockMarker = 0x05;

std::uint8_t ReadByte(TPacketBuffer& pkt) {
  return static_cast<std::uint8_t>(PktReadInt(pkt, 1));
}

// The accept statuses of a client's acknowledgement that are reported; any
// other one raises nothing.
bool IsReportedAcceptStatus(std::uint8_t status) {
  switch (status) {
    case 0x00:
    case 0x04:
    case 0x09:
    case 0x0A:
    case 0x0C:
    case 0x0E:
      return true;
    default:
      return false;
  }
}

void CopyExtHeader(const TPacketBuffer& pkt, TExtHeader& out) {
  for (std::size_t k = 0; k < out.size(); ++k) {
    const std::size_t at = pkt.Len + k;
    out[k] = at < PKT_CAPACITY ? pkt.Buf[at] : 0;
  }
}

bool IsAutoMessageType(std::uint8_t type) {
  return (type & kAutoMessageTypes) == kAutoMessageTypes;
}

// What a file request takes from the message that carries it, in either
// format: it came through the server, and its cookies, sender and sequence
// are what an answer to it must quote.
void CompleteFileRequest(const TMessageHeader& header, TExtendedMessage& message) {
  TFTRequestRec& request = message.FileRequest;
  request.ThroughServer = 1;
  request.MsgCookie1 = header.MsgCookie1;
  request.MsgCookie2 = header.MsgCookie2;
  request.RequestUIN = static_cast<std::uint32_t>(TextToInt(header.SenderUIN));
  request.Seq = message.Seq;
  message.Kind = TExtendedKind::FileRequest;
}

void ReadPluginMessage(TPacketBuffer& pkt, const TMessageHeader& header,
                       TExtendedMessage& message) {
  PktReadLNTS(pkt);
  SkipBytes(pkt, 20);  // 2, the plugin's 16-byte identifier, 2
  const std::string name = PktReadDWStrLE(pkt);
  switch (ClassifyPluginName(name)) {
    case TPluginKind::File: {
      SkipBytes(pkt, 19);
      TFTRequestRec& request = message.FileRequest;
      request.Description = PktReadDWStrLE(pkt);
      request.Port = PktReadWord(pkt);
      SkipBytes(pkt, 2);
      request.FileName = PktReadWStr(pkt);
      request.FileSize = PktReadInt(pkt, 4);
      CompleteFileRequest(header, message);
      break;
    }
    case TPluginKind::ContactsRequest:
      SkipBytes(pkt, 19);
      message.Text = PktReadDWStrLE(pkt);
      message.Kind = TExtendedKind::ContactsRequest;
      break;
    case TPluginKind::Contacts:
      SkipBytes(pkt, 4);
      message.Text = PktReadDWStrLE(pkt);
      message.Kind = TExtendedKind::Contacts;
      break;
    case TPluginKind::WebPage:
      SkipBytes(pkt, 19);
      message.Text = PktReadDWStrLE(pkt);
      message.Kind = TExtendedKind::WebPage;
      break;
    case TPluginKind::Other:
      message.Kind = TExtendedKind::OtherPlugin;
      break;
  }
}

// Inner TLV 0x2711, cursor on its length.
void ReadExtendedData(TPacketBuffer& pkt, const TMessageHeader& header, TExtendedMessage& message) {
  SkipBytes(pkt, 2);
  CopyExtHeader(pkt, message.ExtHeader);
  if (PktReadInt(pkt, 1) != kFirstChunkLength) return;
  SkipBytes(pkt, 26);
  message.Seq = PktReadWord(pkt);
  SkipBytes(pkt, 16);  // the second header chunk
  message.MsgType = ReadByte(pkt);
  message.MsgFlags = ReadByte(pkt);
  SkipBytes(pkt, 4);  // status and priority

  if (IsAutoMessageType(message.MsgType) && message.MsgFlags == kAutoMessageFlags) {
    // A request carries no text of interest; a reply carries the answer.
    if (!message.RequestFlag) message.Text = PktReadLNTS(pkt);
    message.Kind = TExtendedKind::AutoMessage;
  } else if (message.MsgType == kMsgFileRequest) {
    TFTRequestRec& request = message.FileRequest;
    request.Description = PktReadLNTS(pkt);
    SkipBytes(pkt, 4);
    request.FileName = PktReadLNTS(pkt);
    request.FileSize = PktReadIntLE(pkt, 4);
    request.Port = 0;
    CompleteFileRequest(header, message);
  } else if (message.MsgType == kMsgPlugin) {
    ReadPluginMessage(pkt, header, message);
  } else {
    message.Text = PktReadLNTS(pkt);
    message.Kind = TExtendedKind::Typed;
  }
}

// The rendezvous block, cursor on its length. True when the message has
// been read to its end (or found not to be a request); false when the block
// held no extended data and the outer walk goes on.
bool ReadRendezvous(TPacketBuffer& pkt, const TMessageHeader& header, TExtendedMessage& message) {
  SkipBytes(pkt, 2);
  if (PktReadInt(pkt, 2) != kRendezvousRequest) return true;
  SkipBytes(pkt, 24);  // 8-byte cookie, 16-byte capability
  for (int k = 0; k < kMaxInnerTLVs; ++k) {
    switch (PktReadWord(pkt)) {
      case kTlvExtendedData:
        ReadExtendedData(pkt, header, message);
        return true;
      case kTlvExternalIP:
      case kTlvInternalIP:
        SkipBytes(pkt, 6);
        break;
      case kTlvPort:
      case kTlvAckType:
        SkipBytes(pkt, 4);
        break;
      case kTlvRequest:
        SkipBytes(pkt, 2);
        message.RequestFlag = true;
        break;
      default:
        SkipBytes(pkt, PktReadInt(pkt, 2));
        break;
    }
  }
  return false;
}

}  // namespace

void SkipBytes(TPacketBuffer& pkt, std::uint32_t count) {
  if (pkt.Len >= PKT_CAPACITY) return;
  const std::size_t target = std::min<std::size_t>(std::size_t{pkt.Len} + count, PKT_CAPACITY);
  pkt.Len = static_cast<std::uint16_t>(target);
}

std::uint16_t MessageDataEnd(const TPacketBuffer& pkt) {
  std::size_t end = PKT_CAPACITY;
  while (end > 0 && pkt.Buf[end - 1] == 0) --end;
  return static_cast<std::uint16_t>(end);
}

bool ReadMessageHeader(TPacketBuffer& pkt, std::uint16_t dataEnd, TMessageHeader& header) {
  header.MsgCookie1 = PktReadInt(pkt, 4);
  header.MsgCookie2 = PktReadWord(pkt);
  SkipBytes(pkt, 2);
  header.Channel = PktReadWord(pkt);
  header.SenderUIN = PktReadBStr(pkt);
  SkipBytes(pkt, 2);  // warning level
  // The count (at most 65,535) bounds the loop; the data end, which the
  // cursor reaches long before, cuts it short.
  const std::uint16_t tlvCount = PktReadWord(pkt);
  for (std::uint32_t k = 0; k < tlvCount; ++k) {
    SkipBytes(pkt, 2);
    if (pkt.Len >= dataEnd) return false;
    SkipBytes(pkt, PktReadInt(pkt, 2));
  }
  return true;
}

std::optional<std::string> ReadChannel1Text(TPacketBuffer& pkt) {
  if (PktReadWord(pkt) != kTlvChannel1Message) return std::nullopt;
  SkipBytes(pkt, 4);                   // the TLV's length, the first fragment's identifier
  SkipBytes(pkt, PktReadInt(pkt, 2));  // the capabilities fragment
  SkipBytes(pkt, 2);                   // the text fragment's identifier
  const int textLength = static_cast<int>(PktReadInt(pkt, 2)) - 4;
  const std::uint32_t charset = PktReadInt(pkt, 2);
  PktReadInt(pkt, 2);  // character subset
  std::string text = PktReadStr(pkt, textLength);
  if (charset == kCharsetUcs2) {
    text = DecodeCharset2(text);
  } else if (charset != kCharsetAscii && charset != kCharsetAnsi) {
    text = DecodeUTF8(text);
  }
  return text;
}

TExtendedMessage ReadChannel2(TPacketBuffer& pkt, std::uint16_t dataEnd,
                              const TMessageHeader& header) {
  TExtendedMessage message;
  while (pkt.Len < dataEnd) {
    const std::uint16_t start = pkt.Len;
    if (PktReadWord(pkt) == kTlvRendezvous) {
      if (ReadRendezvous(pkt, header, message)) return message;
    } else {
      SkipBytes(pkt, PktReadInt(pkt, 2));
    }
    // Past the read guard the readers stop moving the cursor, while the
    // data may still go on: a pass that gained nothing ends the walk.
    if (pkt.Len <= start) break;
  }
  return message;
}

bool IsAcknowledged(TExtendedKind kind) {
  return kind != TExtendedKind::Dropped && kind != TExtendedKind::FileRequest;
}

bool AnswersWithAutoMessage(const TExtendedMessage& message) {
  return IsAutoMessageType(message.MsgType) && message.RequestFlag;
}

std::optional<TOldStyleMessage> ReadChannel4(TPacketBuffer& pkt) {
  TOldStyleMessage message;
  message.SenderUIN = PktReadBStr(pkt);

  bool found = false;
  for (int tries = 0; tries < kMaxBlockTries; ++tries) {
    const std::uint32_t b1 = PktReadInt(pkt, 1);
    if (b1 == kBlockMarker) {
      SkipBytes(pkt, 40);
      found = true;
      break;
    }
    const std::uint32_t b2 = PktReadInt(pkt, 1);
    if (b1 == 0 && b2 == kBlockMarker) {  // TLV 0x0005
      SkipBytes(pkt, 2);
      found = true;
      break;
    }
    SkipBytes(pkt, PktReadInt(pkt, 2));
  }
  if (!found) return std::nullopt;

  PktReadIntLE(pkt, 4);  // the sender's UIN again
  message.Kind = static_cast<std::uint16_t>(PktReadIntLE(pkt, 2));
  message.Text = PktReadLNTS(pkt);
  if (message.Kind == kMsgPlugin) {
    SkipBytes(pkt, 20);
    const std::string name = PktReadDWStrLE(pkt);
    if (name.find("ICQSMS") != std::string::npos) {
      SkipBytes(pkt, 7);
      const std::string xml = PktReadDWStrLE(pkt);
      message.SMSReply = TSMSReply{GetTagValue("source", xml), GetTagValue("sender", xml),
                                   GetTagValue("time", xml), DecodeUTF8(GetTagValue("text", xml))};
    }
  }
  return message;
}

TServerAck ReadServerAck(TPacketBuffer& pkt) {
  TServerAck ack;
  SkipBytes(pkt, 4);
  ack.ID = static_cast<std::uint16_t>(PktReadInt(pkt, 4) & 0xFFFF);
  SkipBytes(pkt, 2);  // channel
  ack.UIN = PktReadBStr(pkt);
  return ack;
}

TClientAck ReadClientAck(TPacketBuffer& pkt) {
  TClientAck ack;
  SkipBytes(pkt, 4);
  ack.ID = PktReadWord(pkt);
  SkipBytes(pkt, 4);  // cookie bytes 6-7, channel
  ack.UIN = PktReadBStr(pkt);
  SkipBytes(pkt, 2);   // reason
  SkipBytes(pkt, 45);  // the two header chunks of the extended data
  ack.MsgType = ReadByte(pkt);
  SkipBytes(pkt, 1);  // message flags
  ack.AcceptStatus = ReadByte(pkt);
  SkipBytes(pkt, 3);  // status high byte, priority

  if (!IsReportedAcceptStatus(ack.AcceptStatus)) return ack;
  if (IsAutoMessageType(ack.MsgType)) {
    ack.Text = PktReadLNTS(pkt);
    ack.Result = TClientAck::Outcome::AutoResponse;
  } else {
    if (ack.AcceptStatus != 0) ack.Text = PktReadLNTS(pkt);
    ack.Result = TClientAck::Outcome::Advanced;
  }
  return ack;
}

}  // namespace icq
