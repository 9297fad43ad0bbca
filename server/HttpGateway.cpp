#include "server/HttpGateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "server/HttpRequest.h"
#include "server/PosixNet.h"
#include "server/ServerThread.h"
#include "server/TunnelPackets.h"

namespace server {
namespace {

// A head this long is no client of the tunnel.
constexpr std::size_t kMaxHead = 16 * 1024;
// The client POSTs what it queued in one body: its FLAPs are at most 8 KiB
// each, and it sends one POST at a time.
constexpr std::size_t kMaxBody = 64 * 1024;
// The client takes a response of at most 65,535 bytes, header and body
// together, and a proxy adds header lines of its own: four full data
// packets (32,056 bytes) a response leave room for any of them.
constexpr std::size_t kMaxMonitorPackets = 4;
// Reading from an ICQ server pauses while this much waits for the client.
constexpr std::size_t kMaxBuffered = 256 * 1024;
// How long an answered connection may take to see its answer and close:
// closing while the client still sends would reset the connection and
// could destroy the answer before it is read.
constexpr std::chrono::seconds kLinger{2};
// A request must be complete this long after its connection was accepted.
constexpr std::chrono::seconds kRequestTimeout{30};
// Accepting pauses this long when the process is out of descriptors.
constexpr std::chrono::milliseconds kAcceptBackOff{100};
constexpr std::size_t kReadChunk = 64 * 1024;

constexpr std::string_view kOk = "200 OK";
constexpr std::string_view kBadRequest = "400 Bad Request";
constexpr std::string_view kNotFound = "404 Not Found";
constexpr std::string_view kBadMethod = "405 Method Not Allowed";
constexpr std::string_view kTimedOut = "408 Request Timeout";

}  // namespace

struct HttpGateway::Impl {
  // One HTTP connection: a request read, answered, and closed.
  struct Client {
    enum class State { Reading, Held, Writing, Lingering };
    int fd = -1;
    State state = State::Reading;
    bool closed = false;  // to be destroyed by the next service()
    std::string input;
    std::optional<HttpRequest> request;  // the head, while the body arrives
    std::size_t headSize = 0;
    std::string output;
    Clock::time_point deadline;  // for the request, then for the linger
    std::string heldFor;         // the sid whose monitor this is
    // How the client reached us, for a hello that names no host.
    std::string localAuthority;
  };

  // A tunnel session and its connection to the ICQ server.
  struct Session {
    enum class Link { None, Connecting, Open, Closed };
    std::string sid;
    Link link = Link::None;
    bool finished = false;  // to be dropped by the next service()
    int fd = -1;
    std::string target;  // "host:port", for the log
    std::string toServer;
    std::string fromServer;
    std::optional<std::uint64_t> monitor;  // the client of the held monitor
    Clock::time_point holdUntil;
    Clock::time_point lastSeen;
  };

  // A descriptor in the poll set and what it belongs to.
  struct Polled {
    std::uint64_t client = 0;  // 0: a session's server connection
    std::string sid;
  };

  explicit Impl(HttpGatewayOptions opts) : options(std::move(opts)) {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    random.seed(seed);
  }

  void run();
  void acceptAll();
  void readClient(std::uint64_t id, Client& client);
  void processInput(std::uint64_t id, Client& client);
  void dispatch(std::uint64_t id, Client& client, const HttpRequest& request,
                std::string_view body);
  void hello(Client& client, const HttpRequest& request);
  void monitor(std::uint64_t id, Client& client, Session& session);
  void data(Client& client, Session& session, std::string_view body);
  // Answers the held monitor when there is something to say.
  void serveMonitor(Session& session);
  void answerMonitor(Session& session, std::string_view body);
  void answer(Client& client, std::string_view status, std::string_view body = {});
  void writeClient(Client& client);
  void connectServer(Session& session, const TunnelTarget& target);
  void serverEvent(Session& session, short revents);
  void closeServer(Session& session, const std::string& why);
  void finish(Session& session, const std::string& why);
  Session* findSession(const HttpRequest& request);
  // Destroys what is done, answers what is due; the earliest moment that
  // needs attention.
  std::optional<Clock::time_point> service(Clock::time_point now);
  void logLine(std::string line) { logLines.push_back("http gateway: " + std::move(line)); }

