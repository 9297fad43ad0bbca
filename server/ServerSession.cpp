/*
 * Each instance carries one client connection from its first bytes to its close. receive() splits
 * incoming bytes into FLAPs, records each with the registry, and dispatches it by channel to
 * sign-on, SNAC or sign-off handling. Every reply is framed with the running sequence number and
 * appended to output_. The first sign-on packet fixes the role: a login request queues one reply,
 * which may be held back until releaseDue sends it, while a cookie redeemed at the registry
 * authorises the session and creates its rate tracker. After that each SNAC is charged to its rate
 * class by admit() and then looked up in a static family/subtype table of member handlers, and
 * close() is the one place the session leaves Open.
 */
#include "server/ServerSession.h"

#include <algorithm>
#include <utility>

#include "icq/Conversions.h"
#include "server/RatePackets.h"
#include "server/SessionRegistry.h"

namespace server {
namespace {

// A client that stops reading would otherwise make the server hoard
// everything sent to it.
constexpr std::size_t kMaxQueuedOutput = 16 * 1024 * 1024;

// Sent by start() as the data of the first channel-1 FLAP.
constexpr char kHello[] = {0, 0, 0, 1};

constexpr std::size_t kCapabilitySize = 16;
// More identifiers than any client announces; the rest are ignored.
constexpr std::size_t kMaxCapabilities = 32;

// A text from the wire for a log line: printable ASCII only, kept short.
std::string Printable(std::string_view text) {
  // Only the first 32 bytes are shown, each one outside 0x20 to 0x7E becoming '?', and "..." marks
  // a cut, so a 40-byte text yields 35 characters.
  std::string shown;
  for (const char c : text.substr(0, 32)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  if (text.size() > 32) shown += "...";
  return shown;
}

}  // namespace

// Log texts used by close(); the return after the switch covers a value matching no enumerator.
const char* CloseReasonText(ServerSession::CloseReason why) {
  using R = ServerSession::CloseReason;
  switch (why) {
    case R::ClientClosed:
      return "connection closed by the client";
    case R::ClientSignedOff:
      return "signed off";
    case R::ReadError:
      return "connection lost";
    case R::BadStartByte:
      return "bad FLAP start byte";
    case R::TooLong:
      return "FLAP longer than 8192 bytes";
    case R::LoginRefused:
      return "login refused";
    case R::UnknownCookie:
      return "unknown cookie";
    case R::AnotherLogin:
      return "another login";
    case R::Kicked:
      return "kicked";
    case R::Dropped:
      return "dropped";
    case R::ClientNotReading:
      return "client does not read";
    case R::RateLimit:
      return "rate limit";
    case R::NotAuthorised:
      return "SNAC before login refused";
  }
  return "closed";
}

// firstSeq seeds seq_, which send() increments after every FLAP and which wraps from 65535 to 0 as
// an unsigned 16-bit value.
ServerSession::ServerSession(SessionRegistry& registry, std::uint64_t id,
                             std::array<std::uint8_t, 4> peerIp, std::string localHost,
                             std::uint16_t firstSeq)
    : registry_(registry),
      id_(id),
      peerIp_(peerIp),
      localHost_(std::move(localHost)),
      seq_(firstSeq) {}

void ServerSession::start() {
  // The silent flag is read once here; a silent session still frames and records incoming FLAPs
  // but never handles them.
  silent_ = registry_.policy().silent;
  if (!silent_) send(kChannelSignOn, std::string_view(kHello, sizeof kHello));
}

void ServerSession::receive(std::string_view bytes) {
  // After an abrupt close, incoming bytes are neither framed nor recorded.
  if (closeMode_ == CloseMode::Now) return;
  std::vector<std::string> flaps;
  const FlapFramer::Status status = framer_.feed(bytes, flaps);
  // Whatever complete FLAPs the framer produced are processed before an error status closes the
  // connection.
  for (const std::string& flap : flaps) {
    registry_.recordPacket(*this, flap);
    // A closing session still records what arrives, but answers nothing.
    if (closeMode_ == CloseMode::Open && !silent_) handle(flap);
  }
  // Either framing error closes at once and drops queued output; later receive() calls then return
  // early, so the framer is not fed again.
  if (status == FlapFramer::Status::BadStartByte) close(CloseMode::Now, CloseReason::BadStartByte);
  if (status == FlapFramer::Status::TooLong) close(CloseMode::Now, CloseReason::TooLong);
}

void ServerSession::releaseDue(Clock::time_point now) {
  // deliverLoginReply may close the session after a refusal, and the Open check below then skips
  // the rate notices.
  if (pendingReply_ && now >= replyDue_) deliverLoginReply();
  if (rates_ && closeMode_ == CloseMode::Open) {
    // The tracker yields the notices whose time has come; each is logged, counted and sent by
    // sendRateNotice.
    for (const RateTracker::Notice& notice : rates_->releaseDue(now)) sendRateNotice(notice);
  }
}

// Returns the earlier of the pending login-reply time and the tracker's next due time, or nullopt
// when neither exists, for the owner's next releaseDue call.
std::optional<ServerSession::Clock::time_point> ServerSession::nextDue() const {
  std::optional<Clock::time_point> next;
  if (pendingReply_) next = replyDue_;
  // A closing session sends nothing more, so its classes are not waited for.
  if (rates_ && closeMode_ == CloseMode::Open) {
    if (const auto clear = rates_->nextDue(); clear && (!next || *clear < *next)) next = clear;
  }
  return next;
}

void ServerSession::send(std::uint8_t channel, std::string_view data) {
  // The sequence number is used up even when sendRaw queues nothing because the session is closing
  // or the queue is full.
  sendRaw(MakeFlap(channel, seq_, data));
  ++seq_;
}

void ServerSession::sendSnac(std::uint16_t family, std::uint16_t subtype, std::uint16_t flags,
                             std::uint32_t reqId, std::string_view body) {
  send(kChannelSnac, MakeSnac(family, subtype, flags, reqId, body));
}

void ServerSession::sendRaw(std::string_view bytes) {
  if (closeMode_ != CloseMode::Open) return;
  // The limit counts bytes still in output_, which the owner drains; with 16 MiB minus 10 bytes
  // queued, a 20-byte FLAP closes the session at once and empties the queue instead of growing it.
  if (output_.size() + bytes.size() > kMaxQueuedOutput) {
    close(CloseMode::Now, CloseReason::ClientNotReading);
    return;
  }
  output_.append(bytes);
}

void ServerSession::signOff(std::optional<std::uint16_t> reason, CloseReason why) {
  // The sign-off is queued while the session is still Open, and AfterFlush lets it go out before
  // the connection ends.
  send(kChannelSignOff, SignOffData(uin_, reason));
  close(CloseMode::AfterFlush, why);
}

void ServerSession::close(CloseMode mode, CloseReason why) {
  // Modes only move forward from Open to AfterFlush to Now: asking for Open, repeating the current
  // mode, or any call after Now is ignored.
  if (mode == CloseMode::Open || closeMode_ == CloseMode::Now || closeMode_ == mode) return;
  // Only the first move out of Open logs and tells the registry; an upgrade from AfterFlush to Now
  // only drops the queue.
  const bool first = closeMode_ == CloseMode::Open;
  closeMode_ = mode;
  // A login reply still waiting for its delay is discarded, so releaseDue never sends it.
  pendingReply_.reset();
  if (mode == CloseMode::Now) output_.clear();
  if (!first) return;

  // The login connection that the client closes after its reply is routine.
  if (role_ == Role::Main && authorised_) {
    registry_.log(std::to_string(uin_) + " offline: " + CloseReasonText(why));
  } else if (role_ != Role::Login || why != CloseReason::ClientClosed) {
    // Other connections are logged by id, adding the UIN once one was set, for example "connection
    // 7 (12345): login refused".
    std::string line = "connection " + std::to_string(id_);
    if (uin_ != 0) line += " (" + std::to_string(uin_) + ")";
    registry_.log(line + ": " + CloseReasonText(why));
  }
  // The registry hears of every session's first close, whether or not it was logged.
  registry_.sessionClosing(*this);
}

bool ServerSession::lists(std::uint32_t uin) const {
  // Linear search; onAddContacts keeps contacts_ free of duplicates.
  return std::find(contacts_.begin(), contacts_.end(), uin) != contacts_.end();
}

UserInfo ServerSession::userInfo() const {
  UserInfo user;
  user.uin = uin_;
  user.status = status_;
  user.dcInfo = dcInfo_;
  user.externalIp = peerIp_;
  user.signOnTime = signOnTime_;
  user.capabilities = capabilities_;
  return user;
}

void ServerSession::handle(const std::string& flap) {
  // Byte 1 of the FLAP header is taken as the channel, and the data starts after the header.
  const std::string_view data = std::string_view(flap).substr(kFlapHeaderSize);
  switch (static_cast<std::uint8_t>(flap[1])) {
    case kChannelSignOn:
      onSignOn(data);
      break;
    case kChannelSnac:
      onSnac(data);
      break;
    case kChannelSignOff:
      // On the login connection this follows a good reply, and the client
      // closes that connection itself.
      if (role_ == Role::Main) close(CloseMode::AfterFlush, CloseReason::ClientSignedOff);
      break;
    // Other channels are recorded by receive() but get no answer.
    default:
      break;
  }
}

void ServerSession::onSignOn(std::string_view data) {
  // Only the first login request or cookie packet counts; a bare 4-byte
  // sign-on leaves the connection undecided.
  if (role_ != Role::Undecided) return;
  ByteReader reader(data);
  reader.u32();  // protocol version
  const std::vector<Tlv> tlvs = ReadTlvs(reader);
  // A UIN or password TLV alone marks a login request; the cookie is looked for only when both are
  // absent, and a packet with none of the three leaves the role unchanged.
  if (FindTlv(tlvs, kTlvUin) || FindTlv(tlvs, kTlvPassword)) {
    onLoginRequest(tlvs);
  } else if (const auto cookie = FindTlv(tlvs, kTlvCookie)) {
    onCookie(*cookie);
  }
}

void ServerSession::onLoginRequest(const std::vector<Tlv>& tlvs) {
  // Role and stage are set before anything is checked, so even a malformed request uses up the
  // connection's one attempt and later sign-ons are ignored.
  role_ = Role::Login;
  loginStage_ = LoginStage::Attempted;
  const std::string_view uinText = FindTlv(tlvs, kTlvUin).value_or("");
  // A UIN that fails to parse leaves uin_ at 0, and the reply below refuses it as a bad password.
  const std::optional<std::uint32_t> uin = ParseUin(uinText);
  if (uin) {
    uin_ = *uin;
    registry_.attribute(*this);
  }
  // The scrambling is an XOR, so scrambling again restores the password.
  std::string password(FindTlv(tlvs, kTlvPassword).value_or(""));
  icq::ScramblePassword(password);
  // This reply has no word for an unknown UIN.
  const LoginCheck check = uin && registry_.accounts().matches(*uin, password)
                               ? LoginCheck::Accepted
                               : LoginCheck::BadPassword;
  // With no MD5 request id, the reply goes out on channel 4 as the bare reply body.
  answerLogin(uinText, uin, check, std::nullopt);
}

void ServerSession::answerLogin(std::string_view uinText, std::optional<std::uint32_t> uin,
                                LoginCheck check, std::optional<std::uint32_t> md5ReqId) {
  const LoginPolicy& policy = registry_.policy();
  const bool md5 = md5ReqId.has_value();
  std::string data;
  const char* verdict = nullptr;  // stays null for a good login
  // The switches are tried in order: a scripted reply overrides everything, then the too-often
  // refusal, then the check itself; only the last branch issues a cookie.
  if (policy.scriptedReply) {
    data = *policy.scriptedReply;
    verdict = "scripted reply";
  } else if (policy.tooOften) {
    data = md5 ? Md5LoginRefusedBody(uinText, kErrorTooOften, policy.leading8E)
               : LoginRefusedReply(uinText, LoginRefusal::TooOften, policy.leading8E);
    verdict = "too often";
  } else if (check == LoginCheck::UnknownUin) {
    // onLoginRequest never passes UnknownUin, and this branch always builds the MD5-style body.
    data = Md5LoginRefusedBody(uinText, kErrorUnknownUin, policy.leading8E);
    verdict = "unknown UIN";
  } else if (check == LoginCheck::BadPassword || !uin) {
    data = md5 ? Md5LoginRefusedBody(uinText, kErrorBadPassword, policy.leading8E)
               : LoginRefusedReply(uinText, LoginRefusal::BadPassword, policy.leading8E);
    verdict = "bad password";
  } else {
    // The cookie issued here is the one onCookie later redeems at the registry for this UIN.
    data = LoginAcceptedReply(uinText, mainServerAddress(), registry_.issueCookie(*uin),
                              policy.leading8E);
  }
  replyChannel_ = md5 ? kChannelSnac : kChannelSignOff;
  // For MD5 the body is wrapped in a SNAC answering the request id; for channel 1 the body itself
  // becomes the FLAP data.
  pendingReply_ =
      md5 ? MakeSnac(kFamilyAuthorisation, kMd5LoginReply, 0, *md5ReqId, data) : std::move(data);
  // A real server hangs up on a refused login; after a good reply the
  // client closes, and a scripted reply leaves the connection to the test.
  closeAfterReply_ = verdict != nullptr && !policy.scriptedReply;
  registry_.log("login " + Printable(uinText) + ": " + (verdict ? verdict : "accepted"));
  // With a zero or negative delay the reply goes out at once; otherwise releaseDue sends it once
  // replyDue_ has passed, unless close() discards it first.
  replyDue_ = Clock::now() + policy.delay;
  if (policy.delay.count() <= 0) deliverLoginReply();
}

std::string ServerSession::mainServerAddress() const {
  const LoginPolicy& policy = registry_.policy();
  // With no configured main address, the host the client reached plus the listen port is used, for
  // example "host:5190".
  return policy.mainAddress.empty() ? localHost_ + ":" + std::to_string(policy.listenPort)
                                    : policy.mainAddress;
}

void ServerSession::deliverLoginReply() {
  if (!pendingReply_) return;
  // The reply is moved out before sending so a repeated call finds nothing; the AfterFlush close
  // that follows still lets the reply leave.
  const std::string reply = std::move(*pendingReply_);
  pendingReply_.reset();
  send(replyChannel_, reply);
  if (closeAfterReply_) close(CloseMode::AfterFlush, CloseReason::LoginRefused);
}

void ServerSession::onCookie(std::string_view cookie) {
  // Role becomes Main before the cookie is checked, so a bad cookie also settles the role; the
  // empty channel-4 FLAP is queued before the connection ends.
  role_ = Role::Main;
  const std::optional<std::uint32_t> uin = registry_.redeemCookie(cookie);
  if (!uin) {
    send(kChannelSignOff, {});
    close(CloseMode::AfterFlush, CloseReason::UnknownCookie);
    return;
  }
  uin_ = *uin;
  authorised_ = true;
  // The tracker exists from here on, and authorised_ is set just above, so onSnac reaches admit()
  // only once rates_ holds a value.
  rates_.emplace(registry_.rateClasses(), Clock::now());
  registry_.attribute(*this);
  registry_.mainSessionStarted(*this);
  // This SNAC opens the main-server handshake, which the client continues with the SNACs in the
  // routing table.
  sendSnac(kFamilyGeneric, kServerFamilies, 0, 0, ServerFamiliesBody());
}

ServerSession::SnacHandler ServerSession::route(std::uint16_t family, std::uint16_t subtype) {
  // One row per SNAC the server acts on; every other SNAC is recorded and
  // otherwise ignored.
  struct Route {
    std::uint16_t family;
    std::uint16_t subtype;
    SnacHandler handler;
  };
  // Scanned linearly for each SNAC; if two rows matched, the first would win.
  static constexpr Route kRoutes[] = {
      {kFamilyGeneric, kFamilyVersions, &ServerSession::onFamilyVersions},
      {kFamilyGeneric, kRateRequest, &ServerSession::onRateRequest},
      {kFamilyGeneric, kOwnInfoRequest, &ServerSession::onOwnInfoRequest},
      {kFamilyGeneric, kSetStatus, &ServerSession::onSetStatus},
      {kFamilyGeneric, kClientReady, &ServerSession::onClientReady},
      {kFamilyLocation, kLocationRightsRequest, &ServerSession::onLocationRightsRequest},
      {kFamilyLocation, kSetCapabilities, &ServerSession::onSetCapabilities},
      {kFamilyBuddy, kBuddyRightsRequest, &ServerSession::onBuddyRightsRequest},
      {kFamilyBuddy, kAddContacts, &ServerSession::onAddContacts},
      {kFamilyBuddy, kRemoveContacts, &ServerSession::onRemoveContacts},
      {kFamilyMessaging, kMessageParamsRequest, &ServerSession::onMessageParamsRequest},
      {kFamilyMessaging, kSendMessage, &ServerSession::onSendMessage},
      {kFamilyMessaging, kClientAck, &ServerSession::onClientAck},
      {kFamilyPrivacy, kPrivacyRightsRequest, &ServerSession::onPrivacyRightsRequest},
      {kFamilyServerList, kStoredListRequest, &ServerSession::onStoredListRequest},
      {kFamilyServerList, kActivateList, &ServerSession::onActivateList},
      {kFamilyServerList, kAuthRequest, &ServerSession::onAuthRequest},
      {kFamilyServerList, kAuthReply, &ServerSession::onAuthReply},
      {kFamilyIcqExtensions, kIcqRequest, &ServerSession::onIcqRequest},
  };
  for (const Route& row : kRoutes) {
    if (row.family == family && row.subtype == subtype) return row.handler;
  }
  // No handler: the SNAC has passed its rate class and is charged there, but gets no reply.
  return nullptr;
}

void ServerSession::onSnac(std::string_view data) {
  ByteReader reader(data);
  // The header is read before its length is checked; the size tests below decide whether it is
  // used.
  const SnacHeader snac = ReadSnacHeader(reader);
  if (!authorised_) {
    // Before the cookie, a SNAC too short for its header is still refused, with a
    // default-constructed header.
    if (data.size() < kSnacHeaderSize) {
      refuseBeforeCookie(SnacHeader{});
    } else {
      onSnacBeforeCookie(snac, reader);
    }
    return;
  }
  // After the cookie, a truncated SNAC is dropped silently and charged to no rate class.
  if (data.size() < kSnacHeaderSize) return;
  if (!admit(snac)) return;
  if (const SnacHandler handler = route(snac.family, snac.subtype)) (this->*handler)(snac, reader);
}

bool ServerSession::admit(const SnacHeader& snac) {
  const RateTracker::Outcome outcome = rates_->arrive(snac.family, snac.subtype, Clock::now());
  // A disconnect verdict signs the client off with no reason code and sends no notice; any other
  // verdict may carry a notice, and only Handle lets the handler run.
  if (outcome.verdict == RateTracker::Verdict::Disconnect) {
    ++registry_.rateCounters(uin_).disconnects;
    registry_.log(std::to_string(uin_) + " rate limit: disconnected");
    signOff(std::nullopt, CloseReason::RateLimit);
    return false;
  }
  if (outcome.notice) sendRateNotice(*outcome.notice);
  // Dropped SNACs are counted one by one here, but the log only shows their total in the clear
  // notice.
  if (outcome.verdict == RateTracker::Verdict::Drop) ++registry_.rateCounters(uin_).droppedSnacs;
  return outcome.verdict == RateTracker::Verdict::Handle;
}

void ServerSession::sendRateNotice(const RateTracker::Notice& notice) {
  RateCounters& counters = registry_.rateCounters(uin_);
  std::string line = std::to_string(uin_);
  // at() throws for a class index outside the tracker's table.
  const std::string ofClass =
      " (class " + std::to_string(rates_->table().classes.at(notice.classIndex).id) + ")";
  switch (notice.code) {
    case RateCode::Warning:
      ++counters.warnings;
      line += " rate warning" + ofClass;
      break;
    case RateCode::Limited:
      ++counters.limits;
      line += " rate limited" + ofClass + ": SNACs dropped";
      break;
    case RateCode::Clear:
      ++counters.clears;
      line += " rate clear" + ofClass;
      // One line per dropped SNAC would flood the log; the clear sums them.
      if (notice.dropped > 0) line += ": " + std::to_string(notice.dropped) + " SNACs dropped";
      break;
    // A parameters change logs the bare UIN, touches no counter, and is still sent.
    case RateCode::ParametersChanged:
      break;
  }
  registry_.log(std::move(line));
  // Every notice, whatever its code, reaches the client as a rate-change SNAC with request id 0.
  sendSnac(kFamilyGeneric, kRateChange, 0, 0, RateChangeBody(*rates_, notice));
}

void ServerSession::onFamilyVersions(const SnacHeader& snac, ByteReader& body) {
  // The rest of the body goes to FamilyVersionsReplyBody, and an unrequested MOTD SNAC follows
  // straight after the reply.
  sendSnac(kFamilyGeneric, kFamilyVersionsReply, 0, snac.reqId,
           FamilyVersionsReplyBody(body.bytes(body.left())));
  sendSnac(kFamilyGeneric, kMotd, 0, 0, MotdBody());
}

void ServerSession::onRateRequest(const SnacHeader& snac, ByteReader&) {
  // Rate info reflects the tracker's state at the moment of the request.
  sendSnac(kFamilyGeneric, kRateInfo, 0, snac.reqId, RateInfoBody(*rates_, Clock::now()));
}

void ServerSession::onOwnInfoRequest(const SnacHeader& snac, ByteReader&) {
  sendSnac(kFamilyGeneric, kOwnInfo, 0, snac.reqId, UserInfoBody(userInfo()));
}

void ServerSession::onLocationRightsRequest(const SnacHeader& snac, ByteReader&) {
  // Each rights reply echoes the request id of the client's request.
  sendSnac(kFamilyLocation, kLocationRights, 0, snac.reqId, LocationRightsBody());
}

void ServerSession::onBuddyRightsRequest(const SnacHeader& snac, ByteReader&) {
  sendSnac(kFamilyBuddy, kBuddyRights, 0, snac.reqId, BuddyRightsBody());
}

void ServerSession::onMessageParamsRequest(const SnacHeader& snac, ByteReader&) {
  sendSnac(kFamilyMessaging, kMessageParams, 0, snac.reqId, MessageParamsBody());
}

void ServerSession::onPrivacyRightsRequest(const SnacHeader& snac, ByteReader&) {
  sendSnac(kFamilyPrivacy, kPrivacyRights, 0, snac.reqId, PrivacyRightsBody());
}

void ServerSession::onAddContacts(const SnacHeader&, ByteReader& body) {
  std::vector<std::uint32_t> added;
  // Reads UIN strings until the body is used up or a read fails; unparsable or already listed UINs
  // are skipped.
  while (body.left() > 0) {
    const std::string_view text = body.byteString();
    if (!body.ok()) break;
    const std::optional<std::uint32_t> uin = ParseUin(text);
    if (!uin || lists(*uin)) continue;
    contacts_.push_back(*uin);
    added.push_back(*uin);
  }
  // The registry hears only of UINs new to the list, and only while the client is online.
  if (online() && !added.empty()) registry_.contactsAdded(*this, added);
}

void ServerSession::onRemoveContacts(const SnacHeader&, ByteReader& body) {
  while (body.left() > 0) {
    const std::string_view text = body.byteString();
    if (!body.ok()) break;
    // std::erase removes every copy of the UIN; unlisted UINs are ignored, and the registry is not
    // told.
    if (const std::optional<std::uint32_t> uin = ParseUin(text)) std::erase(contacts_, *uin);
  }
}

void ServerSession::onSetStatus(const SnacHeader&, ByteReader& body) {
  const std::vector<Tlv> tlvs = ReadTlvs(body);
  // Status is taken only from a TLV of exactly 4 bytes; DC info replaces the old value whenever
  // its TLV is present.
  if (const auto status = FindTlv(tlvs, kTlvStatus); status && status->size() == 4) {
    ByteReader value(*status);
    status_ = value.u32();
  }
  if (const auto dcInfo = FindTlv(tlvs, kTlvDcInfo)) dcInfo_ = std::string(*dcInfo);
  // The registry is told even when nothing changed, unlike in onSetCapabilities.
  if (online()) registry_.statusChanged(*this);
}

void ServerSession::onClientReady(const SnacHeader&, ByteReader&) {
  // A repeated client-ready is ignored, so the sign-on time is set and logged once.
  if (online_) return;
  online_ = true;
  signOnTime_ = registry_.unixTime();
  registry_.log(std::to_string(uin_) + " online");
  registry_.wentOnline(*this);
}

void ServerSession::onSetCapabilities(const SnacHeader&, ByteReader& body) {
  const std::vector<Tlv> tlvs = ReadTlvs(body);
  // A SNAC without the list (a profile alone) leaves the identifiers as
  // they were.
  const std::optional<std::string_view> list = FindTlv(tlvs, kTlvCapabilityList);
  if (!list) return;
  // Only whole identifiers are kept, at most 32: a 40-byte list keeps 2 identifiers, 32 bytes, and
  // a 600-byte list keeps 32, 512 bytes.
  const std::size_t whole = std::min(list->size() / kCapabilitySize, kMaxCapabilities);
  std::string capabilities(list->substr(0, whole * kCapabilitySize));
  // An unchanged list causes no statusChanged call.
  if (capabilities == capabilities_) return;
  capabilities_ = std::move(capabilities);
  if (online()) registry_.statusChanged(*this);
}

void ServerSession::onSendMessage(const SnacHeader& snac, ByteReader& body) {
  // The whole remaining body is parsed, and a parse failure is refused with the bad-format code.
  const std::optional<SentMessage> message = ReadSentMessage(body.bytes(body.left()));
  if (!message) {
    refuseMessaging(snac, kMessageErrorBadFormat);
    return;
  }
  // A refusal code from the registry is sent back as a messaging error; nullopt means the message
  // was taken.
  if (const std::optional<std::uint16_t> refusal = registry_.routeMessage(*this, *message)) {
    refuseMessaging(snac, *refusal);
    return;
  }
  // The server ack follows only a successful route, and only when the sender asked for one.
  if (message->ackRequested) {
    sendSnac(kFamilyMessaging, kServerAck, 0, snac.reqId, ServerAckBody(*message));
  }
}

void ServerSession::onClientAck(const SnacHeader& snac, ByteReader& body) {
  const std::optional<ClientAck> ack = ReadClientAck(body.bytes(body.left()));
  if (!ack) {
    refuseMessaging(snac, kMessageErrorBadFormat);
    return;
  }
  // As with messages, a code from the registry turns into a messaging error; success sends nothing
  // back to the acknowledging client.
  if (const std::optional<std::uint16_t> refusal = registry_.forwardClientAck(*this, *ack)) {
    refuseMessaging(snac, *refusal);
  }
}

void ServerSession::refuseMessaging(const SnacHeader& snac, std::uint16_t code) {
  // The error echoes the request id of the refused SNAC.
  sendSnac(kFamilyMessaging, kMessagingError, 0, snac.reqId, MessagingErrorBody(code));
}

}  // namespace server
