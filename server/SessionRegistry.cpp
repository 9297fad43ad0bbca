#include "server/SessionRegistry.h"

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <utility>

namespace server {
namespace {

constexpr std::size_t kCookieSize = 256;
// Cookies that nobody redeems are forgotten, oldest first, beyond this.
constexpr std::size_t kMaxCookies = 4096;
// Messages kept for one offline user; further ones are refused, so that a
// flood cannot grow the server without bound.
constexpr std::size_t kMaxOfflineMessages = 1000;

// Clients close the connection on a FLAP longer than this.
bool FitsOneFlap(std::string_view snacBody) {
  return kSnacHeaderSize + snacBody.size() <= kMaxFlapData;
}

}  // namespace

SessionRegistry::SessionRegistry(std::uint32_t seed) : random_(seed), startTime_(unixTime()) {}

void SessionRegistry::add(ServerSession& session) {
  sessions_[session.id()] = &session;
}

void SessionRegistry::remove(ServerSession& session) {
  sessions_.erase(session.id());
  const auto it = current_.find(session.uin());
  if (it != current_.end() && it->second == &session) current_.erase(it);
}

RateCounters SessionRegistry::rateCountersOf(std::uint32_t uin) const {
  const auto it = rateCounters_.find(uin);
  return it == rateCounters_.end() ? RateCounters{} : it->second;
}

ServerSession* SessionRegistry::current(std::uint32_t uin) const {
  const auto it = current_.find(uin);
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
    if (packet.connection == session.id()) packet.uin = session.uin();
  }
}

std::string SessionRegistry::issueCookie(std::uint32_t uin) {
  std::string cookie(kCookieSize, '\0');
  std::uniform_int_distribution<int> byte(0, 255);
  for (char& c : cookie) c = static_cast<char>(byte(random_));
  if (cookies_.size() >= kMaxCookies) cookies_.erase(cookies_.begin());
  cookies_[cookie] = uin;
  return cookie;
}

std::optional<std::uint32_t> SessionRegistry::redeemCookie(std::string_view cookie) {
  const auto it = cookies_.find(cookie);
  if (it == cookies_.end()) return std::nullopt;
  const std::uint32_t uin = it->second;
  cookies_.erase(it);
  return uin;
}

void SessionRegistry::mainSessionStarted(ServerSession& session) {
  ServerSession* const older = current(session.uin());
  // The newcomer is current before the older one closes, so that closing it
  // does not tell anybody that the UIN went offline.
  current_[session.uin()] = &session;
  if (older != nullptr && older != &session) {
    older->signOff(kReasonAnotherLogin, ServerSession::CloseReason::AnotherLogin);
  }
}

std::vector<ServerSession*> SessionRegistry::watchersOf(std::uint32_t uin) const {
  std::vector<ServerSession*> watchers;
  for (const auto& [id, session] : sessions_) {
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
  announced_.insert(session.uin());
}

void SessionRegistry::wentOnline(ServerSession& session) {
  if (current(session.uin()) != &session) return;
  notifyWatchers(session);
  contactsAdded(session, session.contacts());
}

void SessionRegistry::statusChanged(ServerSession& session) {
  if (current(session.uin()) == &session && session.online()) notifyWatchers(session);
}

void SessionRegistry::contactsAdded(ServerSession& session,
                                    const std::vector<std::uint32_t>& added) {
  for (const std::uint32_t uin : added) {
    const ServerSession* contact = current(uin);
    if (uin == session.uin() || contact == nullptr || !contact->online()) continue;
    session.sendSnac(kFamilyBuddy, kUserOnline, 0, 0, UserInfoBody(contact->userInfo()));
  }
}

void SessionRegistry::sessionClosing(ServerSession& session) {
  const auto it = current_.find(session.uin());
  if (it == current_.end() || it->second != &session) return;
  current_.erase(it);
  if (announced_.erase(session.uin()) == 0) return;
  const std::string body = UserOfflineBody(session.uin());
  for (ServerSession* watcher : watchersOf(session.uin())) {
    watcher->sendSnac(kFamilyBuddy, kUserOffline, 0, 0, body);
  }
}

std::optional<std::uint16_t> SessionRegistry::routeMessage(const ServerSession& sender,
                                                           const SentMessage& message) {
  const std::string route =
      "message " + std::to_string(sender.uin()) + " -> " + std::to_string(message.recipient);
  ServerSession* const recipient = current(message.recipient);
  if (recipient != nullptr && recipient->online()) {
    const std::string body = MessageToClientBody(message, sender.userInfo(), unixTime());
    if (!FitsOneFlap(body)) {
      log(route + " refused: too long to deliver");
      return kMessageErrorTooBig;
    }
    recipient->sendSnac(kFamilyMessaging, kMessageToClient, 0, 0, body);
    return std::nullopt;
  }
  if (!message.storeRequested || !accounts_.contains(message.recipient)) {
    log(route + " refused: recipient not logged on");
    return kMessageErrorNotLoggedOn;
  }
  std::vector<OfflineMessage>& kept = offline_[message.recipient];
  if (kept.size() >= kMaxOfflineMessages) {
    log(route + " refused: too many offline messages");
    return kMessageErrorQueueFull;
  }
  kept.push_back(OfflineMessage{sender.uin(), unixTime(), message.cookie, message.channel,
                                message.messageTlvs});
  log(route + " kept offline");
  return std::nullopt;
}

std::optional<std::uint16_t> SessionRegistry::forwardClientAck(const ServerSession& from,
                                                               const ClientAck& ack) {
  ServerSession* const sender = current(ack.sender);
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
  recipient->sendSnac(kFamilyServerList, subtype, kSnacLeadingBlock, 0, body);
}

std::vector<OfflineMessage> SessionRegistry::offlineMessages(std::uint32_t uin) const {
  const auto it = offline_.find(uin);
  return it == offline_.end() ? std::vector<OfflineMessage>{} : it->second;
}

std::vector<OfflineMessage> SessionRegistry::handOutOfflineMessages(std::uint32_t uin) {
  std::vector<OfflineMessage> kept = offlineMessages(uin);
  handedOut_[uin] = kept.size();
  return kept;
}

std::size_t SessionRegistry::deleteHandedOut(std::uint32_t uin) {
  const auto handed = handedOut_.find(uin);
  if (handed == handedOut_.end()) return 0;
  const std::size_t count = handed->second;
  handedOut_.erase(handed);
  const auto kept = offline_.find(uin);
  if (kept == offline_.end()) return 0;
  // Messages are only ever added at the end, so the first `count` are the
  // ones handed out.
  std::vector<OfflineMessage>& messages = kept->second;
  const std::size_t removed = std::min(count, messages.size());
  messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(removed));
  if (messages.empty()) offline_.erase(kept);
  return removed;
}

void SessionRegistry::log(std::string line) {
  logLines_.push_back(std::move(line));
}

std::uint16_t SessionRegistry::randomSeq() {
  return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 0xFFFF)(random_));
}

std::uint32_t SessionRegistry::unixTime() const {
  return static_cast<std::uint32_t>(std::time(nullptr));
}

std::vector<std::string> SessionRegistry::takeLogLines() {
  return std::exchange(logLines_, {});
}

}  // namespace server
