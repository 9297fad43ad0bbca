#include "client/ICQClient.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "client/LoginPackets.h"
#include "client/MessagePackets.h"
#include "client/Presence.h"
#include "client/RatePackets.h"
#include "client/ServerListPackets.h"
#include "client/ServerRequests.h"
#include "direct/DirectAddress.h"
#include "icq/Conversions.h"
#include "icq/SnacNumbers.h"
#include "net/HttpText.h"
#include "net/PortUtils.h"
#include "platform/Dispatcher.h"
#include "platform/Random.h"
#include "platform/SecureRandom.h"
#include "platform/Tick.h"

namespace icq {

namespace {

// TLVs of the login reply.
enum : std::uint16_t {
  kTlvUIN = 0x0001,
  kTlvBadPassword = 0x0004,
  kTlvMainServer = 0x0005,
  kTlvCookie = 0x0006,
  kTlvTooOften = 0x0008,
  kTlvLeading = 0x008E,
};

constexpr std::uint32_t kBirthdayFlag = 0x00080000;
// Direct-connection cookies lie in 0 .. 0x7FFFFFFE, as the status block
// has always carried them.
constexpr std::uint32_t kDCCookieRange = 0x7FFFFFFF;

// The port of a main-server address "host:port": its low 16 bits; 0 for an
// address without ':' or whose port is not a decimal number.
std::uint16_t PortOf(std::string_view address, std::string& host) {
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos) {
    host = std::string(address);
    return 0;
  }
  host = std::string(address.substr(0, colon));
  const std::string_view digits = address.substr(colon + 1);
  if (digits.empty() || digits.size() > 10 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  return static_cast<std::uint16_t>(TextToInt(digits) & 0xFFFF);
}

}  // namespace

TICQClient::TICQClient()
    : FNet(std::make_unique<TICQNet>()),
      pacer_(
          FSeq, [this](const std::uint8_t* data, std::size_t length) { FNet->Send(data, length); },
          platform::GetTickCount) {
  pacer_.onHoldChanged = [this](bool held) {
    if (OnSendHeld) OnSendHeld(this, held);
  };
  SetPortRangeFirst(net::kDefaultPortRangeFirst);
  SetPortRangeLast(net::kDefaultPortRangeLast);
  FNet->OnError = [this](TICQNet*, TErrorType type, const std::string& text) {
    RaiseError(type, text);
  };
  FNet->OnHandlePkt = [this](const TFLAPHeader& header, const std::uint8_t* data) {
    HandlePacket(header, data);
  };
  FNet->OnDisconnect = [this](TICQNet*) { HandleConnectionClosed(); };
  FNet->OnConnectError = [this](TICQNet*) {
    failure_ = FNet->LastFailure();
    HandleConnectFailed();
  };
  FNet->OnPktDump = [this](TICQNet*, const void* buffer, std::uint32_t length, bool incoming) {
    if (OnPktParse) OnPktParse(this, buffer, length, incoming);
  };
  FTimer.SetOnTimer([this](TMyTimer*) { HandleConnectTimeout(); });
  FTimer.SetEnabled(false);
  platform::Randomize();
  FSeq = static_cast<std::uint16_t>(platform::Random(0xAAAA));
}

TICQClient::~TICQClient() {
  ReleaseManager();
  // The connection's last reports must not reach a component going away.
  FNet->OnError = nullptr;
  FNet->OnDisconnect = nullptr;
  FNet->OnConnectError = nullptr;
  FTimer.SetOnTimer(nullptr);
  pacer_.onHoldChanged = nullptr;
}

void TICQClient::SetErrorLanguage(TICQLangType language) {
  errorLanguage_ = language;
  FNet->ErrLang = language;
}

std::uint16_t TICQClient::PortRangeFirst() {
  return net::PortRangeFirst();
}
std::uint16_t TICQClient::PortRangeLast() {
  return net::PortRangeLast();
}
void TICQClient::SetPortRangeFirst(std::uint16_t port) {
  net::SetPortRangeFirst(port);
}
void TICQClient::SetPortRangeLast(std::uint16_t port) {
  net::SetPortRangeLast(port);
}

void TICQClient::Login(std::uint32_t Status, bool Birthday) {
  ReleaseManager();
  if (!DisableDirectConnections) CreateManager();
  FRequestSeq = 2;
  FCookie.clear();
  FLoginStage = true;
  FStatus = Birthday ? (Status | kBirthdayFlag) : Status;
  FLoggedIn = false;
  FRegistering = false;
  failure_ = {};
  capabilities_.clear();
  // A new connection learns its rate classes anew.
  pacer_.reset();
  ApplyNetSettings();
  // The timeout covers the login-server stage only.
  FTimer.SetInterval(static_cast<std::uint32_t>(ConnectionTimeout) * 1000);
  FTimer.SetEnabled(false);
  if (ConnectionTimeout != 0) FTimer.SetEnabled(true);
  FNet->Connect();
}

void TICQClient::Disconnect() {
  FTimer.SetEnabled(false);
  capabilities_.clear();
  // Offline, nobody should be able to reach the listening port.
  ReleaseManager();
  const bool wasOnline = FLoggedIn;
  failure_ = TFailure{TFailureKind::Disconnected, "disconnected", 0, {}, {}};
  // Online, the close itself reports the loss, with its reason.
  FNet->Disconnect();
  RaiseConnectionFailed(!wasOnline);
}

void TICQClient::ApplyNetSettings() {
  FNet->Host = ICQServer;
  FNet->Port = ICQPort;
  FNet->Proxy = Proxy;
  FNet->ErrLang = errorLanguage_;
}

void TICQClient::SendPacket(TPacketBuffer& pkt) {
  pacer_.send(pkt);
}

void TICQClient::RaiseError(TErrorType errorType, const std::string& errorMsg) {
  FLastError = errorMsg;
  if (OnError) OnError(this, errorType, errorMsg);
}

void TICQClient::HandleConnectFailed() {
  FLoggedIn = false;
  capabilities_.clear();
  FTimer.SetEnabled(false);
  pacer_.reset();
  RaiseConnectionFailed();
}

void TICQClient::RaiseConnectionFailed(bool withFailure) {
  if (withFailure && OnFailure) {
    // A copy: the handler may log in again, which forgets the reason.
    const TFailure failure = failure_;
    OnFailure(this, failure);
  }
  if (OnConnectionFailed) OnConnectionFailed(this);
}

void TICQClient::HandleConnectionClosed() {
  FTimer.SetEnabled(false);
  const bool wasOnline = FLoggedIn;
  FLoggedIn = false;
  // Offline we hear of nobody's presence: what we knew may be stale.
  capabilities_.clear();
  // Offline before the held packets go, so that nobody sends anew into the
  // closed connection when told that holding ended.
  pacer_.reset();
  if (!wasOnline) return;
  // The other side's close, or our own Disconnect.
  failure_ = FNet->LastFailure();
  RaiseConnectionFailed();
}

void TICQClient::HandleConnectTimeout() {
  FTimer.SetEnabled(false);
  const std::string address = FNet->Host + ":" + std::to_string(FNet->Port);
  FNet->Disconnect();
  failure_ = TFailure{TFailureKind::TimedOut, "timed out", 0, {}, address};
  RaiseError(ERR_CONNTIMEOUT, GetErrorText(errorLanguage_, ERRMSG_CONN_TIMEOUT));
  RaiseConnectionFailed();
}

void TICQClient::HandlePacket(const TFLAPHeader& header, const std::uint8_t* data) {
  // The framer never hands over more than a packet buffer holds.
  const std::size_t length = std::min<std::size_t>(header.DataLen, PKT_CAPACITY);
  switch (header.Channel) {
    case 1:
      AnswerHello(header);
      break;
    case 2: {
      TPacketBuffer pkt{};
      std::memcpy(pkt.Buf, data, length);
      pkt.Len = 0;
      TSNACHeader snac{};
      PktReadSNAC(pkt, snac);
      HandleSnac(pkt, snac, length);
      break;
    }
    case 4:
      if (FLoggedIn || FRegistering) {
        // The server signs us off (for example: the UIN logged in
        // elsewhere); its reason goes with the report.
        failure_ = SignOffFailure(
            std::string_view(reinterpret_cast<const char*>(data), length));
        HandleConnectFailed();
        FNet->Disconnect();
      } else {
        TPacketBuffer pkt{};
        std::memcpy(pkt.Buf, data, length);
        pkt.Len = 0;
        HandleLoginReply(pkt, header.DataLen);
      }
      break;
    default:
      break;
  }
}

void TICQClient::AnswerHello(const TFLAPHeader& header) {
  // Only a hello of exactly four bytes is answered; anything else ends the
  // login stage, so that the next hello gets the cookie.
  if (header.DataLen != 4) {
    FLoginStage = false;
    return;
  }
  TPacketBuffer pkt;
  if (FRegistering) {
    BuildRegistrationRequest(pkt, FSeq, FNewUINPassword);
  } else if (FLoginStage) {
    BuildLoginRequest(pkt, FSeq, UIN, Password);
    FLoginStage = false;
  } else {
    BuildCookiePacket(pkt, FSeq, FCookie);
    FLoginStage = false;
  }
  SendPacket(pkt);
}

void TICQClient::HandleLoginReply(TPacketBuffer& pkt, std::uint16_t dataLength) {
  auto malformed = [this](bool closeConnection) {
    failure_ = TFailure{TFailureKind::ProtocolError, "malformed login reply", 0, {},
                        FNet->Host + ":" + std::to_string(FNet->Port)};
    RaiseError(ERR_PROTOCOL, GetErrorText(errorLanguage_, ERRMSG_MALFORMED_LOGIN));
    HandleConnectFailed();
    if (closeConnection) FNet->Disconnect();
  };

  std::uint16_t type = static_cast<std::uint16_t>(PktReadInt(pkt, 2));
  if (type == kTlvLeading) {
    const std::uint32_t skip = PktReadInt(pkt, 2);
    pkt.Len = static_cast<std::uint16_t>(pkt.Len + skip);
    PktReadTLVStr(pkt, type);
  } else if (type == kTlvUIN) {
    PktReadWStr(pkt);
  }
  if (type != kTlvUIN) {
    malformed(true);
    return;
  }

  const std::string address = PktReadTLVStr(pkt, type);
  // The whole reply: the error code and the server's text may come in any
  // order after the TLV that decides.
  const std::string_view reply(reinterpret_cast<const char*>(pkt.Buf),
                               std::min<std::size_t>(dataLength, PKT_CAPACITY));
  switch (type) {
    case kTlvBadPassword:
      failure_ = LoginRefusalFailure(reply, false);
      RaiseError(ERR_LOGIN, GetErrorText(errorLanguage_, ERRMSG_BAD_PASSWORD));
      HandleConnectFailed();
      return;
    case kTlvTooOften:
      failure_ = LoginRefusalFailure(reply, true);
      RaiseError(ERR_LOGIN, GetErrorText(errorLanguage_, ERRMSG_LOGIN_TOO_OFTEN));
      HandleConnectFailed();
      return;
    case kTlvMainServer:
      break;
    default:
      malformed(true);
      return;
  }

  FCookie = PktReadTLVStr(pkt, type);
  if (type != kTlvCookie) {
    malformed(true);
    return;
  }

  // Redirect: sign off from the login server and go to the main server.
  TPacketBuffer signOff;
  BuildSignOff(signOff, FSeq);
  SendPacket(signOff);
  FNet->Disconnect();
  ApplyNetSettings();
  std::string host;
  const std::uint16_t port = PortOf(address, host);
  FNet->Host = host;
  FNet->Port = port;
  if (port == 0) {
    malformed(false);
    return;
  }
  FNet->Connect();
}

void TICQClient::HandleSnac(TPacketBuffer& pkt, const TSNACHeader& snac, std::size_t length) {
  TPacketBuffer out;
  auto send = [&](void (*build)(TPacketBuffer&, std::uint16_t&)) {
    build(out, FSeq);
    SendPacket(out);
  };
  switch (snac.Family) {
    case kFamilyGeneric:
      if (snac.SubType == kServerFamilies) {
        send(BuildFamilyVersions);
      } else if (snac.SubType == kMotd) {
        send(BuildRateRequest);
      } else if (snac.SubType == kRateInfo) {
        pacer_.setClasses(ParseRateInfo(pkt, length));
        // The acknowledgement names classes 1 to 5 whatever was announced.
        send(BuildRateAck);
        send(BuildMessageParameters);
        send(BuildOwnInfoRequest);
        send(BuildLocationRightsRequest);
        send(BuildContactRightsRequest);
        send(BuildMessageParametersRequest);
        send(BuildPrivacyRightsRequest);
      } else if (snac.SubType == kRateChange) {
        HandleRateChange(pkt, length);
      }
      break;
    case kFamilyBuddy:
      if (snac.SubType == kUserOnline) {
        HandleUserOnline(pkt);
      } else if (snac.SubType == kUserOffline) {
        const std::string uin = PktReadBStr(pkt);
        if (const auto number = ContactUIN(uin)) capabilities_.forget(*number);
        if (OnUserOffline) OnUserOffline(this, uin);
      }
      break;
    case kFamilyMessaging:
      if (snac.SubType == kMessageToClient) {
        HandleMessage(pkt, snac);
      } else if (snac.SubType == kMessagingError) {
        const auto code = static_cast<std::uint16_t>(PktReadInt(pkt, 2));
        if (OnMessageError) OnMessageError(this, code);
      } else if (snac.SubType == kClientAck) {
        HandleClientAck(pkt);
      } else if (snac.SubType == kServerAck) {
        HandleServerAck(pkt);
      }
      break;
    case kFamilyPrivacy:
      if (snac.SubType == kPrivacyRights) HandleHandshakeDone();
      break;
    case kFamilyServerList:
      HandleServerListSnac(pkt, snac, length);
      break;
    case kFamilyIcqExtensions:
      if (snac.SubType == kIcqReply) {
        HandleServerReply(pkt, length, (snac.Flags & kSnacMoreReplies) == 0);
      }
      break;
    case kFamilyAuthorisation:
      if (snac.SubType == kRegistrationRefused) {
        if (OnNewUINRefused) OnNewUINRefused(this);
      } else if (snac.SubType == kRegistrationReply) {
        HandleNewUIN(pkt);
      }
      break;
    default:
      break;
  }
}

void TICQClient::HandleRateChange(TPacketBuffer& pkt, std::size_t length) {
  const RateChange report = ParseRateChange(pkt, length);
  pacer_.change(report);
  for (const RateClass& rate : report.classes) {
    if (OnRateChange) OnRateChange(this, rate.id, report.code);
  }
}

void TICQClient::HandleHandshakeDone() {
  TPacketBuffer pkt;
  BuildCapabilities(pkt, FSeq);
  SendPacket(pkt);
  if (!ContactList.empty() && BuildContactList(pkt, FSeq, ContactList)) SendPacket(pkt);
  if (UsesVisibleList(FStatus)) {
    BuildVisibleList(pkt, FSeq, VisibleList);
  } else {
    BuildInvisibleList(pkt, FSeq, InvisibleList);
  }
  SendPacket(pkt);
  BuildIdleTime(pkt, FSeq, IdleSecondsFor(FStatus));
  SendPacket(pkt);
  // Peers present it to prove who they are: nobody may guess it from the
  // numbers the seeded generator hands out elsewhere.
  FDCCookie = platform::SecureRandomUInt32() % kDCCookieRange;
  const bool hasManager = FDCM != nullptr;
  BuildStatus(
      pkt, FSeq, FStatus,
      DirectConnectionInfoFor(Proxy.Type, hasManager, hasManager ? FDCM->OwnInfo.InternalIP : 0,
                              hasManager ? FDCM->ListenPort : 0, FDCCookie));
  SendPacket(pkt);
  BuildClientReady(pkt, FSeq);
  SendPacket(pkt);

  FLoggedIn = true;
  FTimer.SetEnabled(false);
  FInfoRequests.clear();
  FShortInfoRequests.clear();
  serverListRequested_ = false;
  if (OnLogin) OnLogin(this);
}

void TICQClient::HandleUserOnline(TPacketBuffer& pkt) {
  TUserOnlineInfo info;
  // The peer's address goes to the manager when its external address is
  // read, with whatever the notification told before it.
  const auto handOff = [this](const TUserOnlineInfo& soFar) {
    if (!FDCM) return;
    if (IsDirectConnectionType(soFar.ConnectionType)) {
      FDCM->AddOrUpdatePeer(static_cast<std::uint32_t>(TextToInt(soFar.UIN)), soFar.DCCookie,
                            soFar.ExternalIP, soFar.InternalIP, soFar.Port);
    } else {
      RaiseError(ERR_WARNING, GetErrorText(errorLanguage_, ERRMSG_DC_PROXY_TYPE));
    }
  };
  const bool listsTLVs = ParseUserOnline(pkt, info, handOff);
  // A notification without capabilities announces none: what an earlier
  // one said no longer holds.
  if (const auto uin = ContactUIN(info.UIN)) {
    if (info.HasCapabilities) {
      capabilities_.remember(*uin, info.Capabilities);
    } else {
      capabilities_.forget(*uin);
    }
  }
  if (!listsTLVs) return;
  if (OnStatusChange) OnStatusChange(this, info.UIN, info.Status);
  if (OnOnlineInfo) {
    OnOnlineInfo(this, info.UIN, info.Port, net::IPToStr(info.InternalIP),
                 net::IPToStr(info.ExternalIP), info.OnlineTime, info.Idle, info.ICQVersion,
                 info.MirandaVersion, info.ProtoVer, info.UserCaps);
  }
}

void TICQClient::HandleNewUIN(TPacketBuffer& pkt) {
  if (const auto uin = ParseNewUIN(pkt)) {
    if (OnNewUINRegistered) OnNewUINRegistered(this, UIntToText(*uin));
  }
}

void TICQClient::CreateManager() {
  if (DirectAddress.empty()) {
    FDCM = std::make_unique<direct::TDirectControl>(UIN);
  } else if (const auto address = direct::ParseDirectAddress(DirectAddress)) {
    FDCM = std::make_unique<direct::TDirectControl>(UIN, *address);
  } else {
    // Never some other address instead of the one asked for.
    return;
  }
  direct::TicqDCM& manager = *FDCM;
  // Every event of the manager counts as running inside it: a handler that
  // logs in again or disconnects must not free it under its own feet.
  manager.OnError = [this](void*, TErrorType type, const std::string& text) {
    ++managerEventDepth_;
    RaiseError(type, text);
    --managerEventDepth_;
  };
  manager.OnPktTrace = [this](direct::TicqBaseDC*, const void* buffer, std::uint32_t length,
                              bool incoming, std::uint32_t uin) {
    ++managerEventDepth_;
    if (OnPktDirectParse) OnPktDirectParse(this, buffer, length, incoming, uin);
    --managerEventDepth_;
  };
  manager.OnPeerMessage = [this](net::TMySocket* sender, std::uint32_t uin, TPacketBuffer& packet,
                                 std::uint32_t length) {
    HandlePeerMessage(sender, uin, packet, length);
  };
}

void TICQClient::ReleaseManager() {
  if (!FDCM) return;
  FDCM->OnError = nullptr;
  FDCM->OnPeerMessage = nullptr;
  FDCM->OnPktTrace = nullptr;
  if (managerEventDepth_ == 0) {
    FDCM.reset();
    return;
  }
  // Released from the dispatcher, after the manager's event that led here.
  std::shared_ptr<direct::TDirectControl> old(std::move(FDCM));
  platform::Dispatcher::instance().post([old] {});
}

std::uint32_t TICQClient::MessageDelay() const {
  return pacer_.delayFor(kFamilyMessaging, kSendMessage);
}

void TICQClient::SendMessage(std::uint32_t uin, const std::string& text) {
  if (!FLoggedIn) return;
  TPacketBuffer pkt;
  BuildPlainMessage(pkt, FSeq, uin, text, platform::Random(0xFFFFAA));
  SendPacket(pkt);
}

void TICQClient::SendUnicodeMessage(std::uint32_t uin, const std::string& text) {
  if (!FLoggedIn) return;
  TPacketBuffer pkt;
  BuildUnicodeMessage(pkt, FSeq, uin, text, platform::Random(0xFFFFAA));
  SendPacket(pkt);
}

}  // namespace icq