  const HttpGatewayOptions options;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Everything below is guarded by `mutex`, except the descriptors, which
  // only start() and the thread touch.
  std::map<std::uint64_t, Client> clients;
  std::map<std::string, Session> sessions;
  std::vector<GatewayRequest> recorded;
  std::vector<std::string> logLines;
  std::uint64_t lastId = 0;
  std::mt19937_64 random;
  std::optional<Clock::time_point> acceptResume;
  bool stopping = false;
  std::uint16_t port = 0;
  std::string error;

  ServerThread thread;
};

void HttpGateway::Impl::acceptAll() {
  for (;;) {
    const int fd = ::accept4(thread.listenFd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        logLine(std::string("accept failed: ") + std::strerror(errno));
        acceptResume = Clock::now() + kAcceptBackOff;
      }
      return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    Client& client = clients[++lastId];
    client.fd = fd;
    client.deadline = Clock::now() + kRequestTimeout;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    char text[INET_ADDRSTRLEN] = "127.0.0.1";
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
      ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    }
    client.localAuthority = text;
    if (port != 80) client.localAuthority += ":" + std::to_string(port);
  }
}

void HttpGateway::Impl::readClient(std::uint64_t id, Client& client) {
  char buffer[kReadChunk];
  ssize_t n;
  do {
    n = ::recv(client.fd, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    // Gone before its answer, or done with it: nothing more to say.
    client.closed = true;
    return;
  }
  // Bytes after the request are no concern of the gateway.
  if (client.state != Client::State::Reading) return;
  client.input.append(buffer, static_cast<std::size_t>(n));
  processInput(id, client);
}

void HttpGateway::Impl::processInput(std::uint64_t id, Client& client) {
  if (!client.request) {
    const std::size_t headEnd = FindHeadEnd(client.input);
    if (headEnd == std::string::npos) {
      if (client.input.size() > kMaxHead) {
        logLine("refused a request: head too long");
        answer(client, kBadRequest);
      }
      return;
    }
    std::string head = client.input.substr(0, headEnd);
    std::string refusal;
    std::optional<HttpRequest> request;
    if (headEnd <= kMaxHead) request = ParseHttpRequest(head, kMaxBody, refusal);
    if (!request) {
      if (refusal.empty()) refusal = kBadRequest;
      logLine("refused " + head.substr(0, std::min<std::size_t>(head.find_first_of("\r\n"), 80)) +
              ": " + refusal);
      recorded.push_back({std::move(head), {}});
      answer(client, refusal);
      return;
    }
    client.request = std::move(request);
    client.headSize = headEnd;
  }
  const std::size_t length = client.request->contentLength;
  if (client.input.size() - client.headSize < length) return;
  std::string body = client.input.substr(client.headSize, length);
  recorded.push_back({client.input.substr(0, client.headSize), body});
  const HttpRequest request = *client.request;
  client.input.clear();
  dispatch(id, client, request, body);
}

void HttpGateway::Impl::dispatch(std::uint64_t id, Client& client, const HttpRequest& request,
                                 std::string_view body) {
  std::string_view refusal;
  const std::string_view method = request.path == "/data" ? "POST" : "GET";
  Session* session = nullptr;
  if (request.path != "/hello" && request.path != "/monitor" && request.path != "/data") {
    refusal = kNotFound;
  } else if (request.method != method) {
    refusal = kBadMethod;
  } else if (request.path != "/hello" && (session = findSession(request)) == nullptr) {
    refusal = kNotFound;
  }
  if (!refusal.empty()) {
    logLine("refused " + request.method + " " + request.path + ": " + std::string(refusal));
    answer(client, refusal);
  } else if (request.path == "/hello") {
    hello(client, request);
  } else if (request.path == "/monitor") {
    monitor(id, client, *session);
  } else {
    data(client, *session, body);
  }
}

HttpGateway::Impl::Session* HttpGateway::Impl::findSession(const HttpRequest& request) {
  const std::optional<std::string> sid = request.param("sid");
  if (!sid) return nullptr;
  const auto it = sessions.find(*sid);
  if (it == sessions.end() || it->second.finished) return nullptr;
  it->second.lastSeen = Clock::now();
  return &it->second;
}

void HttpGateway::Impl::hello(Client& client, const HttpRequest& request) {
  SessionId id{};
  std::string sid;
  do {
    for (std::uint8_t& byte : id) byte = static_cast<std::uint8_t>(random());
    sid = SessionIdText(id);
  } while (sessions.contains(sid));
  Session& session = sessions[sid];
  session.sid = sid;
  session.lastSeen = Clock::now();

  const std::string& host = !options.publicHost.empty()  ? options.publicHost
                            : !request.authority.empty() ? request.authority
                                                         : client.localAuthority;
  logLine("session " + sid + " opened, next requests to " + host);
  answer(client, kOk, MakeTunnelHello(id, host, port));
}

void HttpGateway::Impl::monitor(std::uint64_t id, Client& client, Session& session) {
  // The client polls one monitor at a time; an older one it has given up.
  if (session.monitor) answerMonitor(session, {});
  session.monitor = id;
  session.holdUntil = Clock::now() + options.monitorHoldTime;
  client.state = Client::State::Held;
  client.heldFor = session.sid;
  serveMonitor(session);
}

void HttpGateway::Impl::data(Client& client, Session& session, std::string_view body) {
  const std::optional<std::vector<TunnelPacket>> packets = SplitTunnelPackets(body);
  bool good = packets.has_value();
  std::optional<TunnelTarget> target;
  for (std::size_t i = 0; good && i < packets->size(); ++i) {
    if ((*packets)[i].type != kTunnelLogin) continue;
    // One server connection per session: a second login is a broken client.
    good = !target && session.link == Session::Link::None;
    if (good) target = ParseTunnelLogin((*packets)[i].payload);
    good = good && target.has_value();
  }
  if (!good) {
    logLine("session " + session.sid + ": refused a malformed data body");
    answer(client, kBadRequest);
    return;
  }
  for (const TunnelPacket& packet : *packets) {
    if (packet.type == kTunnelLogin) {
      connectServer(session, *target);
    } else if (packet.type == kTunnelData && session.link != Session::Link::Closed) {
      // Kept until the connection is open when it is still being made.
      session.toServer += packet.payload;
    }
  }
  answer(client, kOk);
  if (session.link == Session::Link::Open) serverEvent(session, POLLOUT);
  serveMonitor(session);
}

void HttpGateway::Impl::serveMonitor(Session& session) {
  if (!session.monitor) return;
  // A monitor whose connection is gone must not take the server's bytes
  // with it.
  if (const auto held = clients.find(*session.monitor);
      held == clients.end() || held->second.closed) {
    session.monitor.reset();
    return;
  }
  if (!session.fromServer.empty()) {
    std::string body;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < kMaxMonitorPackets && taken < session.fromServer.size(); ++i) {
      const std::size_t size = std::min(kTunnelMaxData, session.fromServer.size() - taken);
      body +=
          MakeTunnelPacket(kTunnelData, std::string_view(session.fromServer).substr(taken, size));
      taken += size;
    }
    session.fromServer.erase(0, taken);
    answerMonitor(session, body);
  } else if (session.link == Session::Link::Closed) {
    answerMonitor(session, MakeTunnelPacket(kTunnelClose, {}));
    finish(session, "closed, the client was told");
  }
}

