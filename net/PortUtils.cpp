#include "net/PortUtils.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <utility>

namespace net {

namespace {

// Both ends under one lock, so that FindFreePort never sees the first of one
// setting and the last of another.
std::mutex rangeMutex;
std::uint16_t rangeFirst = kDefaultPortRangeFirst;
std::uint16_t rangeLast = kDefaultPortRangeLast;

std::pair<std::uint16_t, std::uint16_t> PortRange() {
  std::lock_guard lock(rangeMutex);
  return {rangeFirst, rangeLast};
}

bool BindAnyAddress(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

std::uint16_t PortRangeFirst() {
  std::lock_guard lock(rangeMutex);
  return rangeFirst;
}

std::uint16_t PortRangeLast() {
  std::lock_guard lock(rangeMutex);
  return rangeLast;
}

void SetPortRangeFirst(std::uint16_t port) {
  std::lock_guard lock(rangeMutex);
  rangeFirst = port;
}

void SetPortRangeLast(std::uint16_t port) {
  std::lock_guard lock(rangeMutex);
  rangeLast = port;
}

std::uint16_t FindFreePort() {
  const auto [first, last] = PortRange();
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return 0;
  // No SO_REUSEADDR: a port that another socket holds, even one in
  // TIME_WAIT, would fail the listening socket's bind later, so it counts as
  // taken here. A failed bind leaves the probe unbound, so one probe serves
  // the whole range.
  std::uint16_t found = 0;
  for (unsigned port = first; port <= last; ++port) {
    if (BindAnyAddress(probe, static_cast<std::uint16_t>(port))) {
      found = static_cast<std::uint16_t>(port);
      break;
    }
  }
  ::close(probe);
  return found;
}

std::uint32_t LastIPv4Address(const addrinfo* list) {
  std::uint32_t address = 0xFFFFFFFF;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || !ai->ai_addr || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in sin{};
    std::memcpy(&sin, ai->ai_addr, sizeof sin);
    address = sin.sin_addr.s_addr;
  }
  return address;
}

std::uint32_t LocalIP() {
  std::array<char, 1024> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return 0xFFFFFFFF;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One entry per address rather than one per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(name.data(), nullptr, &hints, &result) != 0) return 0xFFFFFFFF;
  const std::uint32_t address = LastIPv4Address(result);
  ::freeaddrinfo(result);
  return address;
}

}  // namespace net
