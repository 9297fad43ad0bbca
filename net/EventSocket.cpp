#include "net/EventSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "net/SendBatch.h"

namespace net {

namespace {

constexpr std::size_t kReceiveBlock = 65535;
constexpr std::uint32_t kNoAddress = 0xFFFFFFFF;

std::atomic<std::uint64_t> sendCalls{0};

void SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

std::uint64_t SocketSendCalls() {
  return sendCalls.load(std::memory_order_relaxed);
}

std::uint32_t ResolveHost(const std::string& host) {
  const in_addr_t dotted = ::inet_addr(host.c_str());
  if (dotted != INADDR_NONE) return dotted;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) {
    return kNoAddress;
  }
  std::uint32_t address = kNoAddress;
  for (const addrinfo* ai = result; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addr) {
      sockaddr_in sin{};
      std::memcpy(&sin, ai->ai_addr, sizeof sin);
      address = sin.sin_addr.s_addr;
      break;
    }
  }
  ::freeaddrinfo(result);
  return address;
}

namespace detail {

// What the worker thread works with. It belongs to the socket object and to
// the worker together, so the object can go while the worker still runs;
// the worker reaches the object only inside an event, on the main thread,
// and only if it is still there.
struct SocketCore {
  enum class Event { Error, Connect, ConnectError, Disconnect, DataAvailable, DataSent };

