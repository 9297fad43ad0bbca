// TICQClient: the ICQ client component. It logs in through the login
// server and the main server, keeps the connection, and reports everything
// that arrives through its events. Applications set its properties, assign
// the events they care about and call Login, Disconnect and SendMessage.
//
// Main thread only: every event is raised on the main thread, and handlers
// may call back into the component (SendMessage from OnMessageRecv,
// Disconnect from anywhere).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/ClientTypes.h"
#include "client/ConnectionFailure.h"
#include "client/ContactCapabilities.h"
#include "client/ICQNet.h"
#include "client/MyTimer.h"
#include "client/ServerReplyReading.h"
#include "client/SnacPacer.h"
#include "direct/DirectManager.h"
#include "icq/Conversions.h"
#include "icq/ICQLang.h"
#include "icq/ICQTypes.h"
#include "icq/PacketBuffer.h"
#include "net/ProxySettings.h"

namespace icq {

// The login server a new component connects to, unless told otherwise.
inline constexpr const char* kDefaultICQServer = "login.icq.com";
inline constexpr std::uint16_t kDefaultICQPort = 5190;

class TICQClient {
 public:
  using TNotifyEvent = std::function<void(TICQClient* Sender)>;
  using TOnMsgRecv =
      std::function<void(TICQClient* Sender, const std::string& Msg, const std::string& UIN)>;
  using TOnUIN = std::function<void(TICQClient* Sender, const std::string& UIN)>;

  TICQClient();
  ~TICQClient();
  TICQClient(const TICQClient&) = delete;
  TICQClient& operator=(const TICQClient&) = delete;

  // ---- Published properties ------------------------------------------------
  bool DisableDirectConnections = false;
  // The address to listen on for direct connections and to announce, one
  // IPv4 address of this host in dotted form; empty: the address the host
  // name resolves to. A value that is not such an address turns direct
  // connections off (no listener, none announced). Read at Login.
  std::string DirectAddress;
  // How the server is reached: directly (Proxy.Type P_NONE) or through a
  // proxy. Read at Login.
  net::TProxySettings Proxy;
  std::uint32_t UIN = 0;
  std::string Password;
  TICQLangType ErrorLanguage() const { return errorLanguage_; }
  // Also changes the language of the connection's later messages at once.
  void SetErrorLanguage(TICQLangType language);
  std::string ICQServer = kDefaultICQServer;
  std::uint16_t ICQPort = kDefaultICQPort;
  // The port range of direct connections is one value for the whole
  // process; every construction of a component resets it to 3000..50000.
  static std::uint16_t PortRangeFirst();
  static std::uint16_t PortRangeLast();
  static void SetPortRangeFirst(std::uint16_t port);
  static void SetPortRangeLast(std::uint16_t port);
  bool ConvertToPlaintext = false;
  // UINs (decimal text, one per line) whose presence is watched.
  std::vector<std::string> ContactList;
  std::vector<std::string> VisibleList;
  std::vector<std::string> InvisibleList;
  std::string AutoAwayMessage;
  // Seconds allowed for the login-server stage; 0 means no limit.
  std::uint8_t ConnectionTimeout = 0;

