// The gateway's socket shell: its thread waits in epoll, accepts within the
// limits, reads requests, writes answers, and carries the bytes of each
// session's server connection; the tunnel's requests are GatewayTunnel.cpp.
#include "server/HttpGateway.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/HttpGatewayImpl.h"

namespace server {
namespace {

// How long an answered connection may take to see its answer and close:
// closing while the client still sends would reset the connection and
// could destroy the answer before it is read.
constexpr std::chrono::seconds kLinger{2};
// Accepting pauses this long when the process is out of descriptors.
constexpr std::chrono::milliseconds kAcceptBackOff{100};
// Refused connections are logged at most once in this time, with a count.
constexpr std::chrono::seconds kRefusalLogInterval{1};
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kEventBatch = 256;
// The listening socket, the wake-up eventfd and epoll itself.
constexpr std::size_t kOwnDescriptors = 3;

// Keys in epoll: clients have even ones (id << 1), server connections odd
// ones; the two below are neither, ids starting at 1.
constexpr std::uint64_t kListenKey = 0;
constexpr std::uint64_t kWakeKey = 1;

constexpr std::string_view kTimedOut = "408 Request Timeout";
constexpr std::string_view kUnavailable = "503 Service Unavailable";

std::string AddressText(in_addr_t address) {
  char text[INET_ADDRSTRLEN] = "?";
  in_addr in{};
  in.s_addr = address;
  ::inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

}  // namespace

void HttpGateway::Impl::logLine(std::string_view line) {
  std::string escaped = "http gateway: ";
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      escaped += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      escaped += hex;
    }
  }
  logLines.push_back(std::move(escaped));
}

std::size_t HttpGateway::Impl::descriptorsInUse() const {
  return kOwnDescriptors + clients.size() + links.size();
}

void HttpGateway::Impl::acceptAll() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const int fd = ::accept4(thread.listenFd(), reinterpret_cast<sockaddr*>(&peer), &peerLength,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        logLine(std::string("accept failed: ") + std::strerror(errno));
        acceptResume = Clock::now() + kAcceptBackOff;
        epoll_event paused{0, {.u64 = kListenKey}};
        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, thread.listenFd(), &paused);
      }
      return;
    }
    const in_addr_t from = peer.sin_addr.s_addr;
    const auto fromCount = clientsFrom.find(from);
    if (clients.size() >= options.limits.maxOpenRequests) {
      refuseConnection(fd, from, "open requests");
      continue;
    }
    if (fromCount != clientsFrom.end() &&
        fromCount->second >= options.limits.maxConnectionsPerAddress) {
      refuseConnection(fd, from, "connections from one address");
      continue;
    }
    // Counting this one: the ICQ port beside keeps its share.
    if (descriptorsInUse() + 1 > descriptorBudget) {
      refuseConnection(fd, from, "descriptors");
      continue;
    }
    ++clientsFrom[from];
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::uint64_t id = ++lastId;
    Client& client = clients[id];
    client.id = id;
    client.fd = fd;
    client.peer = from;
    epoll_event watch{EPOLLIN, {.u64 = id << 1}};
    ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &watch);
    setDeadline(client, Clock::now() + options.limits.requestTimeout);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    client.localAuthority = "127.0.0.1";
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
      client.localAuthority = AddressText(local.sin_addr.s_addr);
    }
    if (port != 80) client.localAuthority += ":" + std::to_string(port);
  }
}