  SocketCore()
      : wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), wakeFdError(wakeFd < 0 ? errno : 0) {}
  ~SocketCore() {
    if (fd >= 0 && !fdClosed) ::close(fd);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void Shutdown();
  void Wake();
  void Run();
  // After a disconnect: what is still queued goes out as far as the socket
  // takes it without waiting (a sign-off packet queued just before the
  // disconnect, for example); the rest is dropped.
  void SendRemainder();

  // Runs `event` on the main thread, with the object if it still exists,
  // and waits for it. False when the worker must end instead.
  bool Raise(Event event, const std::uint8_t* data = nullptr, std::uint32_t length = 0);
  bool ConnectSocket(int& error);
  short WaitForEvents(bool wantWrite);
  // Takes what is waiting in the queue when the batch is empty; false when
  // there is nothing to send.
  bool FillBatch();
  ssize_t SendBatch(int flags) {
    sendCalls.fetch_add(1, std::memory_order_relaxed);
    return batch.SendOnce(fd, flags);
  }
  bool FlushSendQueue(bool& blocked);
  void ReceiveLoop();
  void Fail(Event event, int systemError, int textId) {
    lastError = systemError;
    errorTextId = textId;
    Raise(event);
  }

  std::weak_ptr<TCustomSocket> owner;
  platform::Dispatcher::GroupPtr group = std::make_shared<platform::Dispatcher::Group>();
  std::atomic<bool> terminated{false};
  // -1 when the process had no descriptor to spare; wakeFdError says why.
  const int wakeFd;
  const int wakeFdError;

  // The handle is shut down, never closed, by others while the worker runs:
  // its number must not be reused under the worker.
  std::mutex fdMutex;
  int fd = -1;
  bool started = false;
  bool fdClosed = false;
  bool connected = false;  // worker only

  TNetBuffer queue;
  bool sentNotified = false;  // guarded by the queue's lock
  // SendData has signalled the wake-up descriptor, and the worker has not
  // found the queue empty since: packets queued meanwhile need no signal of
  // their own, the worker looks at the queue again before it waits.
  std::atomic<bool> wakePending{false};
  TSendBatch batch;  // worker only

  // Set on the main thread before the worker starts.
  bool outgoing = false;
  std::string host;
  std::uint16_t port = 0;
  std::string resolveFirst;

  // The worker's findings, handed to the object with the next event.
  std::uint32_t remoteIP = kNoAddress;
  std::uint32_t firstAddress = kNoAddress;
  bool resolvedFirst = false;
  int lastError = 0;
  int errorTextId = 0;
};

void SocketCore::Shutdown() {
  terminated = true;
  // Events still queued for the main thread are dropped, and a worker
  // waiting for one is released.
  platform::Dispatcher::instance().cancel(*group);
  {
    std::lock_guard lock(fdMutex);
    // A running worker is only woken: it sends what is still queued, as far
    // as the socket takes it at once, and closes the handle itself.
    if (fd >= 0 && !fdClosed && !started) {
      ::close(fd);
      fdClosed = true;
    }
  }
  Wake();
}

void SocketCore::Wake() {
  if (wakeFd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

bool SocketCore::Raise(Event event, const std::uint8_t* data, std::uint32_t length) {
  if (terminated) return false;
  const bool ran = platform::Dispatcher::instance().synchronize(
      [&] {
        if (terminated) return;
        // Held for the event's length: an owner that lets go of the socket
        // inside its event frees it once the event has returned.
        const std::shared_ptr<TCustomSocket> self = owner.lock();
        if (!self) return;
        self->RemoteIP = remoteIP;
        if (resolvedFirst) self->HostResolvedFirst(firstAddress);
        switch (event) {
          case Event::Error:
          case Event::ConnectError:
            self->SetError(lastError, errorTextId);
            break;
          case Event::Connect:
            self->Connected = true;
            break;
          case Event::DataAvailable:
            self->RecvBuf = data;
            self->RecvLen = length;
            break;
          default:
            break;
        }
        switch (event) {
          case Event::Error:
            self->DoError();
            break;
          case Event::Connect:
            self->DoConnect();
            break;
          case Event::ConnectError:
            self->DoConnectError();
            break;
          case Event::Disconnect:
            self->DoDisconnect();
            break;
          case Event::DataAvailable:
            self->DoDataAvailable();
            break;
          case Event::DataSent:
            self->DoDataSent();
            break;
        }
      },
      group);
  return ran && !terminated;
}

void SocketCore::Run() {
  if (terminated) return;
  // Without its wake-up descriptor the worker could neither be told to end
  // nor to send: it would wait on the socket for as long as the peer likes.
  // Such a socket fails at once, as one that cannot be created does, and
  // frees its handle.
  if (wakeFd < 0) {
    Fail(Event::Error, wakeFdError, icq::ERRMSG_CREATE_SOCKET);
    return;
  }
  SetNonBlocking(fd);
  if (outgoing) {
    if (!resolveFirst.empty()) {
      firstAddress = ResolveHost(resolveFirst);
      resolvedFirst = true;
    }
    remoteIP = ResolveHost(host);
    if (terminated) return;
    if (remoteIP == kNoAddress) {
      Fail(Event::Error, 0, icq::ERRMSG_RESOLVE);
      return;
    }
    int error = 0;
    if (!ConnectSocket(error)) {
      if (!terminated) Fail(Event::ConnectError, error, icq::ERRMSG_CONNECT);
      return;
    }
  }
  connected = true;
  if (!Raise(Event::Connect)) return;
  ReceiveLoop();
}

void SocketCore::SendRemainder() {
  if (!connected) return;
  while (FillBatch()) {
    if (SendBatch(MSG_DONTWAIT) <= 0) return;
  }
}

bool SocketCore::FillBatch() {
  if (batch.Empty()) {
    NetBufferLock lock(queue);
    batch.TakeFrom(queue);
  }
  return !batch.Empty();
}

bool SocketCore::ConnectSocket(int& error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = remoteIP;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) {
    error = errno;
    return false;
  }
  // Waits for the outcome, or for Disconnect.
  for (;;) {
    const short revents = WaitForEvents(true);
    if (terminated) return false;
    if (revents & (POLLOUT | POLLERR | POLLHUP)) break;
  }
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  // A peer that accepts and resets at once may do so before we look: the
  // connection stood, and its end is a disconnect, as it is a moment later.
  // A connect that never stood reports ECONNREFUSED, a timeout or the like.
  return error == 0 || error == ECONNRESET || error == EPIPE;
}

short SocketCore::WaitForEvents(bool wantWrite) {
  pollfd fds[2] = {
      {fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
      {wakeFd, POLLIN, 0},
  };
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return POLLERR;
  }
  if (fds[1].revents & POLLIN) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
  }
  return fds[0].revents;
}

bool SocketCore::FlushSendQueue(bool& blocked) {
  blocked = false;
  for (;;) {
    if (terminated) return false;
    if (batch.Empty()) {
      bool drained = false;
      bool notify = false;
      {
        NetBufferLock lock(queue);
        // Taken under the lock and sent without it, so that SendData never
        // waits for the network.
        batch.TakeFrom(queue);
        // While the worker keeps finding packets, SendData need not signal
        // it. When it finds none, it clears the flag and looks once more: a
        // packet queued before the flag was cleared is found then, one
        // queued after signals the worker again.
        if (batch.Empty() && !wakePending.exchange(false)) {
          drained = true;
          notify = !sentNotified;
          sentNotified = true;
        }
      }
      if (drained) return notify ? Raise(Event::DataSent) : true;
      if (batch.Empty()) continue;
    }
    if (SendBatch(0) < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // What the socket did not take stays in the batch, ahead of
        // anything queued meanwhile, until the socket has room again.
        blocked = true;
        return true;
      }
      Fail(Event::Error, errno, icq::ERRMSG_SEND);
      return false;
    }
  }
}

