/*
 * Keeps the state of the HTTP tunnel sessions without touching a socket: requests, socket outcomes
 * and timer ticks come in as calls, and what the shell must do leaves as queued actions and log
 * notes. A hello creates a session with a random id bound to the caller's address. A /data request
 * carries tunnel packets, whose login opens a server link and whose data is queued toward that
 * server. Server bytes wait in the session until a held /monitor request takes them, at most four
 * packets per answer. Each live session has one timer entry, either its monitor's hold deadline or
 * its idle time-out. expire() answers or ends the sessions that are due and only then erases the
 * finished ones.
 */
#include "server/GatewaySessions.h"

#include <algorithm>
#include <span>

#include "icq/TunnelCodec.h"
#include "platform/SecureRandom.h"

namespace server {
namespace {

// The client takes a response of at most 65,535 bytes, header and body
// together, and a proxy adds header lines of its own: four full data
// packets (32,056 bytes) a response leave room for any of them.
constexpr std::size_t kMaxMonitorPackets = 4;

}  // namespace

GatewaySessions::GatewaySessions(const HttpGatewayOptions& options,
                                 std::function<TimePoint()> clock)
    : publicHost_(options.publicHost),
      monitorHoldTime_(options.monitorHoldTime),
      sessionTimeout_(options.sessionTimeout),
      maxSessions_(options.limits.maxSessions),
      maxQueuedBytes_(options.limits.maxQueuedBytes),
      clock_(std::move(clock)) {}

void GatewaySessions::request(const Client& client, const HttpRequest& request,
                              std::string_view body) {
  // Only /data expects POST; /hello and /monitor expect GET.
  const std::string_view method = request.path == "/data" ? "POST" : "GET";
  if (request.path != "/hello" && request.path != "/monitor" && request.path != "/data") {
    refuse(client, request, GatewayRefusal::UnknownPath);
  } else if (request.method != method) {
    refuse(client, request, GatewayRefusal::WrongMethod);
  } else if (request.path == "/hello") {
    hello(client, request);
  } else if (Session* session = find(client, request); session == nullptr) {
    // Also a session of another address: whoever learnt its id cannot
    // tell it from one that does not exist.
    refuse(client, request, GatewayRefusal::UnknownSession);
  } else if (request.path == "/monitor") {
    monitor(client, *session);
  } else {
    data(client, *session, body);
  }
}

void GatewaySessions::refuse(const Client& client, const HttpRequest& request, GatewayRefusal why) {
  // size() is taken before anything changes, so the note reports the table as the request found
  // it.
  note(RequestRefused{why, request.method, request.path, {}, size()});
  actions_.emplace_back(AnswerClient{client.id, StatusOf(why), {}});
}

GatewaySessions::Session* GatewaySessions::find(const Client& client, const HttpRequest& request) {
  const std::optional<std::string> sid = request.param("sid");
  if (!sid) return nullptr;
  const auto it = sessions_.find(*sid);
  // A finished session stays in the map until expire() erases it, but here it counts as absent.
  if (it == sessions_.end() || it->second.finished || it->second.owner != client.peer) {
    return nullptr;
  }
  it->second.lastSeen = clock_();
  schedule(it->second);
  return &it->second;
}

GatewaySessions::Session* GatewaySessions::live(const std::string& sid) {
  const auto it = sessions_.find(sid);
  return it == sessions_.end() || it->second.finished ? nullptr : &it->second;
}

const GatewaySessions::Session* GatewaySessions::live(const std::string& sid) const {
  const auto it = sessions_.find(sid);
  return it == sessions_.end() || it->second.finished ? nullptr : &it->second;
}

void GatewaySessions::schedule(Session& session) {
  // timers_ is keyed by (due, sid), so the old entry must go before due changes, or a stale entry
  // would fire later. This keeps one entry per live session.
  timers_.erase({session.due, session.sid});
  // With a monitor held, the session is due at the hold deadline; otherwise it is due at lastSeen
  // plus the session time-out.
  session.due = session.monitor ? session.holdUntil : session.lastSeen + sessionTimeout_;
  timers_.emplace(session.due, session.sid);
}

void GatewaySessions::hello(const Client& client, const HttpRequest& request) {
  // A full table makes room by dropping the sessions that never named a
  // server, oldest first: a flood of hellos then only displaces itself.
  while (size() >= maxSessions_ && !unlinked_.empty()) {
    finish(sessions_.at(unlinked_.begin()->second), SessionEnd::Displaced);
  }
  if (size() >= maxSessions_) {
    refuse(client, request, GatewayRefusal::TableFull);
    return;
  }

  icq::SessionId id{};
  std::string sid;
  // A fresh id is drawn on collision with any entry, including a finished one not yet erased.
  do {
    platform::SecureRandomBytes(std::span(id));
    sid = icq::SessionIdText(id);
  } while (sessions_.contains(sid));
  Session& session = sessions_[sid];
  session.sid = sid;
  session.owner = client.peer;
  session.created = session.lastSeen = clock_();
  unlinked_.emplace(session.created, sid);
  schedule(session);

  // The host named to the client comes from the configured public host, else the request's
  // authority, else the local address the connection reached.
  const std::string host = !publicHost_.empty()         ? publicHost_
                           : !request.authority.empty() ? request.authority
                                                        : std::string(client.localAuthority);
  note(SessionOpened{sid, host});
  actions_.emplace_back(
      AnswerClient{client.id, GatewayStatus::Ok, icq::MakeTunnelHello(id, host, port_)});
}

void GatewaySessions::monitor(const Client& client, Session& session) {
  // The client polls one monitor at a time; an older one it has given up.
  if (session.monitor) answerMonitor(session, {});
  session.monitor = client.id;
  held_[client.id] = session.sid;
  session.holdUntil = clock_() + monitorHoldTime_;
  schedule(session);
  actions_.emplace_back(HoldMonitor{client.id});
  // Answers at once when server bytes are already waiting or the link has closed.
  serveMonitor(session);
}

void GatewaySessions::data(const Client& client, Session& session, std::string_view body) {
  // The whole body is checked before any effect. It is refused when it does not split, carries two
  // logins, logs in on a session that already has a link, or has a login that does not parse. A
  // refused body queues nothing.
  const std::optional<std::vector<icq::TunnelPacket>> packets = icq::SplitTunnelPackets(body);
  bool good = packets.has_value();
  std::optional<icq::TunnelTarget> target;
  for (std::size_t i = 0; good && i < packets->size(); ++i) {
    if ((*packets)[i].type != icq::kTunnelLogin) continue;
    // One server connection per session: a second login is a broken client.
    good = !target && session.link == Link::None;
    if (good) target = icq::ParseTunnelLogin((*packets)[i].payload);
    good = good && target.has_value();
  }
  if (!good) {
    note(RequestRefused{GatewayRefusal::MalformedData, "POST", "/data", session.sid, size()});
    actions_.emplace_back(AnswerClient{client.id, GatewayStatus::BadRequest, {}});
    return;
  }
  for (const icq::TunnelPacket& packet : *packets) {
    if (packet.type == icq::kTunnelLogin) {
      login(session, *target);
    } else if (packet.type == icq::kTunnelData && session.link != Link::Closed) {
      // Kept until the connection is open when it is still being made.
      if (session.toServer.size() + packet.payload.size() > maxQueuedBytes_) {
        // Example: with a bound of 262144 and 262000 bytes queued, a 200-byte payload closes the
        // link. The Closed link then makes every later packet in the body fail the test above.
        closeLink(session, LinkEnd::NotReading);
        continue;
      }
      session.toServer += packet.payload;
    }
  }
  actions_.emplace_back(AnswerClient{client.id, GatewayStatus::Ok, {}});
  // A Connecting link is flushed by serverEvent once connect() completes.
  if (session.link == Link::Open) actions_.emplace_back(FlushServer{session.sid});
  serveMonitor(session);
}

void GatewaySessions::login(Session& session, const icq::TunnelTarget& target) {
  // Once a login is seen, the session can no longer be displaced by hellos.
  unlinked_.erase({session.created, session.sid});
  session.target = target.host + ":" + std::to_string(target.port);
  if (const std::optional<sockaddr_in> to = targets_.find(target)) {
    session.link = Link::Connecting;
    actions_.emplace_back(ConnectServer{session.sid, *to});
  } else {
    // Told as an unreachable server is told: the client cannot tell a
    // refusal from a server that is down.
    session.link = Link::Closed;
    note(LinkEnded{session.sid, session.target, LinkEnd::NotAServer});
  }
}

void GatewaySessions::serveMonitor(Session& session) {
  actions_.emplace_back(WatchServer{session.sid});
  if (!session.monitor) return;
  // A monitor whose connection is gone must not take the server's bytes
  // with it.
  if (session.monitorClosed) {
    forgetMonitor(session);
    schedule(session);
    return;
  }
  if (!session.fromServer.empty()) {
    std::string body;
    std::size_t taken = 0;
    // Takes at most four packets of at most kTunnelMaxData bytes each. Any remainder stays queued
    // for the next monitor.
    for (std::size_t i = 0; i < kMaxMonitorPackets && taken < session.fromServer.size(); ++i) {
      const std::size_t size = std::min(icq::kTunnelMaxData, session.fromServer.size() - taken);
      body += icq::MakeTunnelPacket(icq::kTunnelData,
                                    std::string_view(session.fromServer).substr(taken, size));
      taken += size;
    }
    session.fromServer.erase(0, taken);
    answerMonitor(session, body);
  } else if (session.link == Link::Closed) {
    answerMonitor(session, icq::MakeTunnelPacket(icq::kTunnelClose, {}));
    // The monitor was just answered, so finish() does not answer it a second time.
    finish(session, SessionEnd::ClientTold);
  }
}

void GatewaySessions::answerMonitor(Session& session, std::string_view body) {
  const GatewayClientId client = *session.monitor;
  // Read before forgetMonitor resets it.
  const bool closed = session.monitorClosed;
  forgetMonitor(session);
  // The client has time to ask again from the moment it has its answer.
  session.lastSeen = clock_();
  // A finished session has no timer, and scheduling one would leave an entry pointing at a session
  // that expire() erases.
  if (!session.finished) schedule(session);
  // A monitor whose connection has closed gets no answer.
  if (!closed) actions_.emplace_back(AnswerClient{client, GatewayStatus::Ok, std::string(body)});
}

void GatewaySessions::forgetMonitor(Session& session) {
  if (session.monitor) held_.erase(*session.monitor);
  session.monitor.reset();
  session.monitorClosed = false;
}

void GatewaySessions::closeLink(Session& session, LinkEnd why, int error) {
  actions_.emplace_back(CloseServer{session.sid});
  // The queued size is recorded for the note before the queue is discarded.
  note(LinkEnded{session.sid, session.target, why, error, session.toServer.size()});
  session.link = Link::Closed;
  session.toServer = std::string();
}

void GatewaySessions::finish(Session& session, SessionEnd why) {
  // Calling finish again on a session that has already finished does nothing.
  if (session.finished) return;
  if (session.monitor) answerMonitor(session, {});
  session.finished = true;
  unlinked_.erase({session.created, session.sid});
  timers_.erase({session.due, session.sid});
  // The session is erased later, by expire(), after the notes and answers queued here.
  finished_.push_back(session.sid);
  // Passes the time-out whatever the reason; NoteText prints it only for Idle.
  note(SessionDropped{session.sid, why, sessionTimeout_});
}

void GatewaySessions::clientClosed(GatewayClientId client) {
  const auto it = held_.find(client);
  if (it == held_.end()) return;
  // Only marks the monitor. The held_ entry is kept, so that serveMonitor later drops the monitor
  // without spending server bytes on it, and clientDropped can still find it.
  if (Session* session = live(it->second); session != nullptr && session->monitor == client) {
    session->monitorClosed = true;
  }
}

// The shell has forgotten this connection. Its held_ entry goes first; the monitor is cleared only
// if it is still this client, and the timer falls back to the idle time-out.
void GatewaySessions::clientDropped(GatewayClientId client) {
  const auto it = held_.find(client);
  if (it == held_.end()) return;
  const auto session = sessions_.find(it->second);
  held_.erase(it);
  if (session == sessions_.end() || session->second.monitor != client) return;
  forgetMonitor(session->second);
  if (!session->second.finished) schedule(session->second);
}

GatewaySessions::Link GatewaySessions::link(const std::string& sid) const {
  const Session* session = live(sid);
  // An unknown or finished sid reads as Closed, which stops serverEvent from doing I/O for it.
  return session == nullptr ? Link::Closed : session->link;
}

GatewaySessions::Interest GatewaySessions::interest(const std::string& sid) const {
  Interest wanted;
  const Session* session = live(sid);
  if (session == nullptr) return wanted;
  if (session->link == Link::Connecting) wanted.write = true;
  if (session->link == Link::Open) {
    // Reading pauses once fromServer reaches the bound, which pushes back on the server until a
    // monitor drains the queue.
    wanted.read = session->fromServer.size() < maxQueuedBytes_;
    wanted.write = !session->toServer.empty();
  }
  return wanted;
}

void GatewaySessions::connected(const std::string& sid) {
  Session* session = live(sid);
  if (session == nullptr || session->link != Link::Connecting) return;
  session->link = Link::Open;
  note(LinkConnected{sid, session->target});
}

void GatewaySessions::linkEnded(const std::string& sid, LinkEnd why, int error) {
  Session* session = live(sid);
  if (session == nullptr || session->link == Link::Closed) return;
  closeLink(*session, why, error);
  serveMonitor(*session);
}

std::size_t GatewaySessions::roomFromServer(const std::string& sid) const {
  const Session* session = live(sid);
  if (session == nullptr) return 0;
  // min() keeps the subtraction from wrapping if the queue ever exceeds the bound.
  return maxQueuedBytes_ - std::min(maxQueuedBytes_, session->fromServer.size());
}

void GatewaySessions::fromServer(const std::string& sid, std::string_view bytes) {
  Session* session = live(sid);
  if (session == nullptr || session->link != Link::Open) return;
  session->fromServer.append(bytes);
  serveMonitor(*session);
}

std::string_view GatewaySessions::toServer(const std::string& sid) const {
  const Session* session = live(sid);
  if (session == nullptr || session->link != Link::Open) return {};
  return session->toServer;
}

void GatewaySessions::sentToServer(const std::string& sid, std::size_t count) {
  if (Session* session = live(sid)) {
    // The count is capped at the queue size, so erase never reaches past the end.
    session->toServer.erase(0, std::min(count, session->toServer.size()));
  }
}

void GatewaySessions::expire() {
  const TimePoint now = clock_();
  // The loop ends because each pass moves the front timer: answerMonitor reschedules it to now
  // plus the time-out, and finish() removes it. With a zero time-out, the rescheduled entry is due
  // at once, and the next pass finishes the session.
  while (!timers_.empty() && timers_.begin()->first <= now) {
    Session& session = sessions_.at(timers_.begin()->second);
    if (session.monitor) {
      answerMonitor(session, {});
    } else {
      finish(session, SessionEnd::Idle);
    }
  }
  // std::exchange empties finished_ first, so each sid is released exactly once.
  for (const std::string& sid : std::exchange(finished_, {})) {
    sessions_.erase(sid);
    actions_.emplace_back(ReleaseSession{sid});
  }
}

std::optional<GatewaySessions::TimePoint> GatewaySessions::nextDue() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first;
}

}  // namespace server
