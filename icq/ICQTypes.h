// Enumerations shared by the client component and the layers below it.
#pragma once

#include <cstdint>

namespace icq {

// What kind of failure an OnError event reports.
enum TErrorType : std::uint8_t {
  ERR_SOCKET,
  ERR_INTERNAL,
  ERR_WARNING,
  ERR_PROXY,
  ERR_PROTOCOL,
  ERR_CONNTIMEOUT,
  ERR_LOGIN,
};

// How the client reaches the server.
enum TProxyType : std::uint8_t {
  P_NONE,
  P_SOCKS4,
  P_SOCKS5,
  P_HTTPS,
  P_HTTP,
};

}  // namespace icq
