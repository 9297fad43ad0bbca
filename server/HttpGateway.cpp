// The gateway's HTTP connections: its thread (server/PollServer.h) hands
// it each connection within the limits, it reads the request, gives it to
// the tunnel sessions (server/GatewaySessions.h) and writes the answer;
// the sessions' server connections are GatewayLinks.cpp.
#include "server/HttpGateway.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
// Refused connections are logged at most once in this time, with a count.
constexpr std::chrono::seconds kRefusalLogInterval{1};
constexpr std::size_t kReadChunk = 64 * 1024;

// Keys in epoll: clients have even ones (id << 1), server connections odd
// ones (GatewayLinks.cpp); ids start at 1, above the loop's own keys.
static_assert(PollServer::kFirstKey <= 2);

constexpr std::string_view kTimedOut = "408 Request Timeout";

std::string AddressText(in_addr_t address) {
  char text[INET_ADDRSTRLEN] = "?";
  in_addr in{};
  in.s_addr = address;
  ::inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

}  // namespace

HttpGateway::Impl::Impl(HttpGatewayOptions opts)
    : options(std::move(opts)),
      sessions(options, [] { return Clock::now(); }),
      poll(*this, mutex, changed, options.log) {}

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

void HttpGateway::Impl::record(const RequestReader& reader) {
  if (options.recordRequests == 0) return;
  recorded.push_back({std::string(reader.head()), std::string(reader.body())});
  if (recorded.size() > options.recordRequests) recorded.pop_front();
  ++recordedTotal;
}

void HttpGateway::Impl::accepted(int fd, const sockaddr_in& peer) {
  const in_addr_t from = peer.sin_addr.s_addr;
  const auto fromCount = clientsFrom.find(from);
  if (clients.size() >= options.limits.maxOpenRequests) {
    refuseConnection(fd, from, "open requests");
    return;
  }
  if (fromCount != clientsFrom.end() &&
      fromCount->second >= options.limits.maxConnectionsPerAddress) {
    refuseConnection(fd, from, "connections from one address");
    return;
  }
  // Counting this one: the ICQ port beside keeps its share.
  if (!poll.hasDescriptorsFor(1)) {
    refuseConnection(fd, from, "descriptors");
    return;
  }
  ++clientsFrom[from];
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const std::uint64_t id = ++lastId;
  Client& client = clients[id];
  client.id = id;
  client.fd = fd;
  client.peer = from;
  watchClient(client, EPOLLIN);
  setDeadline(client, Clock::now() + options.limits.requestTimeout);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  client.localAuthority = "127.0.0.1";
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    client.localAuthority = AddressText(local.sin_addr.s_addr);
  }
  if (port != 80) client.localAuthority += ":" + std::to_string(port);
}

void HttpGateway::Impl::refuseConnection(int fd, in_addr_t from, const char* why) {
  // What the client has sent so far is read first: closing over unread
  // bytes would reset the connection and could destroy the answer.
  char scratch[kReadChunk];
  [[maybe_unused]] const ssize_t read = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
  const std::string response = HttpResponse(StatusText(GatewayStatus::Unavailable));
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
  poll.watch(client.fd, client.id << 1, events, client.watched);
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
  sessions.clientClosed(client.id);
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
      sessions.request({client.id, client.peer, client.localAuthority}, client.reader.request(),
                       client.reader.body());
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

void HttpGateway::Impl::dropClient(std::uint64_t id) {
  const auto it = clients.find(id);
  if (it == clients.end()) return;
  Client& client = it->second;
  sessions.clientDropped(id);
  setDeadline(client, std::nullopt);
  if (const auto from = clientsFrom.find(client.peer); from != clientsFrom.end()) {
    if (--from->second == 0) clientsFrom.erase(from);
  }
  ::close(client.fd);
  clients.erase(it);
}

void HttpGateway::Impl::ready(std::uint64_t key, std::uint32_t events) {
  // Only service() destroys clients and sessions, and keys are never
  // reused, so a key names the same thing for the whole batch; one that
  // ended in this batch is skipped.
  if ((key & 1) == 0) {
    const auto it = clients.find(key >> 1);
    if (it == clients.end() || it->second.closed) return;
    if (it->second.state == Client::State::Writing) {
      writeClient(it->second);
    } else {
      readClient(it->second);
    }
    apply();
    return;
  }
  const auto link = linkKeys.find(key);
  if (link == linkKeys.end()) return;
  const std::string sid = link->second;
  serverEvent(sid, events);
  apply();
  watchServer(sid);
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
  // Sessions first: a dropped one may still answer its held monitor.
  sessions.expire();
  apply();
  for (const std::uint64_t id : std::exchange(closedClients, {})) dropClient(id);

  std::optional<Clock::time_point> next = sessions.nextDue();
  if (!clientTimers.empty() && (!next || clientTimers.begin()->first < *next)) {
    next = clientTimers.begin()->first;
  }
  return next;
}

void HttpGateway::Impl::shutdown() {
  for (auto& [id, client] : clients) ::close(client.fd);
  for (auto& [sid, link] : links) ::close(link.fd);
  clients.clear();
  links.clear();
  linkKeys.clear();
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
  if (d.poll.started()) {
    d.error = "the gateway has already been started";
    return 0;
  }
  if (!resolved) {
    d.error = why;
    return 0;
  }
  d.sessions.targets().merge(*resolved);
  d.poll.setDescriptorBudget(GatewayDescriptorBudget());
  const std::uint16_t port =
      d.poll.start(d.options.listenHost, d.options.listenPort, "zorvel-gateway", d.error);
  if (port == 0) return 0;
  d.port = port;
  d.sessions.setPort(port);
  return d.port;
}

void HttpGateway::stop() {
  impl_->poll.stop();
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
  impl_->sessions.targets().merge(*resolved);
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
