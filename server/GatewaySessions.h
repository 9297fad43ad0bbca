// The gateway's tunnel sessions without a socket: hello opens a session,
// monitor waits for what its server sent, data carries the client's FLAPs
// and the login packet that names the server. It is given requests read
// whole (with the id and source address of the HTTP connection that sent
// them), what happened on each session's server connection, and the time
// from the clock it was made with; it answers with actions for its shell
// (server/GatewayEvents.h): answers to send, a monitor to hold, a server
// connection to open, write or close, a session gone, a line for the log.
// Actions are taken with takeActions(), in the order they arose.
//
// It holds what outsiders can make it hold within the gateway's bounds
// (server/GatewayLimits.h): sessions in the table, bytes queued per
// session each way, one held monitor per session.
//
// Not thread-safe: the gateway guards it with its lock.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/GatewayEvents.h"
#include "server/HttpGateway.h"
#include "server/HttpRequest.h"
#include "server/TunnelTargets.h"

namespace server {

class GatewaySessions {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The HTTP connection a request came on.
  struct Client {
    GatewayClientId id = 0;
    in_addr_t peer = 0;  // its source address, network order
    // How the client reached the gateway, for a hello that names no host.
    std::string_view localAuthority;
  };

  // The state of a session's server connection.
  enum class Link { None, Connecting, Open, Closed };

  // What a server connection waits for.
  struct Interest {
    bool read = false;
    bool write = false;
  };

  // Takes the hold time, session time-out, public host and bounds of
  // `options`; `clock` tells the time.
  GatewaySessions(const HttpGatewayOptions& options, std::function<TimePoint()> clock);

  // The gateway's own port, for hello replies.
  void setPort(std::uint16_t port) { port_ = port; }
  TunnelTargets& targets() { return targets_; }

  // A request read whole.
  void request(const Client& client, const HttpRequest& request, std::string_view body);
  // The HTTP connection is closed: a monitor held on it is not answered.
  void clientClosed(GatewayClientId client);
  // The HTTP connection is destroyed: its session no longer holds it.
  void clientDropped(GatewayClientId client);

  // A session's server connection, as the shell sees it. An unknown or
  // dropped sid is ignored.
  Link link(const std::string& sid) const;
  Interest interest(const std::string& sid) const;
  void connected(const std::string& sid);
  void linkEnded(const std::string& sid, LinkEnd why, int error = 0);
  // How many bytes the session takes from its server now.
  std::size_t roomFromServer(const std::string& sid) const;
  void fromServer(const std::string& sid, std::string_view bytes);
  std::string_view toServer(const std::string& sid) const;
  void sentToServer(const std::string& sid, std::size_t count);

  // Answers the held monitors whose time is up, drops sessions idle for
  // the time-out, and releases the sessions dropped since the last call.
  void expire();
  // The earliest moment expire() has something to do.
  std::optional<TimePoint> nextDue() const;

  std::vector<GatewayAction> takeActions() { return std::exchange(actions_, {}); }
  // Sessions in the table, dropped ones not counted.
  std::size_t size() const { return sessions_.size() - finished_.size(); }

 private:
  struct Session {
    std::string sid;
    in_addr_t owner = 0;  // the address that asked for it
    Link link = Link::None;
    bool finished = false;  // to be released by the next expire()
    std::string target;     // "host:port", for the log
    std::string toServer;
    std::string fromServer;
    std::optional<GatewayClientId> monitor;  // the client of the held monitor
    bool monitorClosed = false;              // its connection is gone
    TimePoint created;
    TimePoint holdUntil;
    TimePoint lastSeen;
    TimePoint due;  // its entry in timers_
  };

  void refuse(const Client& client, const HttpRequest& request, GatewayRefusal why);
  void hello(const Client& client, const HttpRequest& request);
  void monitor(const Client& client, Session& session);
  void data(const Client& client, Session& session, std::string_view body);
  void login(Session& session, const icq::TunnelTarget& target);
  // Answers the held monitor when there is something to say.
  void serveMonitor(Session& session);
  void answerMonitor(Session& session, std::string_view body);
  void forgetMonitor(Session& session);
  void closeLink(Session& session, LinkEnd why, int error = 0);
  void finish(Session& session, SessionEnd why);
  Session* find(const Client& client, const HttpRequest& request);
  Session* live(const std::string& sid);
  const Session* live(const std::string& sid) const;
  // Puts the session's next moment (the held monitor's end, or its
  // expiry) in timers_.
  void schedule(Session& session);
  void note(GatewayNote note) { actions_.emplace_back(std::move(note)); }

  const std::string publicHost_;
  const std::chrono::milliseconds monitorHoldTime_;
  const std::chrono::milliseconds sessionTimeout_;
  const std::size_t maxSessions_;
  const std::size_t maxQueuedBytes_;
  const std::function<TimePoint()> clock_;
  std::uint16_t port_ = 0;
  TunnelTargets targets_;
  std::unordered_map<std::string, Session> sessions_;
  // The session whose monitor each held client is.
  std::unordered_map<GatewayClientId, std::string> held_;
  std::set<std::pair<TimePoint, std::string>> timers_;
  // Sessions that have not named their server yet, oldest first: the ones
  // a full table drops to make room.
  std::set<std::pair<TimePoint, std::string>> unlinked_;
  std::vector<std::string> finished_;
  std::vector<GatewayAction> actions_;
};

}  // namespace server
