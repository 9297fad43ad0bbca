// The tunnel's three requests as the gateway serves them: hello opens a
// session, monitor waits for what its server sent, data carries the
// client's FLAPs and the login packet that names the server.
#include <algorithm>
#include <span>

#include "platform/SecureRandom.h"
#include "server/HttpGatewayImpl.h"

namespace server {
namespace {

// The client takes a response of at most 65,535 bytes, header and body
// together, and a proxy adds header lines of its own: four full data
// packets (32,056 bytes) a response leave room for any of them.
constexpr std::size_t kMaxMonitorPackets = 4;

constexpr std::string_view kOk = "200 OK";
constexpr std::string_view kBadRequest = "400 Bad Request";
constexpr std::string_view kNotFound = "404 Not Found";
constexpr std::string_view kBadMethod = "405 Method Not Allowed";
constexpr std::string_view kUnavailable = "503 Service Unavailable";

}  // namespace

void HttpGateway::Impl::record(const RequestReader& reader) {
  if (options.recordRequests == 0) return;
  recorded.push_back({std::string(reader.head()), std::string(reader.body())});
  if (recorded.size() > options.recordRequests) recorded.pop_front();
  ++recordedTotal;
}

void HttpGateway::Impl::dispatch(Client& client) {
  const HttpRequest& request = client.reader.request();
  std::string_view refusal;
  const std::string_view method = request.path == "/data" ? "POST" : "GET";
  Session* session = nullptr;
  if (request.path != "/hello" && request.path != "/monitor" && request.path != "/data") {
    refusal = kNotFound;
  } else if (request.method != method) {
    refusal = kBadMethod;
  } else if (request.path != "/hello" && (session = findSession(request, client)) == nullptr) {
    // Also a session of another address: whoever learnt its id cannot
    // tell it from one that does not exist.
    refusal = kNotFound;
  }
  if (!refusal.empty()) {
    logLine("refused " + request.method + " " + request.path + ": " + std::string(refusal));
    answer(client, refusal);
  } else if (request.path == "/hello") {
    hello(client, request);
  } else if (request.path == "/monitor") {
    monitor(client, *session);
  } else {
    data(client, *session, client.reader.body());
  }
}

HttpGateway::Impl::Session* HttpGateway::Impl::findSession(const HttpRequest& request,
                                                           const Client& client) {
  const std::optional<std::string> sid = request.param("sid");
  if (!sid) return nullptr;
  const auto it = sessions.find(*sid);
  if (it == sessions.end() || it->second.finished || it->second.owner != client.peer) {
    return nullptr;
  }
  it->second.lastSeen = Clock::now();
  schedule(it->second);
  return &it->second;
}

void HttpGateway::Impl::schedule(Session& session) {
  sessionTimers.erase({session.due, session.sid});
  session.due = session.monitor ? session.holdUntil : session.lastSeen + options.sessionTimeout;
  sessionTimers.emplace(session.due, session.sid);
}

void HttpGateway::Impl::hello(Client& client, const HttpRequest& request) {
  // A full table makes room by dropping the sessions that never named a
  // server, oldest first: a flood of hellos then only displaces itself.
  std::size_t live = sessions.size() - finishedSessions.size();
  while (live >= options.limits.maxSessions && !unlinked.empty()) {
    finish(sessions.at(unlinked.begin()->second), "dropped for a newer session");
    --live;
  }
  if (live >= options.limits.maxSessions) {
    logLine("refused a hello: " + std::to_string(live) + " sessions");
    answer(client, kUnavailable);
    return;
  }

  icq::SessionId id{};
  std::string sid;
  do {
    platform::SecureRandomBytes(std::span(id));
    sid = icq::SessionIdText(id);
  } while (sessions.contains(sid));
  Session& session = sessions[sid];
  session.sid = sid;
  session.owner = client.peer;
  session.token = (++lastId << 1) | 1;
  session.created = session.lastSeen = Clock::now();
  unlinked.emplace(session.created, sid);
  schedule(session);

  const std::string& host = !options.publicHost.empty()  ? options.publicHost
                            : !request.authority.empty() ? request.authority
                                                         : client.localAuthority;
  logLine("session " + sid + " opened, next requests to " + host);
  answer(client, kOk, icq::MakeTunnelHello(id, host, port));
}

void HttpGateway::Impl::monitor(Client& client, Session& session) {
  // The client polls one monitor at a time; an older one it has given up.
  if (session.monitor) answerMonitor(session, {});
  session.monitor = client.id;
  session.holdUntil = Clock::now() + options.monitorHoldTime;
  schedule(session);
  client.state = Client::State::Held;
  client.heldFor = session.sid;
  client.reader.release();
  setDeadline(client, std::nullopt);
  // Still read, to see the client give up.
  watchClient(client, EPOLLIN);
  serveMonitor(session);
}

void HttpGateway::Impl::data(Client& client, Session& session, std::string_view body) {
  const std::optional<std::vector<icq::TunnelPacket>> packets = icq::SplitTunnelPackets(body);
  bool good = packets.has_value();
  std::optional<icq::TunnelTarget> target;
  for (std::size_t i = 0; good && i < packets->size(); ++i) {
    if ((*packets)[i].type != icq::kTunnelLogin) continue;
    // One server connection per session: a second login is a broken client.
    good = !target && session.link == Session::Link::None;
    if (good) target = icq::ParseTunnelLogin((*packets)[i].payload);
    good = good && target.has_value();
  }
  if (!good) {
    logLine("session " + session.sid + ": refused a malformed data body");
    answer(client, kBadRequest);
    return;
  }
  for (const icq::TunnelPacket& packet : *packets) {
    if (packet.type == icq::kTunnelLogin) {
      unlinked.erase({session.created, session.sid});
      session.target = target->host + ":" + std::to_string(target->port);
      if (const std::optional<sockaddr_in> to = targets.find(*target)) {
        connectServer(session, *to);
      } else {
        // Told as an unreachable server is told: the client cannot tell
        // a refusal from a server that is down.
        session.link = Session::Link::Closed;
        logLine("session " + session.sid + ": refused to connect to " + session.target +
                ", not a server of this gateway");
      }
    } else if (packet.type == icq::kTunnelData && session.link != Session::Link::Closed) {
      // Kept until the connection is open when it is still being made.
      if (session.toServer.size() + packet.payload.size() > options.limits.maxQueuedBytes) {
        closeServer(session, "the server does not read, " +
                                 std::to_string(session.toServer.size()) + " bytes waiting");
        continue;
      }
      session.toServer += packet.payload;
    }
  }
  answer(client, kOk);
  if (session.link == Session::Link::Open) serverEvent(session, EPOLLOUT);
  serveMonitor(session);
}

void HttpGateway::Impl::serveMonitor(Session& session) {
  watchServer(session);
  if (!session.monitor) return;
  // A monitor whose connection is gone must not take the server's bytes
  // with it.
  if (const auto held = clients.find(*session.monitor);
      held == clients.end() || held->second.closed) {
    session.monitor.reset();
    schedule(session);
    return;
  }
  if (!session.fromServer.empty()) {
    std::string body;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < kMaxMonitorPackets && taken < session.fromServer.size(); ++i) {
      const std::size_t size = std::min(icq::kTunnelMaxData, session.fromServer.size() - taken);
      body += icq::MakeTunnelPacket(icq::kTunnelData,
                                    std::string_view(session.fromServer).substr(taken, size));
      taken += size;
    }
    session.fromServer.erase(0, taken);
    answerMonitor(session, body);
    // Room again for what the server sends.
    watchServer(session);
  } else if (session.link == Session::Link::Closed) {
    answerMonitor(session, icq::MakeTunnelPacket(icq::kTunnelClose, {}));
    finish(session, "closed, the client was told");
  }
}

void HttpGateway::Impl::answerMonitor(Session& session, std::string_view body) {
  const auto it = clients.find(*session.monitor);
  session.monitor.reset();
  // The client has time to ask again from the moment it has its answer.
  session.lastSeen = Clock::now();
  if (!session.finished) schedule(session);
  if (it == clients.end() || it->second.closed) return;
  it->second.heldFor.clear();
  answer(it->second, kOk, body);
}

void HttpGateway::Impl::finish(Session& session, const std::string& why) {
  if (session.finished) return;
  if (session.monitor) answerMonitor(session, {});
  session.finished = true;
  unlinked.erase({session.created, session.sid});
  sessionTimers.erase({session.due, session.sid});
  finishedSessions.push_back(session.sid);
  logLine("session " + session.sid + " dropped: " + why);
}

}  // namespace server
