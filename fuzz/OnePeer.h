// For the fuzz targets that feed a peer session: the one peer the server
// announced (UIN 5555, cookie 0x1A2B3C4D, 127.0.0.1 both ways) and a
// session of UIN 1001 that accepted a connection from 127.0.0.1.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>

#include "direct/PeerSession.h"

namespace fuzzing {

inline constexpr std::uint32_t kSessionOwnUIN = 1001;
inline constexpr std::uint32_t kAnnouncedUIN = 5555;

class OnePeer final : public direct::PeerDirectory {
 public:
  std::optional<direct::AnnouncedPeer> Find(std::uint32_t uin) const override {
    if (uin != kAnnouncedUIN) return std::nullopt;
    return direct::AnnouncedPeer{kAnnouncedUIN, 0x1A2B3C4D, htonl(INADDR_LOOPBACK),
                                 htonl(INADDR_LOOPBACK)};
  }
};

inline direct::PeerSession::Config AcceptingFromLoopback() {
  direct::PeerSession::Config config;
  config.ownUIN = kSessionOwnUIN;
  config.sourceAddress = htonl(INADDR_LOOPBACK);
  config.ownPort = 40001;
  config.ownExternalIP = config.ownInternalIP = htonl(INADDR_LOOPBACK);
  return config;
}

}  // namespace fuzzing
