// What the sessions of one server share: the accounts, the login switches
// that tests turn, the cookies handed out by the login server, the main
// sessions by UIN with the presence notifications and the messages between
// them, the authorisation requests and answers passed between them, the
// messages kept for users who are offline until they have read them (in an
// OfflineStore: memory until openStore() names a file), the rate classes
// and what was done about each UIN's rate, the log of every packet the
// clients sent and the lines for the server's log.
//
// Login cookies are secrets: 256 bytes from the kernel's random source,
// good for one main connection within 30 seconds of the login. The first
// FLAP sequence number of each connection only has to look varied; it
// comes from a generator of its own, seeded, which never touches a cookie.
//
// The registry does not own the sessions; the server adds each one when it
// accepts the connection and removes it before destroying it.
//
// Not thread-safe: the server calls every operation under its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/Accounts.h"
#include "server/OfflineStore.h"
#include "server/RateClasses.h"
#include "server/RateTracker.h"
#include "server/ServerPackets.h"
#include "server/ServerSession.h"

namespace server {

// How the login server answers.
struct LoginPolicy {
  // New connections get no hello and no answer to anything.
  bool silent = false;
  // Every login request is answered with "logins too often".
  bool tooOften = false;
  // Replies start with TLV 0x008E before the UIN.
  bool leading8E = false;
  // When set, the channel-4 data sent for every login request, whatever it
  // holds; the connection stays open.
  std::optional<std::string> scriptedReply;
  // The reply leaves this long after the request.
  std::chrono::milliseconds delay{0};
  // "HOST:PORT" of the main server in a good reply; when empty, the address
  // the client reached with `listenPort`.
  std::string mainAddress;
  std::uint16_t listenPort = 0;
};

class SessionRegistry {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a login cookie stays good.
  static constexpr std::chrono::seconds kCookieLifetime{30};

  // `sequenceSeed` seeds the first sequence numbers; `clock` is the time
  // cookies expire by (empty: the steady clock).
  explicit SessionRegistry(std::uint32_t sequenceSeed, std::function<Clock::time_point()> clock = {},
                           OfflineLimits offlineLimits = {});

  // Keeps the offline messages in the file from now on (see OfflineStore);
  // false with `error` set when it cannot. A warning about the file goes to
  // the log.
  bool openStore(const std::string& path, std::string& error);
  // Lets the file go; no message is kept after this.
  void closeStore() { offline_.close(); }

  Accounts& accounts() { return accounts_; }
  LoginPolicy& policy() { return policy_; }
  void setRecordPackets(bool record) { recordPackets_ = record; }
  // The classes every main session announces and enforces from its cookie
  // on.
  void setRateClasses(RateClassTable table) { rateClasses_ = std::move(table); }
  const RateClassTable& rateClasses() const { return rateClasses_; }
  // What was done about the UIN's rate, over every session it had.
  RateCounters& rateCounters(std::uint32_t uin) { return rateCounters_[uin]; }
  RateCounters rateCountersOf(std::uint32_t uin) const;

  void add(ServerSession& session);
  void remove(ServerSession& session);
  // The main session of `uin` that took over last, from its cookie on,
  // while it is not closing.
  ServerSession* current(std::uint32_t uin) const;

