#include "direct/PeerInit.h"

#include <cstddef>

namespace direct {

namespace {

constexpr std::uint32_t kOldestVersion = 7;

// Where the checked fields lie in an init body, command byte at 0.
enum InitOffset : std::size_t {
  kVersionAt = 1,      // 16-bit, then the 16-bit length of the rest
  kReceiverAt = 5,     // then two zero bytes
  kFirstPortAt = 11,   //
  kSenderAt = 15,      // then the external and the internal address
  kFlagsAt = 27,       //
  kSecondPortAt = 28,  //
  kCookieAt = 32,      // the one big-endian field
};

// `width` bytes from `at`, least significant first (or most significant
// first); a byte past the end of `body` reads as 0.
std::uint32_t LittleEndian(std::span<const std::uint8_t> body, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    const std::size_t index = at + static_cast<std::size_t>(i);
    value = value << 8 | (index < body.size() ? body[index] : 0u);
  }
  return value;
}

std::uint32_t BigEndian(std::span<const std::uint8_t> body, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    const std::size_t index = at + static_cast<std::size_t>(i);
    value = value << 8 | (index < body.size() ? body[index] : 0u);
  }
  return value;
}

// The connection flags a peer may announce in its init.
bool KnownFlags(std::uint32_t flags) {
  return flags == 1 || flags == 2 || flags == 4;
}

bool AnnouncedAddress(const AnnouncedPeer& peer, std::uint32_t sourceAddress) {
  if (sourceAddress == 0) return false;
  return sourceAddress == peer.externalIP || sourceAddress == peer.internalIP;
}

}  // namespace

TPeerInit ReadInit(std::span<const std::uint8_t> body) {
  TPeerInit init;
  init.version = LittleEndian(body, kVersionAt, 2);
  init.receiverUIN = LittleEndian(body, kReceiverAt, 4);
  init.firstPort = LittleEndian(body, kFirstPortAt, 4);
  init.senderUIN = LittleEndian(body, kSenderAt, 4);
  init.flags = LittleEndian(body, kFlagsAt, 1);
  init.secondPort = LittleEndian(body, kSecondPortAt, 4);
  init.cookie = BigEndian(body, kCookieAt, 4);
  return init;
}

InitVerdict CheckInit(const TPeerInit& init, const AnnouncedPeer& peer, std::uint32_t ownUIN,
                      std::uint32_t sourceAddress) {
  if (init.version < kOldestVersion) return InitVerdict::OldVersion;
  if (init.receiverUIN != ownUIN || init.senderUIN != peer.uin ||
      (init.firstPort & 0xFFFF) != (init.secondPort & 0xFFFF) || init.cookie != peer.cookie ||
      !AnnouncedAddress(peer, sourceAddress)) {
    return InitVerdict::SecurityIssues;
  }
  if (!KnownFlags(init.flags)) return InitVerdict::UnknownFlags;
  return InitVerdict::Accepted;
}

}  // namespace direct