  // ---- Published events ----------------------------------------------------
  TNotifyEvent OnLogin;
  TNotifyEvent OnLogOff;  // published only: nothing raises it
  TOnMsgRecv OnMessageRecv;
  std::function<void(TICQClient* Sender, const std::string& PSender, const std::string& PEmail,
                     const std::string& PSenderIP, const std::string& Msg)>
      OnWPagerRecv;
  std::function<void(TICQClient* Sender, const std::string& Description, const std::string& URL,
                     const std::string& UIN)>
      OnURLRecv;
  std::function<void(TICQClient* Sender, TDateTime DateTime, const std::string& Msg,
                     const std::string& UIN)>
      OnOfflineMsgRecv;
  std::function<void(TICQClient* Sender, TDateTime DateTime, const std::string& Description,
                     const std::string& URL, const std::string& UIN)>
      OnOfflineURLRecv;
  std::function<void(TICQClient* Sender, const void* Buffer, std::uint32_t BufLen, bool Incoming)>
      OnPktParse;
  std::function<void(TICQClient* Sender, const void* Buffer, std::uint32_t BufLen, bool Incoming,
                     std::uint32_t UIN)>
      OnPktDirectParse;
  TNotifyEvent OnConnectionFailed;
  // Why: raised right before OnConnectionFailed, with the reason that
  // LastFailure() then holds. Once for each failed login or lost
  // connection: a Disconnect while online raises OnConnectionFailed twice
  // but this once.
  std::function<void(TICQClient* Sender, const TFailure& Failure)> OnFailure;
  // The server refused to deliver a message (SNAC(4,0x01)): ErrorCode 4,
  // for example, when the recipient is not online and the message could
  // not be kept for it. The refused message is not named: SendMessage
  // sends no request id to tell one from another.
  std::function<void(TICQClient* Sender, std::uint16_t ErrorCode)> OnMessageError;
  std::function<void(TICQClient* Sender, const std::string& UIN, std::uint32_t Status)>
      OnStatusChange;
  TOnUIN OnUserOffline;
  TOnUIN OnAddedYou;
  std::function<void(TICQClient* Sender, const std::string& UIN, const std::string& NickName,
                     const std::string& FirstName, const std::string& LastName,
                     const std::string& Email, const std::string& City, const std::string& State,
                     const std::string& Phone, const std::string& Fax, const std::string& Street,
                     const std::string& Cellular, const std::string& Zip,
                     const std::string& Country, std::uint8_t TimeZone, bool PublishEmail)>
      OnUserGeneralInfo;
  std::function<void(TICQClient* Sender, const std::string& UIN, const std::string& WCity,
                     const std::string& WState, const std::string& WPhone, const std::string& WFax,
                     const std::string& WAddress, const std::string& WZip,
                     const std::string& WCountry, const std::string& WCompany,
                     const std::string& WDepartment, const std::string& WPosition,
                     const std::string& WOccupation, const std::string& WHomePage)>
      OnUserWorkInfo;
  std::function<void(TICQClient* Sender, const std::string& UIN, std::uint16_t Age,
                     std::uint8_t Gender, const std::string& HomePage, std::uint16_t BirthYear,
                     std::uint16_t BirthMonth, std::uint16_t BirthDay, const std::string& Lang1,
                     const std::string& Lang2, const std::string& Lang3)>
      OnUserInfoMore;
  std::function<void(TICQClient* Sender, const std::string& UIN, const std::string& About)>
      OnUserInfoAbout;
  std::function<void(TICQClient* Sender, const std::string& UIN,
                     std::vector<std::string> Interests)>
      OnUserInfoInterests;
  std::function<void(TICQClient* Sender, const std::string& UIN, std::vector<std::string> Emails)>
      OnUserInfoMoreEmails;
  std::function<void(TICQClient* Sender, const std::string& UIN, std::vector<std::string> Pasts,
                     std::vector<std::string> Affiliations)>
      OnUserInfoBackground;
  std::function<void(TICQClient* Sender, const std::string& UIN, const std::string& Nick,
                     const std::string& FirstName, const std::string& LastName,
                     const std::string& Email, std::uint16_t Status, std::uint8_t Gender,
                     std::uint8_t Age, bool SearchComplete, bool Authorize)>
      OnUserFound;
  TNotifyEvent OnUserNotFound;
  std::function<void(TICQClient* Sender, std::vector<TServerListItem> SrvContactList)>
      OnServerListRecv;
  std::function<void(TICQClient* Sender, const std::string& UIN, std::uint16_t ID,
                     std::uint8_t AcceptType, const std::string& AcceptMsg)>
      OnAdvancedMsgAck;
  std::function<void(TICQClient* Sender, const std::string& UIN, std::uint16_t ID)> OnMsgAck;
  TOnUIN OnNewUINRegistered;
  TNotifyEvent OnNewUINRefused;
  std::function<void(TICQClient* Sender, const std::string& UIN, std::uint16_t ID,
                     std::uint8_t RespStatus, const std::string& Msg)>
      OnAutoMsgResponse;
  TNotifyEvent OnUnregisterOk;
  TNotifyEvent OnUnregisterBadPassword;
  std::function<void(TICQClient* Sender, const std::string& UIN,
                     std::vector<std::string> ContactList)>
      OnContactListRecv;
  std::function<void(TICQClient* Sender, const std::string& UIN, const std::string& Reason)>
      OnContactListRequest;
  std::function<void(TICQClient* Sender, std::uint16_t ID)> OnDirectPacketAck;
  TNotifyEvent OnSMSRefused;
  std::function<void(TICQClient* Sender, const std::string& Source, const std::string& Network,
                     const std::string& MsgId, bool Deliverable)>
      OnSMSAck;
  std::function<void(TICQClient* Sender, const std::string& UIN, std::uint16_t Port,
                     const std::string& InternalIP, const std::string& ExternalIP,
                     TDateTime OnlineTime, std::uint16_t Idle, std::uint32_t ICQVersion,
                     std::uint32_t MirandaVersion, std::uint8_t ProtoVer, std::uint8_t UserCaps)>
      OnOnlineInfo;
  std::function<void(TICQClient* Sender, TErrorType ErrorType, const std::string& ErrorMsg)>
      OnError;
  std::function<void(TICQClient* Sender, const std::string& Source, const std::string& SmsSender,
                     const std::string& Time, const std::string& Text)>
      OnSMSReply;
  std::function<void(TICQClient* Sender, TInfoType InfoType, bool ChangedOk)> OnInfoChanged;
  TNotifyEvent OnAuthorizationChangedOk;
  std::function<void(TICQClient* Sender, const std::string& UIN, bool Granted,
                     const std::string& Reason)>
      OnAuthResponse;
  std::function<void(TICQClient* Sender, const std::string& UIN, const std::string& Reason)>
      OnAuthRequest;
  std::function<void(TICQClient* Sender, std::uint16_t ErrorCode)> OnSSLChangeResponse;
  std::function<void(TICQClient* Sender, const TFTRequestRec& RequestRec)> OnFTRequest;
  // Published only: the client carries out no file transfer. The three
  // below pass the component as Sender, the send-file ones the manager's.
  std::function<void(TICQClient* Sender, std::uint32_t UIN, std::uint32_t FileCount,
                     std::uint32_t TotalBytes, std::uint32_t Speed, const std::string& NickName)>
      OnFTInit;
  std::function<void(TICQClient* Sender, const TFTStartRec& StartRec, const std::string& FileName,
                     std::uint32_t FileSize, std::uint32_t Speed)>
      OnFTStart;
  std::function<void(TICQClient* Sender, std::uint32_t UIN, const void* Data, std::uint32_t DataLen,
                     bool LastPacket)>
      OnFTFileData;
  std::function<void(void* Sender, std::uint32_t UIN, const TSendFileRec& SendFileRec)>
      OnSendFileStart;
  std::function<void(void* Sender, std::uint32_t UIN, void* Data, std::uint32_t& DataLen,
                     bool& IsLastPacket)>
      OnSendFileData;
  std::function<void(void* Sender, std::uint32_t UIN, const TSendFileRec& SendFileRec,
                     bool Aborted)>
      OnSendFileFinish;
  std::function<void(TICQClient* Sender, const std::string& UIN, const std::string& NickName,
                     const std::string& FirstName, const std::string& LastName,
                     const std::string& Email, bool UserFound, bool AuthRequired)>
      OnUserInfoShort;
  // The server reported a change of a rate class (SNAC(1,0x0A)): Code 1
  // parameters changed, 2 warning, 3 limited, 4 clear.
  std::function<void(TICQClient* Sender, std::uint16_t ClassID, std::uint16_t Code)> OnRateChange;
  // The client started (Held true) or stopped holding SNACs back to keep
  // within the server's rate classes.
  std::function<void(TICQClient* Sender, bool Held)> OnSendHeld;

