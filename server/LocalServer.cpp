/*
 * Runs the local ICQ server on a PollServer thread that accepts TCP connections and gives each a
 * ServerSession registered in a SessionRegistry. It feeds received bytes to the session and writes
 * out what the session queues. service() is the one place where connections end: it releases due
 * output, flushes, and destroys sessions closed Now, or for AfterFlush after shutting the write
 * side and lingering. Every public operation takes the same mutex to change policy or accounts,
 * read recorded packets, or run an action on a UIN's current session and wake the thread. The
 * waiting calls sleep on `changed` until their predicate holds.
 */
#include "server/LocalServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <utility>

#include "server/PollServer.h"
#include "server/PosixNet.h"
#include "server/ServerSession.h"
#include "server/SessionRegistry.h"

namespace server {
namespace {

using CloseMode = ServerSession::CloseMode;
using CloseReason = ServerSession::CloseReason;

// How long a connection that the server ends may take to send its last
// bytes and see the client close: closing while the client still sends
// would reset the connection and could destroy bytes it has not read yet.
constexpr std::chrono::seconds kLinger{2};

// Connections have the keys from the loop's first on, in the order of
// their ids (from 1).
std::uint64_t KeyOf(std::uint64_t id) {
  // Ids start at 1, so id 1 gets kFirstKey and id 5 gets kFirstKey + 4; ready() reverses this with
  // key + 1 - kFirstKey.
  return id - 1 + PollServer::kFirstKey;
}

}  // namespace

PacketMatch AnyPacket() {
  return [](const Packet&) { return true; };
}

PacketMatch OnChannel(std::uint8_t channel) {
  return [channel](const Packet& packet) { return packet.channel() == channel; };
}

PacketMatch IsSnac(std::uint16_t family, std::uint16_t subtype) {
  return [family, subtype](const Packet& packet) {
    const SnacHeader snac = packet.snac();
    // A packet too short for a SNAC header never matches, whatever family and subtype snac()
    // yields for it.
    return packet.channel() == kChannelSnac && packet.data().size() >= kSnacHeaderSize &&
           snac.family == family && snac.subtype == subtype;
  };
}

struct LocalServer::Impl final : PollServer::Owner {
  // One accepted client: its socket, its session, and the state of an ending connection.
  // readClosed stops reading and lets a lingering connection go at once; writeShut makes SHUT_WR
  // happen once.
  struct Connection {
    int fd = -1;
    std::uint32_t watched = 0;  // the events epoll watches on fd
    std::unique_ptr<ServerSession> session;
    bool readClosed = false;                       // the client closed its side, or reading failed
    bool writeShut = false;                        // the server's last bytes are out
    std::optional<Clock::time_point> lingerUntil;  // set when the server ends it
  };

  // The registry is seeded from std::random_device. The loop shares this object's mutex and
  // condition variable, so its calls run under the same lock as the public operations.
  explicit Impl(ServerOptions opts)
      : options(std::move(opts)),
        registry(std::random_device{}(), options.clock, options.offlineLimits),
        poll(*this, mutex, changed, options.log) {
    registry.setRecordPackets(options.recordPackets);
    registry.setRateClasses(options.rateLimits);
    registry.policy().mainAddress = options.mainServerAddress;
  }

  // The loop's calls.
  void accepted(int fd, const sockaddr_in& peer) override;
  void ready(std::uint64_t key, std::uint32_t events) override;
  // Sends what is due, ends connections whose time has come; returns the
  // earliest moment that needs attention.
  std::optional<Clock::time_point> service(Clock::time_point now) override;
  void log(std::string line) override { registry.log(std::move(line)); }
  std::vector<std::string> takeLogLines() override { return registry.takeLogLines(); }
  std::size_t descriptorsHeld() const override { return connections.size(); }
  void shutdown() override;

  void readFrom(Connection& connection);
  void writeTo(Connection& connection);
  void destroy(std::map<std::uint64_t, Connection>::iterator it);
  // Called under the lock: stop() closes the eventfd under it.
  void wake();
  // The current main session of the UIN, for the test operations.
  ServerSession* sessionOf(std::uint32_t uin) const { return registry.current(uin); }
  // Runs `action` on the UIN's session under the lock and wakes the thread
  // to send what it queued.
  bool withSession(std::uint32_t uin, const std::function<void(ServerSession&)>& action);
  std::size_t countMatches(std::uint32_t uin, const PacketMatch& match, const Packet** indexed,
                           std::size_t index) const;