void SocketCore::ReceiveLoop() {
  // Allocated once per connection: nothing is allocated per block.
  std::vector<std::uint8_t> buffer(kReceiveBlock);
  bool blocked = false;
  if (!FlushSendQueue(blocked)) return;
  for (;;) {
    const short revents = WaitForEvents(blocked);
    if (terminated) return;
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n == 0) {
        Raise(Event::Disconnect);
        return;
      }
      if (n < 0) {
        const int error = errno;
        if (error == ECONNRESET || error == ECONNABORTED) {
          Raise(Event::Disconnect);
          return;
        }
        if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
          Fail(Event::Error, error, icq::ERRMSG_RECEIVE);
          return;
        }
      } else if (!Raise(Event::DataAvailable, buffer.data(), static_cast<std::uint32_t>(n))) {
        return;
      }
    }
    if (!FlushSendQueue(blocked)) return;
  }
}

}  // namespace detail

TCustomSocket::TCustomSocket()
    : core_(std::make_shared<detail::SocketCore>()), SendQueue(core_->queue) {}

TCustomSocket::~TCustomSocket() {
  core_->Shutdown();
  // The worker holds the core, not this object: it ends by itself.
  if (thread_.joinable()) thread_.detach();
}

bool TCustomSocket::Terminated() const {
  return core_->terminated;
}

void TCustomSocket::Connect() {
  if (Active || core_->started) return;
  Active = true;
  Outgoing = true;
  Connected = false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetError(errno, icq::ERRMSG_CREATE_SOCKET);
    DoError();
    return;
  }
  Sock = fd;
  StartWorker(true);
}

void TCustomSocket::Attach(int handle) {
  if (Active || core_->started) return;
  Active = true;
  Outgoing = false;
  Connected = false;
  Sock = handle;
  StartWorker(false);
}