void HttpGateway::Impl::refuseConnection(int fd, in_addr_t from, const char* why) {
  // What the client has sent so far is read first: closing over unread
  // bytes would reset the connection and could destroy the answer.
  char scratch[kReadChunk];
  [[maybe_unused]] const ssize_t read = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
  const std::string response = HttpResponse(kUnavailable);
  [[maybe_unused]] const ssize_t sent =
      ::send(fd, response.data(), response.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
  ++refusedSinceLog;
  const Clock::time_point now = Clock::now();
  if (!lastRefusalLog || now - *lastRefusalLog >= kRefusalLogInterval) {
    logLine("refused " + std::to_string(refusedSinceLog) + " connection(s), the last from " +
            AddressText(from) + ": too many " + why);
    refusedSinceLog = 0;
    lastRefusalLog = now;
  }
}

void HttpGateway::Impl::watchClient(Client& client, std::uint32_t events) {
  epoll_event watch{events, {.u64 = client.id << 1}};
  ::epoll_ctl(epollFd, EPOLL_CTL_MOD, client.fd, &watch);
}

void HttpGateway::Impl::setDeadline(Client& client, std::optional<Clock::time_point> when) {
  if (client.deadline) clientTimers.erase({*client.deadline, client.id});
  client.deadline = when;
  if (when) clientTimers.emplace(*when, client.id);
}

void HttpGateway::Impl::markClosed(Client& client) {
  if (client.closed) return;
  client.closed = true;
  closedClients.push_back(client.id);
}

void HttpGateway::Impl::readClient(Client& client) {
  char buffer[kReadChunk];
  ssize_t n;
  do {
    n = ::recv(client.fd, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    // Gone before its answer, or done with it: nothing more to say.
    markClosed(client);
    return;
  }
  // Bytes after the request are no concern of the gateway.
  if (client.state != Client::State::Reading) return;
  switch (client.reader.receive(std::string_view(buffer, static_cast<std::size_t>(n)))) {
    case RequestReader::Status::Incomplete:
      return;
    case RequestReader::Status::Refused:
      logLine("refused " + client.reader.reason() + ": " + client.reader.refusal());
      answer(client, client.reader.refusal());
      return;
    case RequestReader::Status::Complete:
      record(client.reader);
      dispatch(client);
      return;
  }
}

void HttpGateway::Impl::answer(Client& client, std::string_view status, std::string_view body) {
  client.state = Client::State::Writing;
  client.output = HttpResponse(status, body);
  client.reader.release();
  // A reader that never takes its answer is not waited for either.
  setDeadline(client, Clock::now() + options.limits.requestTimeout);
  watchClient(client, EPOLLOUT);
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
    markClosed(client);
    return;
  }
  client.output = std::string();
  ::shutdown(client.fd, SHUT_WR);
  client.state = Client::State::Lingering;
  setDeadline(client, Clock::now() + kLinger);
  watchClient(client, EPOLLIN);
}

void HttpGateway::Impl::connectServer(Session& session, const sockaddr_in& to) {
  if (descriptorsInUse() + 1 > descriptorBudget) {
    session.link = Session::Link::Closed;
    logLine("session " + session.sid + ": no descriptor to spare for " + session.target);
    return;
  }
  session.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (session.fd < 0) {
    session.link = Session::Link::Closed;
    logLine("session " + session.sid + ": no socket: " + std::strerror(errno));
    return;
  }
  links.emplace(session.token, session.sid);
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
  watchServer(session);
}

void HttpGateway::Impl::watchServer(Session& session) {
  std::uint32_t events = 0;
  if (session.link == Session::Link::Connecting) events = EPOLLOUT;
  if (session.link == Session::Link::Open) {
    if (session.fromServer.size() < options.limits.maxQueuedBytes) events |= EPOLLIN;
    if (!session.toServer.empty()) events |= EPOLLOUT;
  }
  if (events == session.watched) return;
  // Left out rather than watched for nothing: a closed peer would make
  // epoll report its hang-up again and again.
  epoll_event watch{events, {.u64 = session.token}};
  const int operation = events == 0           ? EPOLL_CTL_DEL
                        : session.watched == 0 ? EPOLL_CTL_ADD
                                               : EPOLL_CTL_MOD;
  ::epoll_ctl(epollFd, operation, session.fd, &watch);
  session.watched = events;
}

void HttpGateway::Impl::serverEvent(Session& session, std::uint32_t events) {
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
    events |= EPOLLOUT;
  }
  if (session.link != Session::Link::Open) return;
  const std::size_t room = options.limits.maxQueuedBytes -
                           std::min(options.limits.maxQueuedBytes, session.fromServer.size());
  if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 && room > 0) {
    char buffer[kReadChunk];
    ssize_t n;
    do {
      n = ::recv(session.fd, buffer, std::min(room, sizeof buffer), 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      session.fromServer.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      closeServer(session, n == 0 ? "the server closed" : std::strerror(errno));
      return;
    }
  }
  while ((events & EPOLLOUT) != 0 && !session.toServer.empty()) {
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
  watchServer(session);
}

void HttpGateway::Impl::closeServer(Session& session, const std::string& why) {
  // Closing takes the descriptor out of epoll.
  if (session.fd >= 0) ::close(session.fd);
  session.fd = -1;
  session.watched = 0;
  links.erase(session.token);
  session.link = Session::Link::Closed;
  session.toServer = std::string();
  logLine("session " + session.sid + ": connection to " + session.target + " ended: " + why);
}

void HttpGateway::Impl::dropClient(std::uint64_t id) {
  const auto it = clients.find(id);
  if (it == clients.end()) return;
  Client& client = it->second;
  if (const auto session = sessions.find(client.heldFor);
      session != sessions.end() && session->second.monitor == id) {
    session->second.monitor.reset();
    if (!session->second.finished) schedule(session->second);
  }
  setDeadline(client, std::nullopt);
  if (const auto from = clientsFrom.find(client.peer); from != clientsFrom.end()) {
    if (--from->second == 0) clientsFrom.erase(from);
  }
  ::close(client.fd);
  clients.erase(it);
}

void HttpGateway::Impl::dropSession(const std::string& sid) {
  const auto it = sessions.find(sid);
  if (it == sessions.end()) return;
  if (it->second.fd >= 0) ::close(it->second.fd);
  links.erase(it->second.token);
  sessions.erase(it);
}

std::optional<Clock::time_point> HttpGateway::Impl::service(Clock::time_point now) {
  while (!clientTimers.empty() && clientTimers.begin()->first <= now) {
    const std::uint64_t id = clientTimers.begin()->second;
    Client& client = clients.at(id);
    setDeadline(client, std::nullopt);
    if (client.state == Client::State::Reading) {
      logLine("refused a request from " + AddressText(client.peer) + " that took too long");
      answer(client, kTimedOut);
    } else {
      markClosed(client);
    }
  }
  while (!sessionTimers.empty() && sessionTimers.begin()->first <= now) {
    Session& session = sessions.at(sessionTimers.begin()->second);
    if (session.monitor) {
      answerMonitor(session, {});
    } else {
      finish(session,
             "no request for " + std::to_string(options.sessionTimeout.count()) + " ms");
    }
  }
  // Sessions first: a finished one may still answer its held monitor.
  for (const std::string& sid : std::exchange(finishedSessions, {})) dropSession(sid);
  for (const std::uint64_t id : std::exchange(closedClients, {})) dropClient(id);

  std::optional<Clock::time_point> next;
  if (!clientTimers.empty()) next = clientTimers.begin()->first;
  if (!sessionTimers.empty() && (!next || sessionTimers.begin()->first < *next)) {
    next = sessionTimers.begin()->first;
  }
  return next;
}

void HttpGateway::Impl::run() {
  std::unique_lock lock(mutex);
  epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd < 0) {
    error = std::string("epoll: ") + std::strerror(errno);
    logLine(error);
  } else {
    epoll_event listen{EPOLLIN, {.u64 = kListenKey}};
    epoll_event wake{EPOLLIN, {.u64 = kWakeKey}};
    ::epoll_ctl(epollFd, EPOLL_CTL_ADD, thread.listenFd(), &listen);
    ::epoll_ctl(epollFd, EPOLL_CTL_ADD, thread.wakeFd(), &wake);
  }
  std::array<epoll_event, kEventBatch> events{};
  for (;;) {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next = service(now);
    if (acceptResume && now >= *acceptResume) {
      acceptResume.reset();
      epoll_event listen{EPOLLIN, {.u64 = kListenKey}};
      ::epoll_ctl(epollFd, EPOLL_CTL_MOD, thread.listenFd(), &listen);
    }
    if (acceptResume && (!next || *acceptResume < *next)) next = acceptResume;
    changed.notify_all();
    if (!logLines.empty() && options.log) {
      std::vector<std::string> lines = std::exchange(logLines, {});
      lock.unlock();
      for (const std::string& line : lines) options.log(line);
      lock.lock();
      continue;
    }
    logLines.clear();
    if (stopping || epollFd < 0) break;

    const int timeout = next ? MillisecondsUntil(*next, Clock::now()) : -1;
    lock.unlock();
    const int ready = ::epoll_wait(epollFd, events.data(), kEventBatch, timeout);
    lock.lock();

    // Only service() destroys clients and sessions, and keys are never
    // reused, so a key names the same thing for the whole batch; one that
    // ended in this batch is skipped.
    for (int i = 0; i < ready; ++i) {
      const std::uint64_t key = events[static_cast<std::size_t>(i)].data.u64;
      const std::uint32_t happened = events[static_cast<std::size_t>(i)].events;
      if (key == kListenKey) {
        acceptAll();
      } else if (key == kWakeKey) {
        thread.drainWake();
      } else if ((key & 1) == 0) {
        const auto it = clients.find(key >> 1);
        if (it == clients.end() || it->second.closed) continue;
        if (it->second.state == Client::State::Writing) {
          writeClient(it->second);
        } else {
          readClient(it->second);
        }
      } else {
        const auto link = links.find(key);
        if (link == links.end()) continue;
        Session& session = sessions.at(link->second);
        if (session.finished) continue;
        serverEvent(session, happened);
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
  links.clear();
  if (epollFd >= 0) ::close(epollFd);
  epollFd = -1;
}

// ---------------------------------------------------------------------------

HttpGateway::HttpGateway(HttpGatewayOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpGateway::~HttpGateway() {
  stop();
}

std::uint16_t HttpGateway::start() {
  Impl& d = *impl_;
  // Names are looked up before the lock is taken: that may take a while.
  std::string why;
  const std::optional<TunnelTargets> resolved = TunnelTargets::Resolve(d.options.targets, why);
  std::lock_guard lock(d.mutex);
  if (d.thread.started()) {
    d.error = "the gateway has already been started";
    return 0;
  }
  if (!resolved) {
    d.error = why;
    return 0;
  }
  d.targets.merge(*resolved);
  d.descriptorBudget = GatewayDescriptorBudget();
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

bool HttpGateway::allowTarget(const std::string& host, std::uint16_t port) {
  std::string why;
  const std::optional<TunnelTargets> resolved = TunnelTargets::Resolve({{host, port}}, why);
  std::lock_guard lock(impl_->mutex);
  if (!resolved) {
    impl_->error = why;
    return false;
  }
  impl_->targets.merge(*resolved);
  return true;
}

std::vector<GatewayRequest> HttpGateway::requests() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->recorded.begin(), impl_->recorded.end()};
}

bool HttpGateway::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recordedTotal >= count; });
}

}  // namespace server
