/*
 * Chooses each packet's step from the handshake state, reads an init's fields, and judges an init
 * against the named peer's record. StepFor only answers; the state moves only when the connection
 * calls InitAccepted or Init2Answered.
 */
#include "direct/PeerHandshake.h"

#include "direct/PeerConnection.h"
#include "direct/PeerPackets.h"

namespace direct {

namespace {

constexpr std::uint32_t kOldestVersion = 7;

// The connection flags a peer may announce in its init.
bool KnownFlags(std::uint32_t flags) {
  return flags == 1 || flags == 2 || flags == 4;
}

bool AnnouncedAddress(const TDCPeerInfo& peer, std::uint32_t sourceAddress) {
  // An unknown source never matches, even a record whose addresses are 0.
  if (sourceAddress == 0) return false;
  return sourceAddress == peer.ExternalIP || sourceAddress == peer.InternalIP;
}

}  // namespace

PeerHandshake::Step PeerHandshake::StepFor(std::uint8_t command, bool empty) const {
  switch (state_) {
    case State::AwaitInit:
      // Before the init, anything other than a non-empty init closes the connection.
      return !empty && command == kPeerInit ? Step::CheckInit : Step::Close;
    case State::AwaitInit2:
      if (empty) return Step::Close;
      // An init acknowledgement is passed over while waiting for the second init.
      if (command == kPeerInitAck) return Step::Ignore;
      if (command == kPeerInit2) return Step::AnswerInit2;
      return Step::Close;
    case State::Established:
      // The handshake is over: its packets change nothing any more.
      if (!empty && (command == kPeerInit || command == kPeerInitAck || command == kPeerInit2)) {
        return Step::Ignore;
      }
      return Step::PassUp;
  }
  // Reached only by a value outside the enum, which closes.
  return Step::Close;
}

TPeerInit ReadInit(icq::TPacketBuffer& packet) {
  TPeerInit init;
  // Skipped fields are still read so that the cursor moves past them.
  icq::PktReadInt(packet, 1);  // command
  init.version = icq::PktReadIntLE(packet, 2);
  icq::PktReadIntLE(packet, 2);  // length of the rest
  init.receiverUIN = icq::PktReadIntLE(packet, 4);
  icq::PktReadIntLE(packet, 2);
  init.firstPort = icq::PktReadIntLE(packet, 4);
  init.senderUIN = icq::PktReadIntLE(packet, 4);
  icq::PktReadInt(packet, 4);  // external address
  icq::PktReadInt(packet, 4);  // internal address
  init.flags = icq::PktReadInt(packet, 1);
  init.secondPort = icq::PktReadIntLE(packet, 4);
  init.cookie = icq::PktReadInt(packet, 4);  // big-endian
  return init;
}

InitVerdict CheckInit(const TPeerInit& init, const TDCPeerInfo& peer, std::uint32_t ownUIN,
                      std::uint32_t sourceAddress) {
  // The version is checked first. For example, version 6 gives OldVersion, even if the other
  // fields would fail too.
  if (init.version < kOldestVersion) return InitVerdict::OldVersion;
  if (init.receiverUIN != ownUIN || init.senderUIN != peer.UIN ||
      (init.firstPort & 0xFFFF) != (init.secondPort & 0xFFFF) || init.cookie != peer.Cookie ||
      !AnnouncedAddress(peer, sourceAddress)) {
    return InitVerdict::SecurityIssues;
  }
  if (!KnownFlags(init.flags)) return InitVerdict::UnknownFlags;
  return InitVerdict::Accepted;
}

}  // namespace direct