  // ---- Operations ----------------------------------------------------------
  // Starts connecting and logging in; the outcome arrives as OnLogin or
  // OnError/OnConnectionFailed.
  void Login(std::uint32_t Status = 0, bool Birthday = false);
  // Ends the connection; raises OnConnectionFailed (twice while online).
  void Disconnect();
  // Sends a plain message; does nothing while not logged in.
  void SendMessage(std::uint32_t uin, const std::string& text);
  // Sends the same plain message with the text converted to UCS-2BE
  // (character set 2), for a recipient whose client reads it (TakesUnicode):
  // Cyrillic then shows right whatever encoding its user has chosen. Paced,
  // and does nothing while not logged in, like SendMessage. A text too long
  // for one packet is cut at a whole character.
  void SendUnicodeMessage(std::uint32_t uin, const std::string& text);
  // Whether the user's client announced, in its last online notification
  // while we were online, that it reads UCS-2BE text. False for a user we
  // have no notification of, that went offline since, or that we stopped
  // watching; everything is forgotten at Login, at Disconnect and when the
  // connection is lost.
  bool TakesUnicode(std::uint32_t uin) const;
  // Watches the user's presence from now on: the UIN joins ContactList
  // (which is uploaded at every login, so the watch survives a reconnect)
  // and, while logged in, the server is told at once. Does nothing for a
  // UIN already listed, or when ContactList already holds
  // kMaxWatchedContacts lines.
  void AddContact(std::uint32_t uin);
  // Stops watching: the UIN leaves ContactList, its capabilities are
  // forgotten and, when it was listed and we are logged in, the server is
  // told at once.
  void RemoveContact(std::uint32_t uin);
  // As many UINs as one contact-list upload at login can carry.
  static constexpr std::size_t kMaxWatchedContacts = 700;
  // Requests to the server; each does nothing while not logged in. The
  // offline messages arrive as OnOfflineMsgRecv, OnOfflineURLRecv and
  // OnWPagerRecv, after which the client asks the server to delete them.
  void RequestOfflineMessages();
  // The full set of directory information about the UIN: OnUserGeneralInfo,
  // OnUserInfoMore, OnUserInfoMoreEmails, OnUserWorkInfo, OnUserInfoAbout,
  // OnUserInfoInterests and OnUserInfoBackground, each carrying the UIN.
  void RequestInfo(std::uint32_t uin);
  // Nick, names, e-mail and whether authorisation is needed:
  // OnUserInfoShort.
  void RequestShortInfo(std::uint32_t uin);
  // The stored contact list: OnServerListRecv, after which the client tells
  // the server to use it.
  void RequestServerList();
  // Asks the user for authorisation to list it (OnAuthResponse follows
  // when the user answers).
  void RequestAuthorization(std::uint32_t uin, const std::string& Reason);
  // Answers a user's OnAuthRequest.
  void SendAuthResponse(std::uint32_t uin, bool Granted, const std::string& Reason);
  // The list handed out by OnServerListRecv belongs to the receiver; with
  // value types this only empties it.
  static void FreeServerList(std::vector<TServerListItem>& List) { List.clear(); }

