// One client connection as the server sees it, without the socket: bytes
// from the client go in through receive(), the FLAPs the server answers
// with collect in output(), and close() says how the connection should end.
// The owner moves the bytes and closes the descriptor.
//
// The first channel-1 packet decides what the connection is: a login
// request (TLV 0x0001/0x0002) makes it the login server's, a cookie packet
// (TLV 0x0006) the main server's. After a bare hello a client may log in
// with MD5 instead (family 0x0017: a key, then the digest made with it;
// Md5LoginRequests.cpp). A connection gets one login attempt; any other
// SNAC before a good cookie is refused with a login error and the
// connection closes. On the main server the session answers
// the handshake SNACs through a table of handlers by family and subtype;
// it is online from the client-ready SNAC on, but answers every request
// from the cookie on (a client may ask for its offline messages before it
// says it is ready). Every SNAC after the cookie
// passes its rate class first (RateTracker), which may drop it or sign the
// client off. What concerns other users (accounts, cookies, presence,
// messages and their acknowledgements, authorisation) goes through the
// SessionRegistry.
//
// Not thread-safe: the server calls every operation under its lock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/FlapFramer.h"
#include "server/RateTracker.h"
#include "server/ServerPackets.h"

namespace server {

class SessionRegistry;
struct IcqRequest;

class ServerSession {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Role { Undecided, Login, Main };
  enum class CloseMode {
    Open,
    AfterFlush,  // send what is queued, then end the connection
    Now,         // end at once; queued bytes are dropped
  };
  enum class CloseReason {
    ClientClosed,
    ClientSignedOff,
    ReadError,
    BadStartByte,
    TooLong,
    LoginRefused,
    UnknownCookie,
    AnotherLogin,
    Kicked,
    Dropped,
    ClientNotReading,
    RateLimit,
    NotAuthorised,
  };

  // `peerIp` is the client's address in network order; `localHost` the
  // address the client reached this server on, for the login reply.
  ServerSession(SessionRegistry& registry, std::uint64_t id, std::array<std::uint8_t, 4> peerIp,
                std::string localHost, std::uint16_t firstSeq);
  ServerSession(const ServerSession&) = delete;
  ServerSession& operator=(const ServerSession&) = delete;

  // Sends the 4-byte hello, unless the server is silent: then this session
  // never sends anything.
  void start();
  void receive(std::string_view bytes);
  // Sends a delayed login reply once its time has come, and the clear
  // notices of rate classes that have recovered.
  void releaseDue(Clock::time_point now);
  std::optional<Clock::time_point> nextDue() const;

  // Queues one FLAP with the session's next sequence number. Nothing is
  // queued once the session is closing.
  void send(std::uint8_t channel, std::string_view data);
  void sendSnac(std::uint16_t family, std::uint16_t subtype, std::uint16_t flags,
                std::uint32_t reqId, std::string_view body);
  // Bytes exactly as given, no header added.
  void sendRaw(std::string_view bytes);
  // A channel-4 sign-off with the UIN and, when given, the reason; then the
  // connection ends.
  void signOff(std::optional<std::uint16_t> reason, CloseReason why);
  // Repeated calls may only make the close more abrupt.
  void close(CloseMode mode, CloseReason why);

  std::string& output() { return output_; }
  CloseMode closeMode() const { return closeMode_; }

  std::uint64_t id() const { return id_; }
  Role role() const { return role_; }
  // 0 until a login request or a valid cookie named it.
  std::uint32_t uin() const { return uin_; }
  // After the client-ready SNAC and until the session starts closing.
  bool online() const { return online_ && closeMode_ == CloseMode::Open; }
  bool lists(std::uint32_t uin) const;
  const std::vector<std::uint32_t>& contacts() const { return contacts_; }
  UserInfo userInfo() const;

 private:
  using SnacHandler = void (ServerSession::*)(const SnacHeader&, ByteReader&);
  static SnacHandler route(std::uint16_t family, std::uint16_t subtype);

