// The peer's init, the packet that opens a peer's handshake: its fields
// read straight from the packet body, and the checks that decide whether
// it may stand for the peer it names, against what the server announced
// for that peer.
//
// Thread-safe: free functions over the caller's values.
#pragma once

#include <cstdint>
#include <span>

namespace direct {

// A peer as the server announced it: what its init is checked against.
struct AnnouncedPeer {
  std::uint32_t uin = 0;
  // The cookie bytes of the server's notification read as a little-endian
  // number; the init carries it big-endian.
  std::uint32_t cookie = 0;
  std::uint32_t externalIP = 0;  // network byte order
  std::uint32_t internalIP = 0;  // network byte order
};

// The fields of a peer's init that are checked, in wire order.
struct TPeerInit {
  std::uint32_t version = 0;
  std::uint32_t receiverUIN = 0;
  std::uint32_t firstPort = 0;
  std::uint32_t senderUIN = 0;
  std::uint32_t flags = 0;
  std::uint32_t secondPort = 0;
  std::uint32_t cookie = 0;  // read big-endian, as AnnouncedPeer keeps it
};

// Reads an init from its body (command byte first, no length prefix);
// fields past the end of a body cut short read as 0.
TPeerInit ReadInit(std::span<const std::uint8_t> body);

// Why an init was refused, in the order the checks run.
enum class InitVerdict : std::uint8_t {
  Accepted,
  OldVersion,      // below version 7
  SecurityIssues,  // not for us, not from the peer checked against, ports
                   // that differ, wrong cookie, or a source address the
                   // server never named
  UnknownFlags,    // connection flags other than 1, 2 or 4
};

// Checks an init against `peer`, the peer it must come from, that arrived
// for `ownUIN` from `sourceAddress` (network byte order; 0 when unknown,
// which never matches).
InitVerdict CheckInit(const TPeerInit& init, const AnnouncedPeer& peer, std::uint32_t ownUIN,
                      std::uint32_t sourceAddress);

}  // namespace direct
