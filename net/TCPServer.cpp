#include "net/TCPServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace net {

namespace {

constexpr int kBacklog = 5;

// How long accepting rests when the process has run out of descriptors or
// memory: long enough not to spin on a listening socket that stays
// readable, short enough that nobody notices once the flood is over.
constexpr int kAcceptPauseMs = 100;

void SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Failures of accept() that concern one pending connection, not the
// listening socket: the next one may well succeed. Linux passes pending
// network errors of the new connection on through accept().
bool IsTransientAcceptError(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    // Firewall rules refused this one connection.
    case EPERM:
      return true;
    default:
      return false;
  }
}

// Failures of accept() for want of descriptors or kernel memory: nothing is
// wrong with the listening socket, and the next accept succeeds once the
// process or the system has some to spare again, typically when a flood of
// connections has gone.
bool IsResourceShortage(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

}  // namespace

TTCPServer::TTCPServer()
    : ListenAddress(htonl(INADDR_LOOPBACK)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      group_(std::make_shared<platform::Dispatcher::Group>()) {}

TTCPServer::~TTCPServer() {
  StopListening();
  if (thread_.joinable()) {
    // The thread holds a reference while it runs: when the last one goes on
    // the thread itself, it is about to end; otherwise it has already ended.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool TTCPServer::Listen() {
  if (started_ || terminated_) return started_ && !terminated_;
  // A failure is reported from inside this call, and its handler may let go
  // of the server.
  const auto self = shared_from_this();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ListenSock = fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ListenAddress;
  address.sin_port = htons(ListenPort);
  // A socket that could not be created shows up as a failed bind.
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    SetError(errno, icq::ERRMSG_BIND);
    DoError();
    return false;
  }
  if (::listen(fd, kBacklog) != 0) {
    SetError(errno, icq::ERRMSG_LISTEN);
    DoError();
    return false;
  }
  // A connection reset between poll() and accept() must not block the
  // thread in accept().
  SetNonBlocking(fd);
  started_ = true;
  thread_ = std::thread([self = shared_from_this(), fd] { self->Execute(fd); });
  return true;
}

void TTCPServer::StopListening() {
  terminated_ = true;
  // An accepted handle or an error waiting for the main thread is dropped
  // (the thread then closes the handle), and the thread is released.
  platform::Dispatcher::instance().cancel(*group_);
  {
    std::lock_guard lock(fdMutex_);
    const int fd = ListenSock.exchange(-1);
    if (fd >= 0) {
      if (started_) {
        // The thread closes it; shutting it down refuses new connections
        // from now on.
        ::shutdown(fd, SHUT_RDWR);
      } else {
        ::close(fd);
      }
    }
  }
  Wake();
}

void TTCPServer::DoError() {
  StopListening();
  if (OnError) OnError(this, icq::ERR_SOCKET, ErrorText);
}

void TTCPServer::Execute(int fd) {
  // Named for debuggers and process listings.
  ::pthread_setname_np(::pthread_self(), kAcceptThreadName);
  bool failed = false;
  int error = 0;
  bool paused = false;
  while (!terminated_) {
    // While paused the listening socket stays readable with the connections
    // that could not be taken: only the wake-up descriptor is watched, and
    // the wait ends after the pause to try again.
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, POLLIN, 0}};
    if (::poll(fds, paused ? 1 : 2, paused ? kAcceptPauseMs : -1) < 0) {
      if (errno == EINTR) continue;
      failed = true;
      error = errno;
      break;
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    if (terminated_) break;
    if (!paused && fds[1].revents == 0) continue;
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      const int acceptError = errno;
      if (IsResourceShortage(acceptError)) {
        // Counted once per shortage, not once per try; nobody is told: a
        // flood would otherwise turn into a flood of reports.
        if (!paused) acceptPauses_.fetch_add(1);
        paused = true;
        continue;
      }
      // Nothing is waiting after all (a pause that ended with an empty
      // backlog), or this one connection failed: back to waiting.
      paused = false;
      if (IsTransientAcceptError(acceptError)) continue;
      failed = true;
      error = acceptError;
      break;
    }
    paused = false;
    ClientSock = client;
    if (!RaiseAccept(client)) {
      ::close(client);
      // At program exit nobody will take connections any more.
      if (platform::Dispatcher::instance().isShutDown()) break;
    }
  }
  if (failed && !terminated_) {
    SetError(error, icq::ERRMSG_ACCEPT);
    platform::Dispatcher::instance().synchronize(
        [this] {
          if (!terminated_) DoError();
        },
        group_);
  }
  std::lock_guard lock(fdMutex_);
  ListenSock = -1;
  ::close(fd);
}

bool TTCPServer::RaiseAccept(int client) {
  bool taken = false;
  platform::Dispatcher::instance().synchronize(
      [this, client, &taken] {
        if (terminated_) return;
        taken = true;
        // A copy: the handler may destroy the server's owner, which may
        // replace the event.
        if (TAcceptEvent handler = OnAccept) {
          handler(this, client);
        } else {
          ::close(client);
        }
      },
      group_);
  return taken;
}

void TTCPServer::SetError(int systemError, int textId) {
  LastError = static_cast<std::uint16_t>(systemError);
  ErrorText = icq::GetErrorText(ErrLang, textId);
}

void TTCPServer::Wake() {
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

TSrvSocket::TSrvSocket() : Server(std::make_shared<TServerSocket>()) {
  // The server raises nothing once Close has run, and destruction closes,
  // so these never outlive this object.
  Server->OnAccept = [this](TTCPServer*, int handle) { HandleAccept(handle); };
  Server->OnError = [this](TTCPServer* sender, icq::TErrorType errorType,
                           const std::string& errorMsg) {
    if (OnError) OnError(sender, errorType, errorMsg);
  };
}

TSrvSocket::~TSrvSocket() {
  Close();
}

bool TSrvSocket::Listen(std::uint16_t port) {
  return Listen(port, htonl(INADDR_LOOPBACK));
}

bool TSrvSocket::Listen(std::uint16_t port, std::uint32_t address) {
  Server->ListenPort = port;
  Server->ListenAddress = address;
  Port = port;
  Address = address;
  // A failure's OnError may destroy this object before Listen returns.
  const std::weak_ptr<const bool> alive = lifetime_;
  const bool listening = Server->Listen();
  if (!alive.expired()) Listening = listening;
  return listening;
}

bool TSrvSocket::Close() {
  Server->StopListening();
  Listening = false;
  return true;
}

void TSrvSocket::HandleAccept(int handle) {
  if (!OnClientConnect) {
    // Nobody would ever close it.
    ::close(handle);
    return;
  }
  auto socket = std::make_unique<TMySocket>();
  socket->Attach(handle);
  // Nothing of this object is touched afterwards: the handler may destroy
  // it.
  TClientConnectEvent handler = OnClientConnect;
  handler(this, std::move(socket));
}

}  // namespace net
