// What the peer-listener load tools share: the port a listening socket got,
// loopback clients of it, and the process's CPU clock.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "FailExit.h"

namespace bench {

// The port of a socket's own end, or with `peer` of the other end; 0 when
// it has none.
inline std::uint16_t PortOf(int fd, bool peer = false) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  auto* const raw = reinterpret_cast<sockaddr*>(&address);
  const int result = peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length);
  return result == 0 ? ntohs(address.sin_port) : 0;
}

inline std::uint16_t ListeningPort(int fd) {
  const std::uint16_t port = PortOf(fd);
  if (port == 0) FailErrno("getsockname");
  return port;
}

// A client of 127.0.0.1:port. Blocking, it returns once connected; without
// blocking, at once, and -1 with errno EMFILE when the process has no
// descriptor left.
inline int ConnectLoopback(std::uint16_t port, bool blocking = true) {
  const int fd =
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) {
    if (!blocking && errno == EMFILE) return -1;
    FailErrno("socket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      (blocking || errno != EINPROGRESS)) {
    FailErrno("connect");
  }
  return fd;
}

inline std::uint64_t ProcessCpuNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace bench