  const ServerOptions options;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Everything below is guarded by `mutex`, except the descriptors, which
  // only start() and the thread touch.
  SessionRegistry registry;
  std::map<std::uint64_t, Connection> connections;
  std::uint64_t lastId = 0;
  std::uint16_t port = 0;
  std::string error;

  PollServer poll;
};

void LocalServer::Impl::wake() {
  poll.wake();
}

void LocalServer::Impl::accepted(int fd, const sockaddr_in& peer) {
  // Small FLAPs go out at once rather than being held back by Nagle's algorithm; a failure here is
  // ignored.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  // The address bytes keep network order, so peerIp[0] is the first octet: 127 for 127.0.0.1.
  std::array<std::uint8_t, 4> peerIp{};
  std::memcpy(peerIp.data(), &peer.sin_addr.s_addr, peerIp.size());
  sockaddr_in local{};
  socklen_t localLength = sizeof local;
  // The session gets as text the local address the client reached; when getsockname fails it gets
  // 127.0.0.1.
  char localText[INET_ADDRSTRLEN] = "127.0.0.1";
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0) {
    ::inet_ntop(AF_INET, &local.sin_addr, localText, sizeof localText);
  }

  // Ids only grow, so the map iterates in accept order and KeyOf gives each connection its own
  // epoll key. The socket is watched by service(), not here.
  const std::uint64_t id = ++lastId;
  Connection& connection = connections[id];
  connection.fd = fd;
  connection.session =
      std::make_unique<ServerSession>(registry, id, peerIp, localText, registry.randomSeq());
  registry.add(*connection.session);
  connection.session->start();
}

void LocalServer::Impl::readFrom(Connection& connection) {
  // One 64 KiB recv per call; what it read goes straight into the session.
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      connection.session->receive(std::string_view(buffer, static_cast<std::size_t>(n)));
      // One buffer per round keeps a flooding client from starving others.
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // A zero return is the client's orderly close, anything else a read error. Both close the
    // session Now, and service() destroys it.
    connection.readClosed = true;
    connection.session->close(CloseMode::Now,
                              n == 0 ? CloseReason::ClientClosed : CloseReason::ReadError);
    return;
  }
}

// Sends until the output is empty or the socket is full. Sent bytes are erased from the session's
// own buffer, so a partial send resumes where it stopped.
void LocalServer::Impl::writeTo(Connection& connection) {
  std::string& output = connection.session->output();
  while (!output.empty()) {
    const ssize_t n = ::send(connection.fd, output.data(), output.size(), MSG_NOSIGNAL);
    if (n > 0) {
      output.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // A failed send ends the connection at once under the ReadError reason; readClosed keeps it
    // from being read again.
    connection.readClosed = true;
    connection.session->close(CloseMode::Now, CloseReason::ReadError);
    return;
  }
}

// The session leaves the registry before its descriptor is closed. Erasing the entry invalidates
// `it`, so callers pass it++.
void LocalServer::Impl::destroy(std::map<std::uint64_t, Connection>::iterator it) {
  registry.remove(*it->second.session);
  ::close(it->second.fd);
  connections.erase(it);
}

std::optional<Clock::time_point> LocalServer::Impl::service(Clock::time_point now) {
  std::optional<Clock::time_point> next;
  const auto earliest = [&next](Clock::time_point when) {
    if (!next || when < *next) next = when;
  };
  for (auto it = connections.begin(); it != connections.end();) {
    Connection& connection = it->second;
    ServerSession& session = *connection.session;
    // Due output is released and written before the close checks, so the last bytes of an
    // AfterFlush session get their chance to go out.
    session.releaseDue(now);
    if (!session.output().empty()) writeTo(connection);

    // Closed Now: destroyed on this pass even with output still unsent.
    if (session.closeMode() == CloseMode::Now) {
      destroy(it++);
      continue;
    }
    if (session.closeMode() == CloseMode::AfterFlush) {
      // The linger clock starts on the first pass that sees AfterFlush. Seen at time t, the
      // connection is destroyed at t + 2 s at the latest, or sooner once the client has closed.
      if (!connection.lingerUntil) connection.lingerUntil = now + kLinger;
      // SHUT_WR is done only once the output is empty, so the client reads every byte and then the
      // end of the stream.
      if (!connection.writeShut && session.output().empty()) {
        ::shutdown(connection.fd, SHUT_WR);
        connection.writeShut = true;
      }
      if (connection.readClosed || now >= *connection.lingerUntil) {
        destroy(it++);
        continue;
      }
      earliest(*connection.lingerUntil);
    }
    // The earliest linger end or due send of any connection becomes the time the loop wakes next.
    if (const auto due = session.nextDue()) earliest(*due);
    // Reading stops once the client's side has closed, since a closed socket would report readable
    // on every wait. EPOLLOUT is asked for only while output waits.
    std::uint32_t events = connection.readClosed ? 0U : std::uint32_t{EPOLLIN};
    if (!session.output().empty()) events |= EPOLLOUT;
    poll.watch(connection.fd, KeyOf(it->first), events, connection.watched);
    ++it;
  }
  return next;
}

void LocalServer::Impl::ready(std::uint64_t key, std::uint32_t events) {
  // Only service() removes connections, so every key reported is still
  // there.
  const auto it = connections.find(key + 1 - PollServer::kFirstKey);
  if (it == connections.end()) return;
  Connection& connection = it->second;
  // EPOLLHUP and EPOLLERR go through recv too, so a close or error shows up as a 0 or -1 return
  // and is handled in readFrom.
  if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 && !connection.readClosed) {
    readFrom(connection);
  }
  if ((events & EPOLLOUT) != 0) writeTo(connection);
}

