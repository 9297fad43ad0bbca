// The server-stored contact list and authorisation (SNAC family 0x0013):
// the events of what the server sends, and the requests that ask for them.
#include <utility>

#include "client/ICQClient.h"
#include "client/ServerListPackets.h"
#include "client/ServerListReading.h"
#include "platform/CodePage.h"

namespace icq {
namespace {

// SNAC flag of a reply that more replies of the same request follow.

}  // namespace

void TICQClient::RequestServerList() {
  if (!FLoggedIn) return;
  TPacketBuffer pkt;
  BuildServerListRequest(pkt, FSeq);
  SendPacket(pkt);
  serverListRequested_ = true;
}

void TICQClient::RequestAuthorization(std::uint32_t uin, const std::string& Reason) {
  if (!FLoggedIn) return;
  TPacketBuffer pkt;
  // The receiving client decodes the reason from UTF-8.
  BuildAuthRequest(pkt, FSeq, uin, platform::ToUtf8(Reason));
  SendPacket(pkt);
}

void TICQClient::SendAuthResponse(std::uint32_t uin, bool Granted, const std::string& Reason) {
  if (!FLoggedIn) return;
  TPacketBuffer pkt;
  // The requesting client takes the reason as it comes.
  BuildAuthResponse(pkt, FSeq, uin, Granted, Reason);
  SendPacket(pkt);
}

void TICQClient::HandleServerListSnac(TPacketBuffer& pkt, const TSNACHeader& snac,
                                      std::size_t length) {
  switch (snac.SubType) {
    case kStoredList:
      HandleServerList(pkt, length);
      // Once the last part of the list we asked for is in, the server may
      // use it.
      if (serverListRequested_ && (snac.Flags & kSnacMoreReplies) == 0) {
        serverListRequested_ = false;
        TPacketBuffer activate;
        BuildServerListActivate(activate, FSeq);
        SendPacket(activate);
      }
      break;
    case kListChangeAck:
      HandleListChangeAck(pkt, length);
      break;
    case kAuthRequestToClient:
      HandleAuthRequest(pkt, length);
      break;
    case kAuthReplyToClient:
      HandleAuthReply(pkt, length);
      break;
    case kAddedYou:
      HandleAddedYou(pkt, length);
      break;
    default:
      break;
  }
}

void TICQClient::HandleServerList(TPacketBuffer& pkt, std::size_t length) {
  std::optional<std::vector<TServerListItem>> list = ReadServerList(pkt, length);
  if (!list) return;
  if (OnServerListRecv) {
    OnServerListRecv(this, std::move(*list));
  } else {
    FreeServerList(*list);
  }
}

void TICQClient::HandleListChangeAck(TPacketBuffer& pkt, std::size_t length) {
  const std::optional<std::uint16_t> code = ReadListChangeAck(pkt, length);
  if (code && OnSSLChangeResponse) OnSSLChangeResponse(this, *code);
}

void TICQClient::HandleAuthRequest(TPacketBuffer& pkt, std::size_t length) {
  const std::optional<TAuthRequestRec> request = ReadAuthRequest(pkt, length);
  if (request && OnAuthRequest) OnAuthRequest(this, request->UIN, request->Reason);
}

void TICQClient::HandleAuthReply(TPacketBuffer& pkt, std::size_t length) {
  const std::optional<TAuthReplyRec> reply = ReadAuthReply(pkt, length);
  if (reply && OnAuthResponse) OnAuthResponse(this, reply->UIN, reply->Granted, reply->Reason);
}

void TICQClient::HandleAddedYou(TPacketBuffer& pkt, std::size_t length) {
  const std::optional<std::string> uin = ReadAddedYou(pkt, length);
  if (uin && OnAddedYou) OnAddedYou(this, *uin);
}

}  // namespace icq
