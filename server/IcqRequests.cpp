// The session's handlers of family 0x0015, declared in ServerSession.h:
// offline messages handed out and deleted, directory information about a
// user.
#include <optional>
#include <string>
#include <vector>

#include "server/IcqPackets.h"
#include "server/MetaPackets.h"
#include "server/OfflinePackets.h"
#include "server/ServerSession.h"
#include "server/SessionRegistry.h"

namespace server {

// The whole remaining body is read as one envelope, and only three request types are answered; any
// other type gets no reply.
void ServerSession::onIcqRequest(const SnacHeader& snac, ByteReader& body) {
  const std::optional<IcqRequest> request = ReadIcqRequest(body.bytes(body.left()));
  // A block that names another UIN is no request of this client's.
  if (!request || request->uin != uin_) return;
  switch (request->type) {
    case kOfflineMessagesRequest:
      sendOfflineMessages(snac, *request);
      break;
    case kDeleteOfflineMessages:
      deleteOfflineMessages();
      break;
    case kMetaRequest:
      onMetaRequest(snac, *request);
      break;
    default:
      break;
  }
}

void ServerSession::sendOfflineMessages(const SnacHeader& snac, const IcqRequest& request) {
  const std::string me = std::to_string(uin_);
  // Every kept message is handed out here, readable or not; nothing is deleted until the client's
  // delete request.
  const std::vector<OfflineMessage> kept = registry_.handOutOfflineMessages(uin_);
  std::size_t sent = 0;
  for (const OfflineMessage& message : kept) {
    const std::optional<OfflineText> text = ReadOfflineText(message);
    if (!text) {
      // Still counted as handed out: the delete removes it, so that it
      // does not come back on every request.
      registry_.log(me + " offline message from " + std::to_string(message.sender) +
                    " skipped: channel " + std::to_string(message.channel) +
                    (message.channel == 2 ? "" : ", unreadable"));
      continue;
    }
    // Each message reply carries the more-replies flag. The end reply below clears it, has a
    // single zero byte of data, and goes out even when nothing was kept.
    sendIcqReply(snac, request, kOfflineMessageReply, OfflineMessageData(message, *text), true);
    ++sent;
  }
  sendIcqReply(snac, request, kOfflineMessagesEnd, std::string(1, '\0'), false);
  registry_.log(me + " offline messages: " + std::to_string(sent) + " sent");
}

void ServerSession::deleteOfflineMessages() {
  // The request carries no list: whatever the registry counts as handed out for this UIN is what
  // goes.
  const std::size_t deleted = registry_.deleteHandedOut(uin_);
  registry_.log(std::to_string(uin_) + " offline messages: " + std::to_string(deleted) +
                " deleted");
}

void ServerSession::onMetaRequest(const SnacHeader& snac, const IcqRequest& request) {
  ByteReader data(request.data);
  const std::uint16_t subtype = data.u16le();
  const std::uint32_t target = data.u32le();
  // The data must hold at least a subtype and a target UIN; a shorter block or any other subtype
  // gets no reply at all.
  if (!data.ok() || (subtype != kMetaFullInfoRequest && subtype != kMetaShortInfoRequest)) return;

  // An unknown target still gets an answer: the empty profile goes to the reply builders, and the
  // log notes the unknown UIN.
  const std::optional<Profile> profile = registry_.accounts().profileOf(target);
  const bool full = subtype == kMetaFullInfoRequest;
  registry_.log(std::to_string(uin_) + (full ? " full" : " short") + " info of " +
                std::to_string(target) + (profile ? "" : ": unknown UIN"));
  if (!full) {
    sendIcqReply(snac, request, kMetaReply, ShortInfoReply(profile), false);
    return;
  }
  const std::vector<std::string> replies = FullInfoReplies(profile);
  // All but the last full-info reply set the more flag: three replies go out flagged, flagged,
  // then unflagged.
  for (std::size_t i = 0; i < replies.size(); ++i) {
    sendIcqReply(snac, request, kMetaReply, replies[i], i + 1 < replies.size());
  }
}

void ServerSession::sendIcqReply(const SnacHeader& snac, const IcqRequest& request,
                                 std::uint16_t type, std::string_view data, bool more) {
  // Each reply echoes the request's SNAC request id and its block sequence, and names this
  // session's own UIN.
  sendSnac(kFamilyIcqExtensions, kIcqReply, more ? kSnacMoreReplies : 0, snac.reqId,
           IcqReplyBody(uin_, type, request.seq, data));
}

}  // namespace server
