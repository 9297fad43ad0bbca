/*
 * Wraps the POSIX calls an event loop needs: resolving a host to one IPv4 address, opening a
 * non-blocking listening socket on it, turning a steady-clock deadline into a millisecond timeout,
 * and using an eventfd as a wake-up between threads. No state is kept; failures return -1 or
 * nullopt with a message in the caller's string.
 */
#include "server/PosixNet.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace server {

std::optional<in_addr> ResolveIPv4(const std::string& host) {
  in_addr address{};
  // A dotted address is taken as is; getaddrinfo runs only when inet_pton rejects the text, and
  // only the first IPv4 result is used.
  if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return address;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return address;
}

int ListenOn(const std::string& host, std::uint16_t port, std::uint16_t& boundPort,
             std::string& error) {
  const std::optional<in_addr> resolved = ResolveIPv4(host);
  if (!resolved) {
    error = "cannot resolve " + host + " to an IPv4 address";
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr = *resolved;
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  const int on = 1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // Each call runs only if the previous one succeeded; getsockname reads back the port the kernel
  // picked, so a request for port 0 yields the real port.
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The message is built before close, so strerror reports the errno of the call that failed.
    error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  boundPort = ntohs(address.sin_port);
  return fd;
}

int MillisecondsUntil(Clock::time_point until, Clock::time_point now) {
  if (until <= now) return 0;
  // Rounded up so the wait never ends early: 1.2 ms left gives 2.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<decltype(left)>(left, 60'000));
}

int OpenEventFd(std::string& error) {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) error = std::string("cannot create an eventfd: ") + std::strerror(errno);
  return fd;
}

void WakeEventFd(int fd) {
  const std::uint64_t one = 1;
  // Fails only when the counter is saturated, and then the thread wakes.
  [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

void DrainEventFd(int fd) {
  std::uint64_t count = 0;
  // Reading returns the counter and resets it to zero, so one drain takes any number of wakes.
  [[maybe_unused]] const ssize_t got = ::read(fd, &count, sizeof count);
}

}  // namespace server