// Every connection is removed and closed without flushing; clearing the map destroys the sessions.
void LocalServer::Impl::shutdown() {
  for (auto& [id, connection] : connections) {
    registry.remove(*connection.session);
    ::close(connection.fd);
  }
  connections.clear();
}

// False when the UIN has no current session or the loop is stopping. The notify comes after the
// unlock, so waiters wake to a free mutex.
bool LocalServer::Impl::withSession(std::uint32_t uin,
                                    const std::function<void(ServerSession&)>& action) {
  {
    std::lock_guard lock(mutex);
    // Before start() and after stop() there are no sessions.
    ServerSession* session = sessionOf(uin);
    if (session == nullptr || poll.stopping()) return false;
    action(*session);
    wake();
  }
  changed.notify_all();
  return true;
}

// Counts this UIN's recorded packets that match, in recorded order. With `indexed`, the match
// numbered `index` from 0 is stored there: index 1 picks the second match.
std::size_t LocalServer::Impl::countMatches(std::uint32_t uin, const PacketMatch& match,
                                            const Packet** indexed, std::size_t index) const {
  std::size_t count = 0;
  for (const Packet& packet : registry.packets()) {
    if (packet.uin != uin || !match(packet)) continue;
    if (indexed != nullptr && count == index) *indexed = &packet;
    ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------

LocalServer::LocalServer(ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

LocalServer::~LocalServer() {
  stop();
}

std::uint16_t LocalServer::start() {
  Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  // Refuses a second start and leaves the running server as it was.
  if (d.poll.started()) {
    d.error = "the server has already been started";
    return 0;
  }
  // The store is opened before listening and closed again if listening fails, so a failed start
  // leaves no data file held. An empty dataPath opens none.
  if (!d.options.dataPath.empty() && !d.registry.openStore(d.options.dataPath, d.error)) return 0;
  const std::uint16_t port =
      d.poll.start(d.options.listenHost, d.options.listenPort, "zorvel-server", d.error);
  if (port == 0) {
    d.registry.closeStore();
    return 0;
  }
  d.port = port;
  // The policy learns the bound port only now, which matters when listenPort is 0 and the system
  // picks one.
  d.registry.policy().listenPort = d.port;
  return d.port;
}

void LocalServer::stop() {
  // poll.stop() is called without holding the mutex; the store is closed after it, under the lock.
  impl_->poll.stop();
  // The data file is let go, so that another server may open it; nothing
  // is kept after the stop.
  std::lock_guard lock(impl_->mutex);
  impl_->registry.closeStore();
}

std::uint16_t LocalServer::port() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->port;
}

std::string LocalServer::error() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->error;
}

void LocalServer::addAccount(std::uint32_t uin, std::string password) {
  std::lock_guard lock(impl_->mutex);
  impl_->registry.accounts().add(uin, std::move(password));
}

void LocalServer::setProfile(std::uint32_t uin, Profile profile) {
  std::lock_guard lock(impl_->mutex);
  impl_->registry.accounts().setProfile(uin, std::move(profile));
}

void LocalServer::setStoredList(std::uint32_t uin, StoredList list) {
  std::lock_guard lock(impl_->mutex);
  impl_->registry.accounts().setStoredList(uin, std::move(list));
}

void LocalServer::setSilent(bool silent) {
  std::lock_guard lock(impl_->mutex);
  impl_->registry.policy().silent = silent;
}

void LocalServer::setLoginDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->registry.policy().delay = delay;
}

