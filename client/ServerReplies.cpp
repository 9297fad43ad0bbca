// The ICQ-specific requests of family 0x0015 and the events of the server's
// replies: offline messages, SMS replies and the user directory.
#include <map>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "client/ICQClient.h"
#include "client/MessageReading.h"
#include "client/ServerReplyReading.h"
#include "client/ServerRequests.h"
#include "icq/TextCodecs.h"

namespace icq {
namespace {

using PendingRequests = std::map<std::uint16_t, std::uint32_t>;

// A sequence asked again (the counter wrapped, or was set back by the end
// of the offline messages) names the newer request.
void RememberRequest(PendingRequests& requests, std::uint16_t seq, std::uint32_t uin) {
  // An earlier entry under the same seq is overwritten, so replies to the older request are then
  // reported with the newer UIN. Entries leave the map only through RequestedUIN with forget set.
  requests[seq] = uin;
}

// The UIN that the request `seq` asked about, as text; empty for a
// sequence that nothing waits for.
std::string RequestedUIN(PendingRequests& requests, std::uint16_t seq, bool forget) {
  // Without forget, the entry stays so that later parts of a reply in several parts still find the
  // UIN. The part that passes forget removes it.
  const auto it = requests.find(seq);
  if (it == requests.end()) return {};
  std::string uin = UIntToText(it->second);
  if (forget) requests.erase(it);
  return uin;
}

// A meta request's data: the subtype and the UIN asked about.
std::string MetaRequestData(std::uint16_t subtype, std::uint32_t uin) {
  std::string bytes;
  // Both values go out low byte first. Subtype 0x0102 with UIN 12345 (0x3039) gives the bytes 02
  // 01 39 30 00 00.
  for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<char>((subtype >> (8 * i)) & 0xFF));
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((uin >> (8 * i)) & 0xFF));
  return bytes;
}

// Merges the lambdas given to it into one visitor, so std::visit picks the handler by the type
// that reply.Body holds. The deduction guide that follows lets Overloaded{...} be written without
// template arguments.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

void TICQClient::SendServerRequest(std::uint16_t requestType, const std::string& data) {
  TPacketBuffer pkt;
  // FSeq and FRequestSeq go to BuildServerRequest as they stand at this call. The info requests
  // record FRequestSeq just before calling here, so their map key is the value handed to the
  // builder.
  BuildServerRequest(pkt, UIN, requestType, data.data(), static_cast<std::uint16_t>(data.size()),
                     FSeq, FRequestSeq);
  SendPacket(pkt);
}

void TICQClient::RequestOfflineMessages() {
  if (!FLoggedIn) return;
  // The request type alone, with no data, asks for the stored offline messages.
  SendServerRequest(kRequestOfflineMessages, {});
}

void TICQClient::RequestInfo(std::uint32_t uin) {
  if (!FLoggedIn) return;
  // The entry is recorded before sending, while FRequestSeq still holds the value this request is
  // built with. HandleServerReply later looks up reply.Seq against it.
  RememberRequest(FInfoRequests, FRequestSeq, uin);
  SendServerRequest(kMetaRequest, MetaRequestData(kMetaFullInfoRequest, uin));
}

void TICQClient::RequestShortInfo(std::uint32_t uin) {
  if (!FLoggedIn) return;
  RememberRequest(FShortInfoRequests, FRequestSeq, uin);
  SendServerRequest(kMetaRequest, MetaRequestData(kMetaShortInfoRequest, uin));
}

