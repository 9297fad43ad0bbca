// Incoming instant messages on channels 1, 2 and 4, and the server's and
// the receiving client's acknowledgements of the messages we sent. The
// layouts are read by MessageReading.h; here they become events and, for
// channel 2, our acknowledgement.
#include "client/ICQClient.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "icq/TextCodecs.h"
#include "client/MessagePackets.h"
#include "client/MessageReading.h"

namespace icq {

namespace {

// The channel word of the message header picks the reader; any other channel is read no further
// and raises nothing.
enum : std::uint16_t {
  kChannelPlain = 1,
  kChannelRendezvous = 2,
  kChannelOldStyle = 4,
};

// Callers reject an empty text before this point, so a text that RTF conversion empties is still
// raised here.
void RaisePlainText(TICQClient& client, std::string text, const std::string& uin) {
  if (client.ConvertToPlaintext) text = RtfToPlainText(text);
  if (client.OnMessageRecv) client.OnMessageRecv(&client, text, uin);
}

void RaiseURL(TICQClient& client, const TURLText& url, const std::string& uin) {
  if (client.OnURLRecv) client.OnURLRecv(&client, url.Description, url.URL, uin);
}

// What a channel-2 message raises before our acknowledgement goes out.
void RaiseBeforeAck(TICQClient& client, const TMessageHeader& header,
                    const TExtendedMessage& message) {
  const std::string& uin = header.SenderUIN;
  switch (message.Kind) {
    case TExtendedKind::AutoMessage:
      // A request is answered by the acknowledgement alone.
      if (!message.RequestFlag && client.OnAutoMsgResponse) {
        client.OnAutoMsgResponse(&client, uin, header.MsgCookie2, message.MsgType, message.Text);
      }
      break;
    case TExtendedKind::FileRequest:
      if (client.OnFTRequest) client.OnFTRequest(&client, message.FileRequest);
      break;
    case TExtendedKind::ContactsRequest:
      if (client.OnContactListRequest) client.OnContactListRequest(&client, uin, message.Text);
      break;
    case TExtendedKind::Contacts:
      if (client.OnContactListRecv) {
        std::vector<std::string> contacts;
        // ParseContacts fills the list from the plugin's text, and the list is moved into the
        // event.
        ParseContacts(message.Text, contacts);
        client.OnContactListRecv(&client, uin, std::move(contacts));
      }
      break;
    case TExtendedKind::WebPage:
      // Without a separator a web page message raises nothing, and its URL is cut to 255
      // characters; a URL message without one still raises, with an empty description and the
      // whole text as the URL.
      if (const auto url = SplitWebPageText(message.Text)) RaiseURL(client, *url, uin);
      break;
    // Typed messages wait for RaiseAfterAck; the other two raise nothing at all.
    case TExtendedKind::Dropped:
    case TExtendedKind::OtherPlugin:
    case TExtendedKind::Typed:
      break;
  }
}

// Plain and URL messages are passed on once the sender has its answer.
void RaiseAfterAck(TICQClient& client, const TMessageHeader& header,
                   const TExtendedMessage& message) {
  // Only a typed plain or URL message with a non-empty text raises an event; other typed message
  // types are acknowledged and then dropped.
  if (message.Kind != TExtendedKind::Typed || message.Text.empty()) return;
  if (message.MsgType == kMsgPlain) {
    RaisePlainText(client, message.Text, header.SenderUIN);
  } else if (message.MsgType == kMsgURL) {
    RaiseURL(client, SplitURLText(message.Text), header.SenderUIN);
  }
}

void RaiseOldStyle(TICQClient& client, const TOldStyleMessage& message) {
  // A plugin message raises only OnSMSReply, and only when ReadChannel4 found "ICQSMS" in the
  // plugin name; its text is never checked for emptiness.
  if (message.Kind == kMsgPlugin) {
    if (message.SMSReply && client.OnSMSReply) {
      const TSMSReply& sms = *message.SMSReply;
      client.OnSMSReply(&client, sms.Source, sms.SmsSender, sms.Time, sms.Text);
    }
    return;
  }
  if (message.Text.empty()) return;
  switch (message.Kind) {
    case kMsgPlain:
      RaisePlainText(client, message.Text, message.SenderUIN);
      break;
    case kMsgURL:
      RaiseURL(client, SplitURLText(message.Text), message.SenderUIN);
      break;
    case kMsgWebPager:
      if (client.OnWPagerRecv) {
        // The pager text is cut by separator positions; the address is the part between "IP:" and
        // the first carriage return.
        const TWebPagerText pager = SplitWebPagerText(message.Text);
        client.OnWPagerRecv(&client, pager.PSender, pager.PEmail, pager.PSenderIP, pager.Msg);
      }
      break;
    default:
      break;
  }
}

}  // namespace

void TICQClient::HandleMessage(TPacketBuffer& pkt, const TSNACHeader& /*snac*/) {
  // The cookie and channel, echoed unchanged in our acknowledgement.
  std::array<std::uint8_t, 10> cookieAndChannel{};
  // Taken by absolute position, so the cursor does not matter: the 4-byte and 2-byte cookies, 2
  // more bytes and the 2-byte channel that ReadMessageHeader reads next.
  std::copy_n(pkt.Buf + SNAC_HDR_SIZE, cookieAndChannel.size(), cookieAndChannel.begin());

  // The position after the last nonzero byte of the whole buffer; a header whose TLVs reach it is
  // dropped without an event.
  const std::uint16_t dataEnd = MessageDataEnd(pkt);
  TMessageHeader header;
  if (!ReadMessageHeader(pkt, dataEnd, header)) return;

  switch (header.Channel) {
    case kChannelPlain:
      // Unlike the typed messages, channel 1 looks at the text after the
      // conversion.
      if (auto text = ReadChannel1Text(pkt)) {
        if (ConvertToPlaintext) *text = RtfToPlainText(*text);
        if (!text->empty() && OnMessageRecv) OnMessageRecv(this, *text, header.SenderUIN);
      }
      break;
    case kChannelRendezvous: {
      const TExtendedMessage message = ReadChannel2(pkt, dataEnd, header);
      // File requests and dropped messages are raised but get no acknowledgement, so they never
      // reach RaiseAfterAck.
      RaiseBeforeAck(*this, header, message);
      if (!IsAcknowledged(message.Kind)) return;
      std::optional<std::string_view> autoReply;
      // Only a request for an auto-message (an auto-message type with the request TLV) is answered
      // with AutoAwayMessage; every other acknowledgement goes with autoReply left empty.
      if (AnswersWithAutoMessage(message)) autoReply = AutoAwayMessage;
      TPacketBuffer ack;
      BuildMessageAck(ack, FSeq, cookieAndChannel, header.SenderUIN, message.ExtHeader, autoReply);
      SendPacket(ack);
      // Plain and URL texts are raised only after SendPacket, so the sender is answered even if a
      // handler is slow.
      RaiseAfterAck(*this, header, message);
      break;
    }
    case kChannelOldStyle:
      // ReadChannel4 gives nothing when no 0x05 block marker turns up within five tries, and then
      // nothing is raised.
      if (const auto message = ReadChannel4(pkt)) RaiseOldStyle(*this, *message);
      break;
    default:
      break;
  }
}

void TICQClient::HandleServerAck(TPacketBuffer& pkt) {
  // The ID is the low 16 bits of the 4-byte field read after the first four bytes.
  const TServerAck ack = ReadServerAck(pkt);
  if (OnMsgAck) OnMsgAck(this, ack.UIN, ack.ID);
}

void TICQClient::HandleClientAck(TPacketBuffer& pkt) {
  const TClientAck ack = ReadClientAck(pkt);
  // Result stays None for an accept status outside the reported set; AutoResponse comes from an
  // auto-message type, Advanced from any other, whose text is empty when the status is 0.
  switch (ack.Result) {
    case TClientAck::Outcome::AutoResponse:
      if (OnAutoMsgResponse) OnAutoMsgResponse(this, ack.UIN, ack.ID, ack.MsgType, ack.Text);
      break;
    case TClientAck::Outcome::Advanced:
      if (OnAdvancedMsgAck) OnAdvancedMsgAck(this, ack.UIN, ack.ID, ack.AcceptStatus, ack.Text);
      break;
    case TClientAck::Outcome::None:
      break;
  }
}

}  // namespace icq