void LocalServer::setTooOften(bool tooOften) {
  std::lock_guard lock(impl_->mutex);
  impl_->registry.policy().tooOften = tooOften;
}

void LocalServer::setLeading8E(bool leading) {
  std::lock_guard lock(impl_->mutex);
  impl_->registry.policy().leading8E = leading;
}

void LocalServer::scriptLoginReply(std::optional<std::string> data) {
  std::lock_guard lock(impl_->mutex);
  impl_->registry.policy().scriptedReply = std::move(data);
}

// A current session is not enough: it must also report online.
bool LocalServer::isOnline(std::uint32_t uin) const {
  std::lock_guard lock(impl_->mutex);
  const ServerSession* session = impl_->sessionOf(uin);
  return session != nullptr && session->online();
}

bool LocalServer::waitOnline(std::uint32_t uin, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // The predicate is checked again on each notify of `changed`; false means the timeout passed
  // first.
  return impl_->changed.wait_for(lock, timeout, [&] {
    const ServerSession* session = impl_->sessionOf(uin);
    return session != nullptr && session->online();
  });
}

bool LocalServer::waitOffline(std::uint32_t uin, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Done once the UIN has no current session, whether it signed off, was kicked or was dropped.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->sessionOf(uin) == nullptr; });
}

std::optional<UserState> LocalServer::user(std::uint32_t uin) const {
  std::lock_guard lock(impl_->mutex);
  const ServerSession* session = impl_->sessionOf(uin);
  // A connected session that is not online still yields a state, with online false.
  if (session == nullptr) return std::nullopt;
  const UserInfo info = session->userInfo();
  return UserState{session->online(), info.status, info.dcInfo, session->contacts()};
}

std::vector<OfflineMessage> LocalServer::offlineMessages(std::uint32_t uin) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->registry.offlineMessages(uin);
}

RateCounters LocalServer::rateCounters(std::uint32_t uin) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->registry.rateCountersOf(uin);
}

std::vector<Packet> LocalServer::received(std::uint32_t uin) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Packet> packets;
  for (const Packet& packet : impl_->registry.packets()) {
    if (packet.uin == uin) packets.push_back(packet);
  }
  return packets;
}

std::vector<Packet> LocalServer::receivedAll() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->registry.packets();
}

std::optional<Packet> LocalServer::waitForPacket(std::uint32_t uin, const PacketMatch& match,
                                                 std::chrono::milliseconds timeout,
                                                 std::size_t index) const {
  std::unique_lock lock(impl_->mutex);
  const Packet* found = nullptr;
  // `found` is set only when the index-th match exists, so a null after the wait means it timed
  // out. The packet is copied out while the lock is still held.
  impl_->changed.wait_for(lock, timeout,
                          [&] { return impl_->countMatches(uin, match, &found, index) > index; });
  if (found == nullptr) return std::nullopt;
  return *found;
}

bool LocalServer::expectNoPacket(std::uint32_t uin, const PacketMatch& match,
                                 std::chrono::milliseconds window) const {
  std::unique_lock lock(impl_->mutex);
  // Only matches that arrive after this call count: true when none does within the window.
  const std::size_t before = impl_->countMatches(uin, match, nullptr, 0);
  return !impl_->changed.wait_for(
      lock, window, [&] { return impl_->countMatches(uin, match, nullptr, 0) > before; });
}

bool LocalServer::inject(std::uint32_t uin, std::uint8_t channel, std::string_view data) {
  // Like the other injections: false without a current session. Otherwise the session queues the
  // bytes and the woken thread sends them.
  return impl_->withSession(uin, [&](ServerSession& session) { session.send(channel, data); });
}

bool LocalServer::injectSnac(std::uint32_t uin, std::uint16_t family, std::uint16_t subtype,
                             std::uint16_t flags, std::uint32_t reqId, std::string_view body) {
  return impl_->withSession(
      uin, [&](ServerSession& session) { session.sendSnac(family, subtype, flags, reqId, body); });
}

bool LocalServer::injectRaw(std::uint32_t uin, std::string_view bytes) {
  return impl_->withSession(uin, [&](ServerSession& session) { session.sendRaw(bytes); });
}

bool LocalServer::kick(std::uint32_t uin) {
  return impl_->withSession(
      uin, [](ServerSession& session) { session.signOff(std::nullopt, CloseReason::Kicked); });
}

bool LocalServer::dropConnection(std::uint32_t uin) {
  // Closed Now: the next service() destroys the connection without flushing its output.
  return impl_->withSession(
      uin, [](ServerSession& session) { session.close(CloseMode::Now, CloseReason::Dropped); });
}

}  // namespace server
