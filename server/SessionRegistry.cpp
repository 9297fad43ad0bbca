/*
 * Holds the state that all sessions share and routes between them. current_ maps each UIN to its
 * latest main session, while sessions_ holds every connection. Presence updates go only to
 * watchers that are the current session of their own UIN. announced_ records who was declared
 * online, so that sessionClosing() sends an offline notice only after an online one. Cookies are
 * found by a 16-byte handle and then compared whole. cookieOrder_ keeps them in issue order so
 * they can be pruned. Offline messages pass through the OfflineStore. handedOut_ links each
 * hand-out to the delete that follows it.
 */
#include "server/SessionRegistry.h"

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <utility>

#include "platform/SecureRandom.h"

namespace server {
namespace {

constexpr std::size_t kCookieSize = 256;
// The bytes of a cookie that find it; the rest is checked in constant time.
constexpr std::size_t kCookieHandle = 16;
// Cookies that nobody redeems are forgotten, oldest first, beyond this.
constexpr std::size_t kMaxCookies = 4096;

// Equal texts of equal length, in a time that depends on the length alone.
bool SameSecret(std::string_view a, std::string_view b) {
  // Differing lengths return at once; only the comparison of equal lengths runs in constant time.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // OR-ing the XOR of every byte pair makes the loop visit every byte even after a mismatch. For
    // example, "ab" against "ac" gives 0 | 0x01, which is nonzero.
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

// Clients close the connection on a FLAP longer than this.
bool FitsOneFlap(std::string_view snacBody) {
  return kSnacHeaderSize + snacBody.size() <= kMaxFlapData;
}

}  // namespace

SessionRegistry::SessionRegistry(std::uint32_t sequenceSeed,
                                 std::function<Clock::time_point()> clock,
                                 OfflineLimits offlineLimits)
    : sequences_(sequenceSeed),
      clock_(std::move(clock)),
      startTime_(unixTime()),
      offline_(offlineLimits) {
  std::string error;
  std::string warning;
  // The empty path keeps the store in memory. A constructor has no error out-parameter, so a
  // failure only reaches the log.
  if (!offline_.open("", error, warning)) log(error);
}

bool SessionRegistry::openStore(const std::string& path, std::string& error) {
  std::string warning;
  const bool opened = offline_.open(path, error, warning);
  if (!warning.empty()) log(warning);
  return opened;
}

void SessionRegistry::add(ServerSession& session) {
  // A session with an id already present replaces the older entry.
  sessions_[session.id()] = &session;
}

void SessionRegistry::remove(ServerSession& session) {
  sessions_.erase(session.id());
  const auto it = current_.find(session.uin());
  // The entry is erased only when it points to this session, so removing an older session that a
  // newer login replaced leaves the newer one current.
  if (it != current_.end() && it->second == &session) current_.erase(it);
}

RateCounters SessionRegistry::rateCountersOf(std::uint32_t uin) const {
  const auto it = rateCounters_.find(uin);
  return it == rateCounters_.end() ? RateCounters{} : it->second;
}

ServerSession* SessionRegistry::current(std::uint32_t uin) const {
  const auto it = current_.find(uin);
  // A session that has begun closing no longer counts, even before remove() drops it.
  if (it == current_.end() || it->second->closeMode() != ServerSession::CloseMode::Open) {
    return nullptr;
  }
  return it->second;
}

void SessionRegistry::recordPacket(const ServerSession& session, std::string_view flap) {
  if (!recordPackets_) return;
  packets_.push_back(Packet{session.id(), session.uin(), std::string(flap)});
}

void SessionRegistry::attribute(const ServerSession& session) {
  for (Packet& packet : packets_) {
    // Packets sent before login carry whatever UIN the session had then; this stamps the now-known
    // UIN on all of them.
    if (packet.connection == session.id()) packet.uin = session.uin();
  }
}

std::string SessionRegistry::issueCookie(std::uint32_t uin) {
  // The prune loop pops while 4096 or more handles remain. That leaves at most 4095, so
  // cookieOrder_ holds at most 4096 after this issue.
  pruneCookies();
  std::string cookie = platform::SecureRandomString(kCookieSize);
  std::string handle = cookie.substr(0, kCookieHandle);
  const Clock::time_point expires = now() + kCookieLifetime;
  cookieOrder_.emplace_back(expires, handle);
  // A handle already in the map is overwritten, and its older cookie can no longer be redeemed.
  cookies_[std::move(handle)] = IssuedCookie{cookie, uin, expires};
  return cookie;
}

std::optional<std::uint32_t> SessionRegistry::redeemCookie(std::string_view cookie) {
  // A cookie shorter than the handle is looked up whole. If that lookup finds an entry, SameSecret
  // still fails on the length.
  const auto it = cookies_.find(cookie.substr(0, kCookieHandle));
  if (it == cookies_.end() || !SameSecret(it->second.cookie, cookie)) return std::nullopt;
  // The entry is erased before the expiry check, so an expired cookie is consumed too.
  const IssuedCookie issued = std::move(it->second);
  cookies_.erase(it);
  // With issue at t, the cookie fails from exactly t + 30 s on.
  if (now() >= issued.expires) return std::nullopt;
  return issued.uin;
}

void SessionRegistry::pruneCookies() {
  const Clock::time_point at = now();
  while (!cookieOrder_.empty() &&
         (cookieOrder_.front().first <= at || cookieOrder_.size() >= kMaxCookies)) {
    const auto it = cookies_.find(cookieOrder_.front().second);
    // A redeemed cookie's handle may have been issued again since.
    if (it != cookies_.end() && it->second.expires == cookieOrder_.front().first) {
      cookies_.erase(it);
    }
    cookieOrder_.pop_front();
  }
}

void SessionRegistry::mainSessionStarted(ServerSession& session) {
  // The older session is looked up before current_ changes; afterwards current() would return the
  // newcomer.
  ServerSession* const older = current(session.uin());
  // The newcomer is current before the older one closes, so that closing it
  // does not tell anybody that the UIN went offline.
  current_[session.uin()] = &session;
  // A session that starts twice is not signed off by itself.
  if (older != nullptr && older != &session) {
    older->signOff(kReasonAnotherLogin, ServerSession::CloseReason::AnotherLogin);
  }
}

std::vector<ServerSession*> SessionRegistry::watchersOf(std::uint32_t uin) const {
  std::vector<ServerSession*> watchers;
  for (const auto& [id, session] : sessions_) {
    // A session that lost its UIN to a newer login is skipped even while it is still online, so
    // each watching UIN is told once.
    if (session->online() && session->uin() != uin && current(session->uin()) == session &&
        session->lists(uin)) {
      watchers.push_back(session);
    }
  }
  return watchers;
}

void SessionRegistry::notifyWatchers(const ServerSession& session) {
  const std::string body = UserInfoBody(session.userInfo());
  for (ServerSession* watcher : watchersOf(session.uin())) {
    watcher->sendSnac(kFamilyBuddy, kUserOnline, 0, 0, body);
  }
  // This marks the UIN as announced, so that sessionClosing() knows an offline notice is owed.
  announced_.insert(session.uin());
}

void SessionRegistry::wentOnline(ServerSession& session) {
  if (current(session.uin()) != &session) return;
  notifyWatchers(session);
  // The newcomer then learns which of its contacts are online.
  contactsAdded(session, session.contacts());
}

void SessionRegistry::statusChanged(ServerSession& session) {
  if (current(session.uin()) == &session && session.online()) notifyWatchers(session);
}

void SessionRegistry::contactsAdded(ServerSession& session,
                                    const std::vector<std::uint32_t>& added) {
  for (const std::uint32_t uin : added) {
    const ServerSession* contact = current(uin);
    // The session's own UIN and contacts that are absent or not yet online are skipped.
    if (uin == session.uin() || contact == nullptr || !contact->online()) continue;
    session.sendSnac(kFamilyBuddy, kUserOnline, 0, 0, UserInfoBody(contact->userInfo()));
  }
}

void SessionRegistry::sessionClosing(ServerSession& session) {
  const auto it = current_.find(session.uin());
  if (it == current_.end() || it->second != &session) return;
  current_.erase(it);
  // A UIN that was never announced gets no offline notice.
  if (announced_.erase(session.uin()) == 0) return;
  const std::string body = UserOfflineBody(session.uin());
  for (ServerSession* watcher : watchersOf(session.uin())) {
    watcher->sendSnac(kFamilyBuddy, kUserOffline, 0, 0, body);
  }
}

std::optional<std::uint16_t> SessionRegistry::routeMessage(const ServerSession& sender,
                                                           const SentMessage& message) {
  // This is the prefix of every log line about this message.
  const std::string route =
      "message " + std::to_string(sender.uin()) + " -> " + std::to_string(message.recipient);
  ServerSession* const recipient = current(message.recipient);
  if (recipient != nullptr && recipient->online()) {
    const std::string body = MessageToClientBody(message, sender.userInfo(), unixTime());
    // The size is checked before anything is sent, so a body that is too large reaches the
    // recipient in no form.
    if (!FitsOneFlap(body)) {
      log(route + " refused: too long to deliver");
      return kMessageErrorTooBig;
    }
    recipient->sendSnac(kFamilyMessaging, kMessageToClient, 0, 0, body);
    return std::nullopt;
  }
  // An offline recipient without an account, or a sender who did not ask for storage, gets the
  // not-logged-on refusal.
  if (!message.storeRequested || !accounts_.contains(message.recipient)) {
    log(route + " refused: recipient not logged on");
    return kMessageErrorNotLoggedOn;
  }
  const OfflineMessage kept{sender.uin(), unixTime(), message.cookie, message.channel,
                            message.messageTlvs};
  switch (offline_.keep(message.recipient, kept)) {
    case OfflineStore::Verdict::Kept:
      log(route + " kept offline");
      return std::nullopt;
    case OfflineStore::Verdict::BoxFull:
      log(route + " refused: too many offline messages");
      return kMessageErrorQueueFull;
    case OfflineStore::Verdict::ShareFull:
      log(route + " refused: the sender's share of the offline box is full");
      return kMessageErrorQueueFull;
    case OfflineStore::Verdict::Failed:
      // Failed leaves the switch, so its refusal below carries the store's error text.
      break;
  }
  log(route + " refused: " + offline_.takeError());
  return kMessageErrorServiceUnavailable;
}

std::optional<std::uint16_t> SessionRegistry::forwardClientAck(const ServerSession& from,
                                                               const ClientAck& ack) {
  ServerSession* const sender = current(ack.sender);
  // This reuses the message error codes for an acknowledgement that cannot be passed on.
  if (sender == nullptr || !sender->online()) return kMessageErrorNotLoggedOn;
  const std::string body = ForwardedAckBody(ack, from.uin());
  if (!FitsOneFlap(body)) return kMessageErrorTooBig;
  sender->sendSnac(kFamilyMessaging, kClientAck, 0, 0, body);
  return std::nullopt;
}

void SessionRegistry::relayAuthorisation(const ServerSession& from, std::uint32_t target,
                                         std::uint16_t subtype, std::string_view body,
                                         std::string_view what) {
  ServerSession* const recipient = current(target);
  if (recipient == nullptr || !recipient->online()) {
    log(std::string(what) + " " + std::to_string(from.uin()) + " -> " + std::to_string(target) +
        " dropped: recipient not logged on");
    return;
  }
  // A recipient that is absent or not online is handled above; this send is reached only for an
  // online session.
  recipient->sendSnac(kFamilyServerList, subtype, kSnacLeadingBlock, 0, body);
}

std::vector<OfflineMessage> SessionRegistry::offlineMessages(std::uint32_t uin) {
  std::vector<OfflineMessage> messages;
  // Unlike handOutOfflineMessages(), this records nothing in handedOut_, so a later delete does
  // not remove these messages.
  for (OfflineStore::Entry& entry : offline_.messagesFor(uin)) {
    messages.push_back(std::move(entry.message));
  }
  logStoreError();
  return messages;
}

std::vector<OfflineMessage> SessionRegistry::handOutOfflineMessages(std::uint32_t uin) {
  std::vector<OfflineStore::Entry> entries = offline_.messagesFor(uin);
  logStoreError();
  std::vector<OfflineMessage> messages;
  // With nothing kept, any stale hand-out is forgotten, so a following delete removes nothing.
  if (entries.empty()) {
    handedOut_.erase(uin);
    return messages;
  }
  // Entries come oldest first, so the last place marks the newest message handed out.
  handedOut_[uin] = entries.back().place;
  for (OfflineStore::Entry& entry : entries) messages.push_back(std::move(entry.message));
  return messages;
}

std::size_t SessionRegistry::deleteHandedOut(std::uint32_t uin) {
  const auto handed = handedOut_.find(uin);
  if (handed == handedOut_.end()) return 0;
  const std::int64_t last = handed->second;
  // Erasing before the removal makes a second delete without a new hand-out return 0.
  handedOut_.erase(handed);
  // Places only grow, so the messages up to the last one handed out are
  // the ones handed out, and one kept since stays.
  const std::size_t removed = offline_.removeUpTo(uin, last);
  logStoreError();
  return removed;
}

void SessionRegistry::logStoreError() {
  std::string error = offline_.takeError();
  if (!error.empty()) log("offline messages: " + error);
}

void SessionRegistry::log(std::string line) {
  logLines_.push_back(std::move(line));
}

std::uint16_t SessionRegistry::randomSeq() {
  // Each value from 0 to 65535 is drawn from the seeded generator, never from the cookie source.
  return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 0xFFFF)(sequences_));
}

std::uint32_t SessionRegistry::unixTime() const {
  // Unix seconds are truncated to 32 bits.
  return static_cast<std::uint32_t>(std::time(nullptr));
}

std::vector<std::string> SessionRegistry::takeLogLines() {
  // This hands the lines over and leaves the buffer empty for the next batch.
  return std::exchange(logLines_, {});
}

}  // namespace server
