/*
 * Holds the allowed tunnel targets, each resolved to IPv4 once, when it is added. find() matches a
 * requested host and port against them and returns the stored address as a socket address. merge()
 * appends one list to another, and duplicates are kept. Matching uses the first entry in order.
 */
#include "server/TunnelTargets.h"

#include <arpa/inet.h>

#include <algorithm>

#include "server/PosixNet.h"

namespace server {
namespace {

std::string Lowered(std::string text) {
  // Only ASCII A to Z are lowered; other bytes pass unchanged.
  for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

}  // namespace

std::optional<TunnelTargets> TunnelTargets::Resolve(const std::vector<icq::TunnelTarget>& targets,
                                                    std::string& error) {
  TunnelTargets resolved;
  for (const icq::TunnelTarget& target : targets) {
    const std::optional<in_addr> address = ResolveIPv4(target.host);
    if (!address || target.port == 0) {
      error = "cannot use " + target.host + ":" + std::to_string(target.port) +
              " as a tunnel target";
      return std::nullopt;
    }
    resolved.entries_.push_back({Lowered(target.host), target.port, *address});
  }
  return resolved;
}

void TunnelTargets::merge(const TunnelTargets& other) {
  entries_.insert(entries_.end(), other.entries_.begin(), other.entries_.end());
}

std::optional<sockaddr_in> TunnelTargets::find(const icq::TunnelTarget& requested) const {
  const std::string host = Lowered(requested.host);
  in_addr literal{};
  // inet_pton reads c_str() only up to the first NUL. A host with an embedded NUL is therefore
  // never taken as a dotted address that matches a shorter prefix.
  const bool dotted = host.find('\0') == std::string::npos &&
                      ::inet_pton(AF_INET, host.c_str(), &literal) == 1;
  const auto match = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    // The port must always match. The host matches by lowered text, or, for a dotted request, by
    // the resolved address.
    return entry.port == requested.port &&
           (entry.host == host || (dotted && entry.address.s_addr == literal.s_addr));
  });
  if (match == entries_.end()) return std::nullopt;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = match->address;
  // The port is stored in host order and converted here for the socket address.
  to.sin_port = htons(match->port);
  return to;
}

}  // namespace server