// lastPart tells whether this reply ends its request. It decides whether the full-info entry is
// forgotten.
void TICQClient::HandleServerReply(TPacketBuffer& pkt, std::size_t length, bool lastPart) {
  TServerReply reply = ReadServerReply(pkt, length);
  // Short-info replies use their own map and always forget their entry, because one reply answers
  // the request. The entry goes even when the body failed to read and no event is raised.
  if (reply.ReplyType == kReplyMeta && reply.MetaSubtype == kMetaShortInfo) {
    const std::string uin = RequestedUIN(FShortInfoRequests, reply.Seq, true);
    if (auto* info = std::get_if<TShortInfoReply>(&reply.Body)) {
      if (OnUserInfoShort) {
        OnUserInfoShort(this, uin, info->NickName, info->FirstName, info->LastName, info->Email,
                        info->UserFound, info->AuthRequired);
      }
    }
    return;
  }
  // A full-information request is answered in several parts, each naming
  // the UIN; the last one ends the wait.
  const std::string uin =
      RequestedUIN(FInfoRequests, reply.Seq, lastPart && reply.ReplyType == kReplyMeta);
  // Each type the body can hold has its own handler here. monostate (a reply that is unknown,
  // failed or cut short) does nothing. The handlers that capture by reference use uin, which is
  // empty when no full-info request waits on reply.Seq.
  std::visit(
      Overloaded{
          [](std::monostate) {},
          [this](TOfflineRecord& record) { RaiseOfflineMessage(record); },
          [this](TEndOfOfflineMessages) {
            // The request counter is set back to 2 before the offline messages are deleted.
            // Sequences given out after this can repeat ones still in the maps, which is the case
            // RememberRequest overwrites.
            FRequestSeq = 2;
            SendServerRequest(kDeleteOfflineMessages, {});
          },
          [this](TSMSRefusedReply) {
            if (OnSMSRefused) OnSMSRefused(this);
          },
          [this](const TSMSAckReply& ack) {
            if (OnSMSAck) OnSMSAck(this, ack.Source, ack.Network, ack.MsgId, ack.Deliverable);
          },
          [&](const TGeneralInfoReply& i) {
            if (OnUserGeneralInfo) {
              OnUserGeneralInfo(this, uin, i.NickName, i.FirstName, i.LastName, i.Email, i.City,
                                i.State, i.Phone, i.Fax, i.Street, i.Cellular, i.Zip, i.Country,
                                i.TimeZone, i.PublishEmail);
            }
          },
          [&](const TWorkInfoReply& i) {
            if (OnUserWorkInfo) {
              OnUserWorkInfo(this, uin, i.WCity, i.WState, i.WPhone, i.WFax, i.WAddress, i.WZip,
                             i.WCountry, i.WCompany, i.WDepartment, i.WPosition, i.WOccupation,
                             i.WHomePage);
            }
          },
          [&](const TMoreInfoReply& i) {
            if (OnUserInfoMore) {
              OnUserInfoMore(this, uin, i.Age, i.Gender, i.HomePage, i.BirthYear, i.BirthMonth,
                             i.BirthDay, i.Lang1, i.Lang2, i.Lang3);
            }
          },
          [&](const TAboutReply& i) {
            if (OnUserInfoAbout) OnUserInfoAbout(this, uin, i.About);
          },
          [&](TMoreEmailsReply& i) {
            // The list is moved out of the reply; reply is local to this call and nothing reads it
            // afterwards.
            if (OnUserInfoMoreEmails) OnUserInfoMoreEmails(this, uin, std::move(i.Emails));
          },
          [&](TInterestsReply& i) {
            if (OnUserInfoInterests) OnUserInfoInterests(this, uin, std::move(i.Interests));
          },
          [&](TBackgroundReply& i) {
            if (OnUserInfoBackground) {
              OnUserInfoBackground(this, uin, std::move(i.Pasts), std::move(i.Affiliations));
            }
          },
          [](const TShortInfoReply&) {},  // handled above, with its own list
          [this](const TUserFoundReply& f) {
            if (OnUserFound) {
              OnUserFound(this, f.UIN, f.Nick, f.FirstName, f.LastName, f.Email, f.Status,
                          f.Gender, f.Age, f.SearchComplete, f.Authorize);
            }
          },
          [this](TUserNotFoundReply) {
            if (OnUserNotFound) OnUserNotFound(this);
          },
          [this](const TInfoChangedReply& c) {
            if (OnInfoChanged) OnInfoChanged(this, c.InfoType, c.ChangedOk);
          },
          [this](TAuthorizationChangedReply) {
            if (OnAuthorizationChangedOk) OnAuthorizationChangedOk(this);
          },
          [this](TUnregisterOkReply) {
            if (OnUnregisterOk) OnUnregisterOk(this);
            // The account is gone: a bare channel-1 header says goodbye.
            TPacketBuffer bye;
            // Channel 1 with no SNAC. It is sent after OnUnregisterOk has run, so the handler sees
            // the event before the goodbye goes out.
            PktInitFLAP(bye, 1, FSeq);
            PktFinalFLAP(bye);
            SendPacket(bye);
          },
          [this](TUnregisterBadPasswordReply) {
            if (OnUnregisterBadPassword) OnUnregisterBadPassword(this);
          },
      },
      reply.Body);
}

void TICQClient::RaiseOfflineMessage(TOfflineRecord& record) {
  // The conversion comes before the switch, so URL and web-pager splitting also work on the plain
  // text when ConvertToPlaintext is set.
  if (ConvertToPlaintext) record.Text = RtfToPlainText(record.Text);
  switch (record.Kind) {
    case kMsgPlain:
      if (OnOfflineMsgRecv) OnOfflineMsgRecv(this, record.DateTime, record.Text, record.UIN);
      break;
    case kMsgURL:
      if (OnOfflineURLRecv) {
        // The text is split only when a handler is set, so a kind nobody listens for costs
        // nothing.
        const TURLText url = SplitURLText(record.Text);
        OnOfflineURLRecv(this, record.DateTime, url.Description, url.URL, record.UIN);
      }
      break;
    case kMsgWebPager:
      if (OnWPagerRecv) {
        const TWebPagerText pager = SplitWebPagerText(record.Text);
        OnWPagerRecv(this, pager.PSender, pager.PEmail, pager.PSenderIP, pager.Msg);
      }
      break;
    // Any other kind raises no event.
    default:
      break;
  }
}

}  // namespace icq