  // ---- State, read-only for applications and tests --------------------------
  bool LoggedIn() const { return FLoggedIn; }
  const std::string& LastError() const { return FLastError; }
  // The reason of the last OnConnectionFailed (Kind None since Login until
  // one comes); a refused login's is already set when its OnError comes.
  const TFailure& LastFailure() const { return failure_; }
  std::uint16_t Seq() const { return FSeq; }
  // The direct-connection cookie the last status packet announced.
  std::uint32_t DCCookie() const { return FDCCookie; }
  // Whether SNACs are being held back for the server's rate classes, and
  // how the client sees those classes.
  bool SendHeld() const { return pacer_.holding(); }
  // Milliseconds until a message sent now would leave at once (0: it
  // would), for a caller that rather keeps its messages than have them held.
  std::uint32_t MessageDelay() const;
  const SnacPacer& Pacer() const { return pacer_; }
  // The FLAP connection, for settings that have no property (the tunnel
  // gateway) and for tests.
  TICQNet& Net() { return *FNet; }
  // The direct-connection manager from Login on, unless direct connections
  // are disabled; null otherwise.
  direct::TicqDCM* DirectManager() { return FDCM.get(); }

 private:
  // The FLAP connection's events.
  void RaiseError(TErrorType errorType, const std::string& errorMsg);
  void HandlePacket(const TFLAPHeader& header, const std::uint8_t* data);
  void HandleConnectionClosed();
  void HandleConnectFailed();
  void HandleConnectTimeout();
  // OnFailure with failure_, then OnConnectionFailed.
  void RaiseConnectionFailed(bool withFailure = true);

