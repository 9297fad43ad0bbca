// A small ICQ server on one port that plays the network for tests, demos and
// benchmarks: login server and main server at once (every connection gets
// the hello; what the client answers decides which server it talks to),
// presence notifications between users who list each other, messages and
// their acknowledgements routed between logged-in users, messages kept for
// users who are offline (in a data file that outlives the server, when one
// is named) and handed out when they ask (family 0x0015), the
// directory's information about a user from its profile, each user's
// stored contact list and authorisation requests and answers passed between
// users (family 0x0013), a channel-4 sign-off for a UIN that logs in twice,
// rate classes announced and, when asked for, enforced.
//
// For tests it records every FLAP that each client sent, waits for packets
// and states with deadlines, sends any raw FLAP to a logged-in client, and
// can be switched to refuse or delay logins or to stay silent.
//
// It shares no code with the client it tests beyond the password table:
// plain POSIX sockets (IPv4) and one thread of its own (server/PollServer.h)
// that waits in epoll on the listening socket, every connection and a
// wake-up eventfd; it closes every descriptor itself.
//
// Threads: every public operation may be called from any thread. The log
// callback runs on the server's thread, outside its lock, so it may call
// back into the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/Accounts.h"
#include "server/OfflineStore.h"
#include "server/RateClasses.h"
#include "server/RateTracker.h"
#include "server/ServerPackets.h"

namespace server {

struct ServerOptions {
  // An IPv4 address or a name that resolves to one.
  std::string listenHost = "127.0.0.1";
  std::uint16_t listenPort = 0;  // 0: any free port
  // "HOST:PORT" that a good login reply names as the main server; when
  // empty, the address the client reached with the listening port.
  std::string mainServerAddress;
  // Keep every packet the clients send for received(); a long-running
  // server turns it off.
  bool recordPackets = true;
  // The rate classes every main session announces in SNAC(1,0x07) and
  // enforces: SNACs too close together draw a warning, are dropped while
  // their class is limited, and a flood signs the client off. Off by
  // default, so that a test's bursts are never held back unless it asks.
  RateClassTable rateLimits = NoRateLimits();
  // The SQLite file that keeps the messages for offline users over a
  // restart; empty: they are kept in memory, for the server's lifetime.
  std::string dataPath;
  // How many messages one user's offline box holds, and how many of those
  // may come from one sender.
  OfflineLimits offlineLimits;
  // The clock login cookies expire by; empty: the steady clock. Tests move
  // their own on instead of waiting.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // One line per login, logout and error.
  std::function<void(const std::string& line)> log;
};

// What the server knows of a user's current main session.
struct UserState {
  bool online = false;  // past client-ready
  std::uint32_t status = 0;
  std::optional<std::string> dcInfo;  // the TLV 0x000C block as sent
  std::vector<std::uint32_t> contacts;
};

using PacketMatch = std::function<bool(const Packet&)>;
PacketMatch AnyPacket();
PacketMatch OnChannel(std::uint8_t channel);
PacketMatch IsSnac(std::uint16_t family, std::uint16_t subtype);

class LocalServer {
 public:
  using Options = ServerOptions;
  // Generous: loopback round trips take microseconds, but sanitizer builds
  // on a loaded machine are slow.
  static constexpr std::chrono::milliseconds kDefaultWait{10'000};

  explicit LocalServer(ServerOptions options = {});
  // Stops the server if it runs.
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Binds, listens and starts the thread; the port, or 0 with error() set.
  // Opens the data file first, when one is named: a file that cannot be
  // opened fails the start too. A server starts once.
  std::uint16_t start();
  // Closes every connection without a sign-off, ends the thread and lets
  // the data file go.
  void stop();
  std::uint16_t port() const;
  std::string error() const;

  void addAccount(std::uint32_t uin, std::string password);
  // What the directory replies tell about the UIN; may come before its
  // account, and replaces an earlier profile.
  void setProfile(std::uint32_t uin, Profile profile);
  // The contact list handed out when the UIN asks for its stored list; may
  // come before its account, and replaces an earlier list.
  void setStoredList(std::uint32_t uin, StoredList list);
  // New connections get nothing, not even the hello, and no answer.
  void setSilent(bool silent);
  // Login replies leave this long after the request.
  void setLoginDelay(std::chrono::milliseconds delay);
  // Every login is refused with "too often" (TLV 0x0008).
  void setTooOften(bool tooOften);
  // Login replies start with TLV 0x008E.
  void setLeading8E(bool leading);
  // The channel-4 data to answer every login request with, as given; the
  // login connection is left open. nullopt returns to real replies.
  void scriptLoginReply(std::optional<std::string> data);

  bool isOnline(std::uint32_t uin) const;
  bool waitOnline(std::uint32_t uin, std::chrono::milliseconds timeout = kDefaultWait) const;
  // True once no main session of the UIN is left (after its cookie).
  bool waitOffline(std::uint32_t uin, std::chrono::milliseconds timeout = kDefaultWait) const;
  std::optional<UserState> user(std::uint32_t uin) const;
  // The messages kept for the UIN while it was offline, oldest first, until
  // it deletes them; none after stop().
  std::vector<OfflineMessage> offlineMessages(std::uint32_t uin) const;

  // The rate warnings, limits, clears, dropped SNACs and rate disconnects of
  // every session the UIN had, ended ones included; all zero for a UIN the
  // server never limited.
  RateCounters rateCounters(std::uint32_t uin) const;

  // Every FLAP that clients sent for the UIN (login and main connections),
  // in arrival order. Packets of a login connection count from the login
  // request on, those of a main connection from its cookie packet on.
  std::vector<Packet> received(std::uint32_t uin) const;
  // Every FLAP from every connection, in arrival order.
  std::vector<Packet> receivedAll() const;
  // The index-th (from 0) packet of the UIN that matches, once it is there.
  std::optional<Packet> waitForPacket(std::uint32_t uin, const PacketMatch& match,
                                      std::chrono::milliseconds timeout = kDefaultWait,
                                      std::size_t index = 0) const;
  // True when no further matching packet of the UIN arrives within `window`.
  bool expectNoPacket(std::uint32_t uin, const PacketMatch& match,
                      std::chrono::milliseconds window) const;

  // Sends to the UIN's current main session (online or still in the
  // handshake); false when there is none. The server adds the FLAP header
  // with the session's next sequence number; the data may be anything, of
  // any length up to 65,535 bytes.
  bool inject(std::uint32_t uin, std::uint8_t channel, std::string_view data);
  bool injectSnac(std::uint32_t uin, std::uint16_t family, std::uint16_t subtype,
                  std::uint16_t flags, std::uint32_t reqId, std::string_view body);
  // Bytes as given, no header added.
  bool injectRaw(std::uint32_t uin, std::string_view bytes);
  // A channel-4 sign-off, then the connection ends.
  bool kick(std::uint32_t uin);
  // The connection ends without a sign-off.
  bool dropConnection(std::uint32_t uin);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace server
