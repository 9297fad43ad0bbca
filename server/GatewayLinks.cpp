// What the tunnel sessions ask of the gateway's shell, and the sessions'
// connections to their ICQ servers: opened, read and written here, their
// bytes and events handed to the sessions (server/GatewaySessions.h).
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <variant>

#include "server/HttpGatewayImpl.h"

namespace server {
namespace {

// Size of the stack buffer for one recv. Each read is further capped by the session's free room.
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

// Drains actions until takeActions returns none, because handling one action (a connect or a
// flush) calls back into the sessions and can queue more. Servers are re-watched only at the end,
// so each touched link gets events matching its final interest. A sid listed twice simply repeats
// the same watch.
void HttpGateway::Impl::apply() {
  // Watched once everything is done, as the sessions stand then.
  std::vector<std::string> touched;
  for (std::vector<GatewayAction> actions; !(actions = sessions.takeActions()).empty();) {
    for (const GatewayAction& action : actions) {
      std::visit(Overloaded{
                     [&](const AnswerClient& answered) {
                       const auto it = clients.find(answered.client);
                       // A client that has closed or is already gone gets no answer.
                       if (it == clients.end() || it->second.closed) return;
                       answer(it->second, StatusText(answered.status), answered.body);
                     },
                     [&](const HoldMonitor& held) {
                       const auto it = clients.find(held.client);
                       if (it == clients.end() || it->second.closed) return;
                       Client& client = it->second;
                       client.state = Client::State::Held;
                       client.reader.release();
                       setDeadline(client, std::nullopt);
                       // Still read, to see the client give up.
                       watchClient(client, EPOLLIN);
                     },
                     [&](const ConnectServer& connect) {
                       connectServer(connect.sid, connect.to);
                       touched.push_back(connect.sid);
                     },
                     [&](const FlushServer& flush) {
                       // A flush reuses the event path with a synthetic EPOLLOUT, so queued bytes
                       // are sent now instead of after the next poll.
                       serverEvent(flush.sid, EPOLLOUT);
                       touched.push_back(flush.sid);
                     },
                     [&](const CloseServer& close) { closeServer(close.sid); },
                     [&](const ReleaseSession& release) { closeServer(release.sid); },
                     [&](const WatchServer& watch) { touched.push_back(watch.sid); },
                     [&](const GatewayNote& note) { logLine(NoteText(note)); },
                 },
                 action);
    }
  }
  for (const std::string& sid : touched) watchServer(sid);
}

void HttpGateway::Impl::connectServer(const std::string& sid, const sockaddr_in& to) {
  // The descriptor budget is checked before socket(), and a refusal is reported as NoDescriptor
  // rather than as a failed socket call.
  if (!poll.hasDescriptorsFor(1)) {
    sessions.linkEnded(sid, LinkEnd::NoDescriptor);
    return;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    sessions.linkEnded(sid, LinkEnd::NoSocket, errno);
    return;
  }
  // Shifting and setting the low bit makes every link key odd. For example, lastId 6 becomes 7 and
  // gives key 15. Because lastId only grows, each link gets a fresh key.
  const std::uint64_t key = (++lastId << 1) | 1;
  // Registered before connect(), so that an immediate failure, which queues a CloseServer, still
  // finds the descriptor to close.
  links[sid] = Link{fd, key, 0};
  linkKeys.emplace(key, sid);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Immediate success marks the link connected. EINPROGRESS or EINTR leave it Connecting, and
  // because the write interest for a Connecting link makes the socket report completion,
  // serverEvent then finishes the connect.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    sessions.connected(sid);
  } else if (errno != EINPROGRESS && errno != EINTR) {
    sessions.linkEnded(sid, LinkEnd::CannotConnect, errno);
  }
}

void HttpGateway::Impl::watchServer(const std::string& sid) {
  const auto it = links.find(sid);
  if (it == links.end()) return;
  const GatewaySessions::Interest wanted = sessions.interest(sid);
  const std::uint32_t events =
      (wanted.read ? std::uint32_t{EPOLLIN} : 0U) | (wanted.write ? std::uint32_t{EPOLLOUT} : 0U);
  poll.watch(it->second.fd, it->second.key, events, it->second.watched);
}

void HttpGateway::Impl::serverEvent(const std::string& sid, std::uint32_t events) {
  using State = GatewaySessions::Link;
  const auto it = links.find(sid);
  if (it == links.end()) return;
  const int fd = it->second.fd;
  // For a connecting socket, an event means connect() has finished, and SO_ERROR tells whether it
  // worked. After success, EPOLLOUT is forced so that bytes queued during the connect go out in
  // this same call.
  if (sessions.link(sid) == State::Connecting) {
    int failure = 0;
    socklen_t length = sizeof failure;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) failure = errno;
    if (failure != 0) {
      sessions.linkEnded(sid, LinkEnd::CannotConnect, failure);
      return;
    }
    sessions.connected(sid);
    events |= EPOLLOUT;
  }
  // A link that ended or was never opened, including one ended just above, takes no I/O.
  if (sessions.link(sid) != State::Open) return;
  const std::size_t room = sessions.roomFromServer(sid);
  // One read per event, of at most room bytes, keeps the queue toward the client within
  // maxQueuedBytes. HUP and ERR also read, so that recv reports the close (0) or the error.
  if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 && room > 0) {
    char buffer[kReadChunk];
    ssize_t n;
    do {
      n = ::recv(fd, buffer, std::min(room, sizeof buffer), 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      sessions.fromServer(sid, std::string_view(buffer, static_cast<std::size_t>(n)));
    } else if (n == 0) {
      sessions.linkEnded(sid, LinkEnd::ServerClosed);
      return;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      sessions.linkEnded(sid, LinkEnd::Failed, errno);
      return;
    }
  }
  // Sends until the queue empties or the socket would block. A partial send removes only the bytes
  // sent, and MSG_NOSIGNAL keeps a peer that has gone from raising SIGPIPE.
  for (std::string_view pending;
       (events & EPOLLOUT) != 0 && !(pending = sessions.toServer(sid)).empty();) {
    const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
    if (n > 0) {
      sessions.sentToServer(sid, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      sessions.linkEnded(sid, LinkEnd::Failed, errno);
      return;
    }
  }
}

void HttpGateway::Impl::closeServer(const std::string& sid) {
  const auto it = links.find(sid);
  if (it == links.end()) return;
  // Closing takes the descriptor out of epoll.
  ::close(it->second.fd);
  // Dropping the key means a late event carrying it can no longer be routed to this sid.
  linkKeys.erase(it->second.key);
  links.erase(it);
}

}  // namespace server