  void ApplyNetSettings();
  void SendPacket(TPacketBuffer& pkt);
  void AnswerHello(const TFLAPHeader& header);
  void HandleLoginReply(TPacketBuffer& pkt, std::uint16_t dataLength);
  // `length` is the number of SNAC bytes in `pkt`, header included.
  void HandleSnac(TPacketBuffer& pkt, const TSNACHeader& snac, std::size_t length);
  void HandleRateChange(TPacketBuffer& pkt, std::size_t length);
  void HandleHandshakeDone();
  void HandleUserOnline(TPacketBuffer& pkt);
  void HandleNewUIN(TPacketBuffer& pkt);
  // Family 0x0015 (ServerReplies.cpp). `length` as for HandleSnac;
  // `lastPart`: no further replies to the same request follow.
  void SendServerRequest(std::uint16_t requestType, const std::string& data);
  void HandleServerReply(TPacketBuffer& pkt, std::size_t length, bool lastPart);
  void RaiseOfflineMessage(TOfflineRecord& record);
  // Family 0x0013 (ServerList.cpp). `length` as for HandleSnac.
  void HandleServerListSnac(TPacketBuffer& pkt, const TSNACHeader& snac, std::size_t length);
  void HandleServerList(TPacketBuffer& pkt, std::size_t length);
  void HandleListChangeAck(TPacketBuffer& pkt, std::size_t length);
  void HandleAuthRequest(TPacketBuffer& pkt, std::size_t length);
  void HandleAuthReply(TPacketBuffer& pkt, std::size_t length);
  void HandleAddedYou(TPacketBuffer& pkt, std::size_t length);
  // The manager's events; a peer's message packets (PeerMessages.cpp).
  void CreateManager();
  void ReleaseManager();
  void HandlePeerMessage(net::TMySocket* Sender, std::uint32_t peerUIN, TPacketBuffer& Packet,
                         std::uint32_t Len);
  // False when the message is one that is not acknowledged (a file request).
  bool HandlePeerExtendedMessage(TPacketBuffer& pkt, std::uint32_t peerUIN, std::uint16_t seq);
  // Incoming messages and acknowledgements (IncomingMessages.cpp); each is
  // called with the packet positioned right after the SNAC header.
  void HandleMessage(TPacketBuffer& pkt, const TSNACHeader& snac);
  void HandleServerAck(TPacketBuffer& pkt);
  void HandleClientAck(TPacketBuffer& pkt);

  std::unique_ptr<TICQNet> FNet;
  bool FLoginStage = false;
  std::uint16_t FSeq = 0;
  std::uint16_t FRequestSeq = 0;
  std::string FCookie;
  std::uint32_t FDCCookie = 0;
  std::uint32_t FStatus = 0;
  // Information requests waiting for their replies: the UIN asked about,
  // by the request's sequence number. One entry per number at most, so
  // never more than 65,536; a full-information entry goes with the last
  // part of its reply, a short one with its one reply.
  std::map<std::uint16_t, std::uint32_t> FInfoRequests;
  std::map<std::uint16_t, std::uint32_t> FShortInfoRequests;
  bool FLoggedIn = false;
  bool FRegistering = false;
  // RequestServerList asked and the list has not come yet.
  bool serverListRequested_ = false;
  std::string FNewUINPassword;
  TMyTimer FTimer;
  std::string FLastError;
  TFailure failure_;
  TICQLangType errorLanguage_ = LANG_EN;
  // After FSeq and FNet, which it uses.
  SnacPacer pacer_;
  std::unique_ptr<direct::TDirectControl> FDCM;
  // What each watched user's client announced it can do.
  ContactCapabilities capabilities_;
  // Events of the manager being handled: a manager let go meanwhile is
  // released only once they have returned, since it is on the stack.
  int managerEventDepth_ = 0;
};

}  // namespace icq
