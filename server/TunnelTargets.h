// The ICQ servers that a tunnel may be opened to: the gateway fronts these
// and no other service, so that nobody can use it to reach whatever else
// listens on its host or its network.
//
// A login packet's target is allowed when it names an entry by the same
// host text (letter case aside) and port, or by the dotted address the
// entry resolved to and its port. A name the client sends is never looked
// up: the connection goes to the address resolved when the entry was added.
//
// Not thread-safe: the gateway guards it with its lock.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "icq/TunnelCodec.h"

namespace server {

class TunnelTargets {
 public:
  // An entry whose host resolves to IPv4 (this may block while the
  // resolver asks); false when it does not.
  static std::optional<TunnelTargets> Resolve(const std::vector<icq::TunnelTarget>& targets,
                                              std::string& error);

  void merge(const TunnelTargets& other);
  // Where to connect for `requested`, or nullopt when it is not allowed.
  std::optional<sockaddr_in> find(const icq::TunnelTarget& requested) const;
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    std::string host;  // lowercased
    std::uint16_t port = 0;
    in_addr address{};
  };
  std::vector<Entry> entries_;
};

}  // namespace server
