// The few POSIX socket chores that the local server and the HTTP gateway
// share: resolving a host to IPv4, opening a listening socket, waking a
// thread that sleeps in epoll, and turning a deadline into its timeout.
//
// Thread-safe: no state of its own.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace server {

using Clock = std::chrono::steady_clock;

// A dotted address as is, or the first IPv4 address of a name (this may
// block while the resolver asks).
std::optional<in_addr> ResolveIPv4(const std::string& host);

// A non-blocking listening socket bound to host:port (0: any free port).
// The descriptor and the port bound, or -1 with `error` set.
int ListenOn(const std::string& host, std::uint16_t port, std::uint16_t& boundPort,
             std::string& error);

// Milliseconds for epoll_wait() until `until`; 0 once it has passed, and at most a
// minute, so that a far deadline never overflows the int.
int MillisecondsUntil(Clock::time_point until, Clock::time_point now);

// A non-blocking eventfd for waking a polling thread, or -1 with `error`
// set.
int OpenEventFd(std::string& error);
// Adds one to an eventfd counter, waking the thread that polls it.
void WakeEventFd(int fd);
// Empties the counter after epoll reported it readable.
void DrainEventFd(int fd);

}  // namespace server
