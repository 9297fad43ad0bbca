// The bounds of the tunnelling gateway (server/HttpGateway.h): what one
// outsider, or all of them together, can make it hold.
//
// Thread-safe: plain values and a pure function.
#pragma once

#include <chrono>
#include <cstddef>

namespace server {

struct HttpGatewayLimits {
  // Tunnel sessions at once. A full table makes room by dropping the
  // oldest session that never named its server; when every one has, a
  // hello is refused with 503.
  static constexpr std::size_t kMaxSessions = 1024;
  // HTTP connections at once, held monitors included; beyond it a new
  // connection is answered 503 and closed.
  static constexpr std::size_t kMaxOpenRequests = 512;
  // HTTP connections at once from one source address. A forwarding proxy
  // brings all its clients from one address, each with a monitor and a
  // data request open at most.
  static constexpr std::size_t kMaxConnectionsPerAddress = 128;
  // Bytes a session holds for each direction: toward its client (reading
  // from the server pauses there) and toward its server (beyond it the
  // server connection is closed and the client told with a type-7 packet).
  static constexpr std::size_t kMaxQueuedBytes = 256 * 1024;
  // How long a connection may take to send its request, or to take its
  // answer.
  static constexpr std::chrono::seconds kRequestTimeout{10};

  std::size_t maxSessions = kMaxSessions;
  std::size_t maxOpenRequests = kMaxOpenRequests;
  std::size_t maxConnectionsPerAddress = kMaxConnectionsPerAddress;
  std::size_t maxQueuedBytes = kMaxQueuedBytes;
  std::chrono::milliseconds requestTimeout = kRequestTimeout;
};

// The descriptors the gateway may hold in a process whose limit is
// `processLimit`: half of it, so that the ICQ port beside keeps the other
// half for its users however the gateway is flooded.
std::size_t GatewayDescriptorBudget(std::size_t processLimit);

// The same for this process's RLIMIT_NOFILE (its soft limit).
std::size_t GatewayDescriptorBudget();

}  // namespace server