  void handle(const std::string& flap);
  void onSignOn(std::string_view data);
  void onLoginRequest(const std::vector<Tlv>& tlvs);
  // How a login attempt went, before the server's switches have their say.
  enum class LoginCheck { Accepted, BadPassword, UnknownUin };
  // Queues the reply to the connection's login attempt, as the switches
  // shape it: on channel 4 for the channel-1 request, as SNAC(0x17,0x03)
  // answering `md5ReqId` for the MD5 login.
  void answerLogin(std::string_view uinText, std::optional<std::uint32_t> uin, LoginCheck check,
                   std::optional<std::uint32_t> md5ReqId);
  std::string mainServerAddress() const;
  void deliverLoginReply();
  // Family 0x0017 and every other SNAC before a good cookie
  // (Md5LoginRequests.cpp).
  void onSnacBeforeCookie(const SnacHeader& snac, ByteReader& body);
  void onLoginKeyRequest(const SnacHeader& snac, ByteReader& body);
  void onMd5LoginRequest(const SnacHeader& snac, ByteReader& body);
  void refuseBeforeCookie(const SnacHeader& snac);
  void onCookie(std::string_view cookie);
  void onSnac(std::string_view data);
  // Whether the SNAC may be acted on, as its rate class decides.
  bool admit(const SnacHeader& snac);
  void sendRateNotice(const RateTracker::Notice& notice);

  void onFamilyVersions(const SnacHeader& snac, ByteReader& body);
  void onRateRequest(const SnacHeader& snac, ByteReader& body);
  void onOwnInfoRequest(const SnacHeader& snac, ByteReader& body);
  void onLocationRightsRequest(const SnacHeader& snac, ByteReader& body);
  void onBuddyRightsRequest(const SnacHeader& snac, ByteReader& body);
  void onMessageParamsRequest(const SnacHeader& snac, ByteReader& body);
  void onPrivacyRightsRequest(const SnacHeader& snac, ByteReader& body);
  void onAddContacts(const SnacHeader& snac, ByteReader& body);
  void onRemoveContacts(const SnacHeader& snac, ByteReader& body);
  void onSetStatus(const SnacHeader& snac, ByteReader& body);
  void onClientReady(const SnacHeader& snac, ByteReader& body);
  void onSetCapabilities(const SnacHeader& snac, ByteReader& body);
  void onSendMessage(const SnacHeader& snac, ByteReader& body);
  void onClientAck(const SnacHeader& snac, ByteReader& body);
  void refuseMessaging(const SnacHeader& snac, std::uint16_t code);
  // Family 0x0013 (ServerListRequests.cpp): the stored contact list and
  // authorisation between users.
  void onStoredListRequest(const SnacHeader& snac, ByteReader& body);
  void onActivateList(const SnacHeader& snac, ByteReader& body);
  void onAuthRequest(const SnacHeader& snac, ByteReader& body);
  void onAuthReply(const SnacHeader& snac, ByteReader& body);
  // Family 0x0015 (IcqRequests.cpp): offline messages and directory
  // information.
  void onIcqRequest(const SnacHeader& snac, ByteReader& body);
  void sendOfflineMessages(const SnacHeader& snac, const IcqRequest& request);
  void deleteOfflineMessages();
  void onMetaRequest(const SnacHeader& snac, const IcqRequest& request);
  // One reply to the request; `more` when further replies to it follow.
  void sendIcqReply(const SnacHeader& snac, const IcqRequest& request, std::uint16_t type,
                    std::string_view data, bool more);

  SessionRegistry& registry_;
  const std::uint64_t id_;
  const std::array<std::uint8_t, 4> peerIp_;
  const std::string localHost_;
  std::uint16_t seq_;

  FlapFramer framer_;
  std::string output_;
  CloseMode closeMode_ = CloseMode::Open;
  bool silent_ = false;

  Role role_ = Role::Undecided;
  std::uint32_t uin_ = 0;
  bool authorised_ = false;  // main server: the cookie was good
  bool online_ = false;

  // Login server: one attempt per connection. The MD5 login's key is good
  // for the UIN it was asked for, and for one attempt only.
  enum class LoginStage { None, KeyIssued, Attempted };
  LoginStage loginStage_ = LoginStage::None;
  std::string loginKey_;
  std::optional<std::uint32_t> loginKeyUin_;

  // Login server: a reply held back by the login delay, and the channel it
  // goes out on.
  std::optional<std::string> pendingReply_;
  std::uint8_t replyChannel_ = kChannelSignOff;
  Clock::time_point replyDue_{};
  bool closeAfterReply_ = false;

  // Main server: the rate classes, from the cookie on.
  std::optional<RateTracker> rates_;

  // Main server: what the client announced.
  std::vector<std::uint32_t> contacts_;
  std::uint32_t status_ = 0;
  std::optional<std::string> dcInfo_;
  std::string capabilities_;  // whole 16-byte identifiers, at most 32
  std::uint32_t signOnTime_ = 0;
};

const char* CloseReasonText(ServerSession::CloseReason why);

}  // namespace server