void TCustomSocket::StartWorker(bool outgoing) {
  detail::SocketCore& core = *core_;
  core.owner = weak_from_this();
  core.outgoing = outgoing;
  core.host = Host;
  core.port = Port;
  core.resolveFirst = outgoing ? HostToResolveFirst() : std::string();
  // Every send is a whole packet that the peer is waiting for. With Nagle's
  // algorithm the second of two packets in a row would wait for the
  // acknowledgement of the first, which the peer delays by 40 ms when it
  // has nothing to answer: a robot relaying one line to a room would send
  // the first copy at once and the rest 40 ms later.
  const int noDelay = 1;
  ::setsockopt(Sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  {
    std::lock_guard lock(core.fdMutex);
    core.fd = Sock;
    core.started = true;
  }
  thread_ = std::thread([core = core_] {
    ::pthread_setname_np(::pthread_self(), kSocketThreadName);
    core->Run();
    core->SendRemainder();
    std::lock_guard lock(core->fdMutex);
    if (!core->fdClosed) ::close(core->fd);
    core->fdClosed = true;
  });
}

void TCustomSocket::Disconnect() {
  core_->Shutdown();
  Sock = -1;
  Active = false;
}

void TCustomSocket::SendData(const void* data, std::size_t count) {
  if (count == 0) return;
  {
    NetBufferLock lock(core_->queue);
    core_->sentNotified = false;
    core_->queue.AddData(data, count);
  }
  // One signal until the worker has found the queue empty. Inside a task
  // of the main thread the signal waits until the task has returned, which
  // is at once for the program: whatever the task queues (a chat tick, a
  // packet for every participant) then leaves in one send call instead of
  // the worker chasing the queue while it fills.
  if (core_->wakePending.exchange(true)) return;
  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  if (dispatcher.isMainThread() && dispatcher.insideTask()) {
    dispatcher.post([core = core_] { core->Wake(); }, core_->group);
  } else {
    core_->Wake();
  }
}

void TCustomSocket::SetError(int systemError, int textId) {
  LastError = static_cast<std::uint16_t>(systemError);
  ErrorText = icq::GetErrorText(ErrLang, textId);
  ErrorTextId = textId;
  ErrorDetail.clear();
}

void TCustomSocket::DoError() {
  Disconnect();
}
void TCustomSocket::DoConnect() {}
void TCustomSocket::DoConnectError() {
  Disconnect();
}
void TCustomSocket::DoDisconnect() {
  Disconnect();
}
void TCustomSocket::DoDataAvailable() {}
void TCustomSocket::DoDataSent() {}

std::string TProxySocket::HostToResolveFirst() const {
  return Proxy.Resolve ? std::string() : DestHost;
}

void TEventSocket::DoError() {
  TProxySocket::DoError();
  if (OnError) OnError(this, icq::ERR_SOCKET, ErrorText);
}

void TEventSocket::DoConnect() {
  if ((ConnectsBeforeReady() || ProxyReady) && OnConnect) OnConnect(this);
  TProxySocket::DoConnect();
}

void TEventSocket::DoConnectError() {
  TProxySocket::DoConnectError();
  if (OnConnectError) OnConnectError(this);
}

void TEventSocket::DoDisconnect() {
  TProxySocket::DoDisconnect();
  if (OnDisconnect) OnDisconnect(this);
}

void TEventSocket::DoDataAvailable() {
  if (ProxyReady) {
    if (OnDataAvailable) OnDataAvailable(this, RecvBuf, RecvLen);
    return;
  }
  // Before the path stands, what arrives is the proxy's reply; bytes after
  // its end are the destination's and pass through.
  const std::uint8_t* block = RecvBuf;
  const std::uint32_t length = RecvLen;
  for (std::uint32_t i = 0; i < length; ++i) {
    switch (ReplyByte(block[i])) {
      case TReplyStep::More:
        break;
      case TReplyStep::Succeeded:
        NegotiationSucceeded(block, length, i + 1);
        return;
      case TReplyStep::Ended:
        return;
    }
  }
}

void TEventSocket::NegotiationSucceeded(const std::uint8_t* block, std::uint32_t length,
                                        std::uint32_t used) {
  ProxyReady = true;
  DoConnect();
  if (used >= length || Terminated()) return;
  RecvBuf = block + used;
  RecvLen = length - used;
  DoDataAvailable();
}

void TEventSocket::HttpNegotiationFailed(int textId, const std::string& status) {
  SetError(0, textId);
  ErrorText += status;
  ErrorDetail = status;
  DoError();
}

void TEventSocket::DoDataSent() {
  if (OnDataSent) OnDataSent(this);
}

}  // namespace net