void HttpGateway::Impl::answerMonitor(Session& session, std::string_view body) {
  const auto it = clients.find(*session.monitor);
  session.monitor.reset();
  // The client has time to ask again from the moment it has its answer.
  session.lastSeen = Clock::now();
  if (it == clients.end() || it->second.closed) return;
  it->second.heldFor.clear();
  answer(it->second, kOk, body);
}

void HttpGateway::Impl::answer(Client& client, std::string_view status, std::string_view body) {
  client.state = Client::State::Writing;
  client.output = HttpResponse(status, body);
  client.request.reset();
  client.input.clear();
  writeClient(client);
}

void HttpGateway::Impl::writeClient(Client& client) {
  while (!client.output.empty()) {
    const ssize_t n = ::send(client.fd, client.output.data(), client.output.size(), MSG_NOSIGNAL);
    if (n > 0) {
      client.output.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    client.closed = true;
    return;
  }
  ::shutdown(client.fd, SHUT_WR);
  client.state = Client::State::Lingering;
  client.deadline = Clock::now() + kLinger;
}

void HttpGateway::Impl::connectServer(Session& session, const TunnelTarget& target) {
  session.target = target.host + ":" + std::to_string(target.port);
  // Resolving blocks this thread; the servers a test names are addresses
  // or names from the hosts file.
  const std::optional<in_addr> address = ResolveIPv4(target.host);
  if (!address) {
    session.link = Session::Link::Closed;
    logLine("session " + session.sid + ": cannot resolve " + target.host);
    return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = *address;
  to.sin_port = htons(target.port);
  session.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (session.fd < 0) {
    session.link = Session::Link::Closed;
    logLine("session " + session.sid + ": no socket: " + std::strerror(errno));
    return;
  }
  const int on = 1;
  ::setsockopt(session.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(session.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    session.link = Session::Link::Open;
    logLine("session " + session.sid + ": connected to " + session.target);
  } else if (errno == EINPROGRESS || errno == EINTR) {
    session.link = Session::Link::Connecting;
  } else {
    closeServer(session, std::string("cannot connect: ") + std::strerror(errno));
  }
}

void HttpGateway::Impl::serverEvent(Session& session, short revents) {
  if (session.link == Session::Link::Connecting) {
    int failure = 0;
    socklen_t length = sizeof failure;
    if (::getsockopt(session.fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) failure = errno;
    if (failure != 0) {
      closeServer(session, std::string("cannot connect: ") + std::strerror(failure));
      return;
    }
    session.link = Session::Link::Open;
    logLine("session " + session.sid + ": connected to " + session.target);
    revents |= POLLOUT;
  }
  if (session.link != Session::Link::Open) return;
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && session.fromServer.size() < kMaxBuffered) {
    char buffer[kReadChunk];
    ssize_t n;
    do {
      n = ::recv(session.fd, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      session.fromServer.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      closeServer(session, n == 0 ? "the server closed" : std::strerror(errno));
      return;
    }
  }
  while ((revents & POLLOUT) != 0 && !session.toServer.empty()) {
    const ssize_t n =
        ::send(session.fd, session.toServer.data(), session.toServer.size(), MSG_NOSIGNAL);
    if (n > 0) {
      session.toServer.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      closeServer(session, std::strerror(errno));
      return;
    }
  }
}

void HttpGateway::Impl::closeServer(Session& session, const std::string& why) {
  if (session.fd >= 0) ::close(session.fd);
  session.fd = -1;
  session.link = Session::Link::Closed;
  session.toServer.clear();
  logLine("session " + session.sid + ": connection to " + session.target + " ended: " + why);
}

void HttpGateway::Impl::finish(Session& session, const std::string& why) {
  if (session.monitor) answerMonitor(session, {});
  session.finished = true;
  logLine("session " + session.sid + " dropped: " + why);
}

std::optional<Clock::time_point> HttpGateway::Impl::service(Clock::time_point now) {
  std::optional<Clock::time_point> next;
  const auto earliest = [&next](Clock::time_point when) {
    if (!next || when < *next) next = when;
  };
  for (auto it = sessions.begin(); it != sessions.end();) {
    Session& session = it->second;
    if (!session.finished && session.monitor && session.holdUntil <= now) {
      answerMonitor(session, {});
    }
    if (!session.finished && !session.monitor && now - session.lastSeen >= options.sessionTimeout) {
      finish(session, "no request for " + std::to_string(options.sessionTimeout.count()) + " ms");
    }
    if (session.finished) {
      if (session.fd >= 0) ::close(session.fd);
      it = sessions.erase(it);
      continue;
    }
    earliest(session.monitor ? session.holdUntil : session.lastSeen + options.sessionTimeout);
    ++it;
  }
  for (auto it = clients.begin(); it != clients.end();) {
    Client& client = it->second;
    if (client.state == Client::State::Reading && client.deadline <= now) {
      logLine("refused a request that took too long");
      answer(client, kTimedOut);
    }
    if (client.state == Client::State::Lingering && client.deadline <= now) client.closed = true;
    if (client.closed) {
      if (const auto session = sessions.find(client.heldFor);
          session != sessions.end() && session->second.monitor == it->first) {
        session->second.monitor.reset();
      }
      ::close(client.fd);
      it = clients.erase(it);
      continue;
    }
    if (client.state == Client::State::Reading || client.state == Client::State::Lingering) {
      earliest(client.deadline);
    }
    ++it;
  }
  return next;
}

void HttpGateway::Impl::run() {
  std::unique_lock lock(mutex);
  std::vector<pollfd> fds;
  std::vector<Polled> polled;
  for (;;) {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next = service(now);
    if (acceptResume && now >= *acceptResume) acceptResume.reset();
    if (acceptResume && (!next || *acceptResume < *next)) next = acceptResume;
    changed.notify_all();
    if (!logLines.empty() && options.log) {
      std::vector<std::string> lines = std::move(logLines);
      logLines.clear();
      lock.unlock();
      for (const std::string& line : lines) options.log(line);
      lock.lock();
      continue;
    }
    logLines.clear();
    if (stopping) break;

    fds.assign({pollfd{thread.listenFd(), static_cast<short>(acceptResume ? 0 : POLLIN), 0},
                pollfd{thread.wakeFd(), POLLIN, 0}});
    polled.assign(2, Polled{});
    for (const auto& [id, client] : clients) {
      fds.push_back(
          pollfd{client.fd,
                 static_cast<short>(client.state == Client::State::Writing ? POLLOUT : POLLIN), 0});
      polled.push_back(Polled{id, {}});
    }
    for (const auto& [sid, session] : sessions) {
      short events = 0;
      if (session.link == Session::Link::Connecting) events = POLLOUT;
      if (session.link == Session::Link::Open) {
        if (session.fromServer.size() < kMaxBuffered) events |= POLLIN;
        if (!session.toServer.empty()) events |= POLLOUT;
      }
      // Left out rather than polled for nothing: a closed peer would make
      // poll() report it again and again.
      if (events == 0) continue;
      fds.push_back(pollfd{session.fd, events, 0});
      polled.push_back(Polled{0, sid});
    }
    const int timeout = next ? MillisecondsUntil(*next, Clock::now()) : -1;

    lock.unlock();
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    lock.lock();
    if (ready <= 0) continue;

    if (fds[1].revents != 0) thread.drainWake();
    if ((fds[0].revents & POLLIN) != 0) acceptAll();
    // Only service() destroys clients and sessions, so each one polled is
    // still there; one that ended in this round is skipped.
    for (std::size_t i = 2; i < fds.size(); ++i) {
      const short revents = fds[i].revents;
      if (revents == 0) continue;
      if (polled[i].client != 0) {
        Client& client = clients.at(polled[i].client);
        if (client.closed) continue;
        if (client.state == Client::State::Writing) {
          writeClient(client);
        } else {
          readClient(polled[i].client, client);
        }
      } else {
        Session& session = sessions.at(polled[i].sid);
        if (session.finished) continue;
        serverEvent(session, revents);
        serveMonitor(session);
      }
    }
  }

  for (auto& [id, client] : clients) ::close(client.fd);
  for (auto& [sid, session] : sessions) {
    if (session.fd >= 0) ::close(session.fd);
  }
  clients.clear();
  sessions.clear();
}

// ---------------------------------------------------------------------------

HttpGateway::HttpGateway(HttpGatewayOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpGateway::~HttpGateway() {
  stop();
}

std::uint16_t HttpGateway::start() {
  Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  if (d.thread.started()) {
    d.error = "the gateway has already been started";
    return 0;
  }
  const std::uint16_t port = d.thread.start(
      d.options.listenHost, d.options.listenPort, "zorvel-gateway", [&d] { d.run(); }, d.error);
  if (port == 0) return 0;
  d.port = port;
  return d.port;
}

void HttpGateway::stop() {
  impl_->thread.stop(impl_->mutex, [this] { impl_->stopping = true; });
}

std::uint16_t HttpGateway::port() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->port;
}

std::string HttpGateway::error() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->error;
}

std::vector<GatewayRequest> HttpGateway::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

bool HttpGateway::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= count; });
}

}  // namespace server
