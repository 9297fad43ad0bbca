// The listening port of the direct-connection layer and the address the
// client announces for itself.
//
// PortRangeFirst and PortRangeLast are shared by every client component of
// the process; their accessors may be called from any thread. FindFreePort
// and LocalIP block (LocalIP may wait for a name lookup) and may be called
// from any thread.
#pragma once

#include <cstdint>

struct addrinfo;

namespace net {

inline constexpr std::uint16_t kDefaultPortRangeFirst = 3000;
inline constexpr std::uint16_t kDefaultPortRangeLast = 50000;

std::uint16_t PortRangeFirst();
std::uint16_t PortRangeLast();
void SetPortRangeFirst(std::uint16_t port);
void SetPortRangeLast(std::uint16_t port);

// The first port from PortRangeFirst to PortRangeLast that a socket can be
// bound to on all local addresses; 0 when none can, when the range is
// reversed, or when no socket can be created. The port is free again when
// this returns: nothing holds it for the caller.
std::uint16_t FindFreePort();

// The address that the local host name resolves to (the last of the list),
// in network byte order; 0xFFFFFFFF when the name does not resolve to any
// IPv4 address.
std::uint32_t LocalIP();

// The last IPv4 address of a getaddrinfo() answer, network byte order;
// 0xFFFFFFFF when the list holds none.
std::uint32_t LastIPv4Address(const addrinfo* list);

}  // namespace net
