// How a connection reaches its destination: directly, or through a proxy
// with its address and credentials. One value of this type travels from the
// client's settings to its link to the server and on to each socket, so
// that the seven settings are written and copied in one piece.
//
// Pass is a secret: nothing prints or dumps it; it leaves the process only
// inside the proxy's own negotiation.
#pragma once

#include <cstdint>
#include <string>

#include "icq/ICQTypes.h"

namespace net {

struct TProxySettings {
  icq::TProxyType Type = icq::P_NONE;
  // The proxy's address; a socket connects here instead of its destination.
  std::string Host;
  std::uint16_t Port = 0;
  // Credentials, sent only when Auth is set (SOCKS5 also sends them when the
  // proxy asks for them).
  std::string UserID;
  std::string Pass;
  bool Auth = false;
  // The proxy resolves the destination's name itself; otherwise it is
  // resolved here, before the proxy is reached.
  bool Resolve = false;
};

}  // namespace net
