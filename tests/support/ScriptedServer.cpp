#include "support/ScriptedServer.h"

#include "support/SocketRead.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes for a failure message: printable ASCII as is, the rest as \xHH.
std::string Printable(std::string_view bytes) {
  std::string text = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"') {
      text += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      text += hex;
    }
  }
  return text + "\" (" + std::to_string(bytes.size()) + " bytes)";
}

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// A non-blocking listening socket on 127.0.0.1 and an ephemeral port; -1 on
// failure, which is reported.
int Listen(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t length = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1: " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// ---------------------------------------------------------------------------

ScriptedPeer::ScriptedPeer(int fd) : fd_(fd) {}

ScriptedPeer::~ScriptedPeer() {
  close();
}

ScriptedPeer::Fill ScriptedPeer::fill(Clock::time_point until) {
  if (fd_ < 0) return Fill::Error;
  if (eof_) return Fill::Closed;
  std::uint8_t buffer[65536];
  std::size_t got = 0;
  const Fill result = ReadSome(fd_, until, buffer, sizeof buffer, got);
  if (result == Fill::Data) pending_.append(reinterpret_cast<const char*>(buffer), got);
  // EOF and reset both mean the client is gone.
  if (result == Fill::Closed) eof_ = true;
  return result;
}

std::string ScriptedPeer::take(std::size_t n) {
  std::string head = pending_.substr(0, n);
  pending_.erase(0, n);
  return head;
}

namespace {

const char* Why(bool closedByTest, bool eof) {
  if (closedByTest) return "the test has already closed this connection";
  return eof ? "the client closed the connection" : "deadline passed";
}

}  // namespace

std::string ScriptedPeer::readExactly(std::size_t n, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  while (pending_.size() < n) {
    if (fill(until) != Fill::Data) {
      ADD_FAILURE() << "readExactly(" << n << "): " << Why(fd_ < 0, eof_) << "; received "
                    << Printable(pending_);
      return {};
    }
  }
  return take(n);
}

std::string ScriptedPeer::readUntil(std::string_view terminator,
                                    std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  std::size_t searchFrom = 0;
  for (;;) {
    const std::size_t at = pending_.find(terminator, searchFrom);
    if (at != std::string::npos) return take(at + terminator.size());
    // The terminator may straddle the old end and the next bytes.
    searchFrom = pending_.size() >= terminator.size() ? pending_.size() - terminator.size() + 1 : 0;
    if (fill(until) != Fill::Data) {
      ADD_FAILURE() << "readUntil(" << Printable(terminator) << "): " << Why(fd_ < 0, eof_)
                    << "; received " << Printable(pending_);
      return {};
    }
  }
}

std::string ScriptedPeer::readAvailable(std::chrono::milliseconds deadline) {
  if (pending_.empty() && fill(Clock::now() + deadline) != Fill::Data) {
    ADD_FAILURE() << "readAvailable: " << Why(fd_ < 0, eof_) << " before any byte arrived";
    return {};
  }
  // Take along whatever else is already here.
  while (fill(Clock::now()) == Fill::Data) {
  }
  return take(pending_.size());
}

bool ScriptedPeer::write(std::string_view bytes) {
  if (fd_ < 0) {
    ADD_FAILURE() << "write: the test has already closed this connection";
    return false;
  }
  const auto until = Clock::now() + kScriptDeadline;
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The client does not read: wait for room, but not forever.
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, MillisecondsLeft(until)) == 0) {
        ADD_FAILURE()
            << "write: the client has not read for "
            << std::chrono::duration_cast<std::chrono::milliseconds>(kScriptDeadline).count()
            << " ms; " << bytes.size() << " bytes unsent";
        return false;
      }
      continue;
    }
    ADD_FAILURE() << "write: " << std::strerror(errno) << "; " << bytes.size() << " bytes unsent";
    return false;
  }
  return true;
}

bool ScriptedPeer::writeBytewise(std::string_view bytes) {
  if (fd_ >= 0) {
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!write(bytes.substr(i, 1))) return false;
  }
  return true;
}

void ScriptedPeer::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ScriptedPeer::reset() {
  if (fd_ < 0) return;
  // A zero linger time turns close() into an RST.
  const linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close();
}

bool ScriptedPeer::waitForClose(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    switch (fill(until)) {
      case Fill::Data:
        continue;
      case Fill::Closed:
        return true;
      case Fill::Timeout:
      case Fill::Error:
        return false;
    }
  }
}

// ---------------------------------------------------------------------------

ScriptedServer::ScriptedServer() {
  fd_ = Listen(port_);
}

ScriptedServer::~ScriptedServer() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<ScriptedPeer> ScriptedServer::accept(std::chrono::milliseconds deadline) {
  if (fd_ < 0) {
    ADD_FAILURE() << "accept: the server is not listening";
    return nullptr;
  }
  const auto until = Clock::now() + deadline;
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return std::make_unique<ScriptedPeer>(fd);
    if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
      ADD_FAILURE() << "accept: " << std::strerror(errno);
      return nullptr;
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, MillisecondsLeft(until));
    if (ready == 0) {
      ADD_FAILURE() << "accept: no connection on port " << port_ << " within " << deadline.count()
                    << " ms";
      return nullptr;
    }
  }
}

std::uint16_t ScriptedServer::UnusedPort() {
  // Bound but never listened on, then released: connecting to it is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t length = sizeof addr;
  std::uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  } else {
    ADD_FAILURE() << "UnusedPort: " << std::strerror(errno);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

// ---------------------------------------------------------------------------

EchoServer::EchoServer() {
  listenFd_ = Listen(port_);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listenFd_ < 0 || wakeFd_ < 0) {
    ADD_FAILURE() << "EchoServer did not start";
    return;
  }
  thread_ = std::thread{[this] { run(); }};
}

EchoServer::~EchoServer() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (listenFd_ >= 0) ::close(listenFd_);
}

void EchoServer::run() {
  struct Connection {
    int fd;
    std::string out;  // received, not yet echoed
    bool inputDone = false;
  };
  // Stop reading from a client that does not read its echo.
  constexpr std::size_t kBacklogLimit = 1 << 20;
  std::vector<Connection> connections;

  for (;;) {
    std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (const Connection& c : connections) {
      short events = 0;
      if (!c.inputDone && c.out.size() < kBacklogLimit) events |= POLLIN;
      if (!c.out.empty()) events |= POLLOUT;
      fds.push_back({c.fd, events, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;

    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      const short revents = fds[i + 2].revents;
      bool dead = false;
      if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !c.inputDone) {
        char buffer[65536];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          c.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
          c.inputDone = true;
        } else if (errno != EAGAIN && errno != EINTR) {
          dead = true;
        }
      }
      if (!dead && !c.out.empty()) {
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) {
          c.out.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          dead = true;
        }
      }
      if (dead || (c.inputDone && c.out.empty())) {
        ::close(c.fd);
        c.fd = -1;
      }
    }
    std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });

    if (fds[1].revents != 0) {
      for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        connections.push_back({fd, {}, false});
      }
    }
  }
  for (const Connection& c : connections) ::close(c.fd);
}

}  // namespace testsupport