  // Calls from the sessions.
  void recordPacket(const ServerSession& session, std::string_view flap);
  // Gives the UIN, now known, to the packets the session sent before.
  void attribute(const ServerSession& session);
  std::string issueCookie(std::uint32_t uin);
  // The UIN the cookie was issued for; a cookie is good once, and only
  // within kCookieLifetime of its issue.
  std::optional<std::uint32_t> redeemCookie(std::string_view cookie);
  // A main session was authorised: an older one of the same UIN is signed
  // off with "another login". Its users are not told that it went offline;
  // the new session takes its place.
  void mainSessionStarted(ServerSession& session);
  // Users who list the newcomer learn that it is online, and the newcomer
  // learns which of the users it lists are online.
  void wentOnline(ServerSession& session);
  void statusChanged(ServerSession& session);
  void contactsAdded(ServerSession& session, const std::vector<std::uint32_t>& added);
  // Once per session, when it starts closing: users who were told that its
  // UIN is online learn that it went offline, unless another session took
  // over.
  void sessionClosing(ServerSession& session);
  // Delivers the message to the recipient's online session, or keeps it
  // when the recipient has an account, is offline and the sender asked for
  // that, and the recipient's box and the sender's share of it have room.
  // Returns the error code of the refusal, or nothing when the message was
  // delivered or kept (on disk, when the store has a file).
  std::optional<std::uint16_t> routeMessage(const ServerSession& sender,
                                            const SentMessage& message);
  // Passes a recipient's acknowledgement on to the message's sender; the
  // error code of the refusal, or nothing when it went out.
  std::optional<std::uint16_t> forwardClientAck(const ServerSession& from, const ClientAck& ack);
  // Passes an authorisation request or answer (family 0x0013) to the
  // target's online session; when there is none, nothing is kept and the log
  // says so, naming the SNAC as `what`.
  void relayAuthorisation(const ServerSession& from, std::uint32_t target, std::uint16_t subtype,
                          std::string_view body, std::string_view what);
  std::vector<OfflineMessage> offlineMessages(std::uint32_t uin);
  // The messages kept for the UIN, oldest first, for its request; remembers
  // how many were handed out, so that the delete that follows removes those
  // and not one that arrived in between.
  std::vector<OfflineMessage> handOutOfflineMessages(std::uint32_t uin);
  // Removes the messages of the UIN's latest hand-out; how many. Without a
  // hand-out since the last delete, nothing.
  std::size_t deleteHandedOut(std::uint32_t uin);
  void log(std::string line);
  std::uint16_t randomSeq();
  std::uint32_t unixTime() const;
  // When the registry was made, in Unix seconds. It dates every stored
  // list: clients never change them here.
  std::uint32_t startTime() const { return startTime_; }

  const std::vector<Packet>& packets() const { return packets_; }
  std::vector<std::string> takeLogLines();

 private:
  struct IssuedCookie {
    std::string cookie;
    std::uint32_t uin = 0;
    Clock::time_point expires;
  };

  // Online users who list `uin`.
  std::vector<ServerSession*> watchersOf(std::uint32_t uin) const;
  void notifyWatchers(const ServerSession& session);
  Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }
  // Forgets the cookies that expired, and the oldest beyond the bound.
  void pruneCookies();
  // Puts the store's last failure, if any, into the log.
  void logStoreError();

  Accounts accounts_;
  LoginPolicy policy_;
  bool recordPackets_ = true;
  RateClassTable rateClasses_ = NoRateLimits();
  std::map<std::uint32_t, RateCounters> rateCounters_;
  std::mt19937 sequences_;
  const std::function<Clock::time_point()> clock_;
  const std::uint32_t startTime_;

  std::map<std::uint64_t, ServerSession*> sessions_;
  std::map<std::uint32_t, ServerSession*> current_;
  // UINs whose watchers were told that they are online.
  std::set<std::uint32_t> announced_;
  // Cookies by their first bytes (a handle): a lookup by the whole cookie
  // would compare the secret in a time that tells how much of a guess was
  // right. The rest is compared in constant time.
  std::map<std::string, IssuedCookie, std::less<>> cookies_;
  // Handles in the order they were issued, for pruning; a handle whose
  // cookie was redeemed stays until its turn comes.
  std::deque<std::pair<Clock::time_point, std::string>> cookieOrder_;
  OfflineStore offline_;
  // The place of the last message each UIN's latest request handed out.
  std::map<std::uint32_t, std::int64_t> handedOut_;

  std::vector<Packet> packets_;
  std::vector<std::string> logLines_;
};

}  // namespace server
