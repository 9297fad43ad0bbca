// Where a peer connection stands in its handshake, and what each packet
// calls for there. Nothing the peer says reaches the client before the
// handshake has succeeded: its init passed every check against what the
// server announced for the peer it names, then its second init came.
// Anything out of turn before that ends the connection without a word.
//
// No socket and no time here: the connection asks, then reports what it
// did (InitAccepted, Init2Answered).
//
// Main thread only, like the connection that owns it.
#pragma once

#include <cstdint>

#include "icq/PacketBuffer.h"

namespace direct {

struct TDCPeerInfo;

class PeerHandshake {
 public:
  enum class State : std::uint8_t {
    AwaitInit,    // accepted; the peer has not said who it is
    AwaitInit2,   // its init passed the checks and was answered
    Established,  // its second init was answered: messages may flow
  };

  enum class Step : std::uint8_t {
    CheckInit,    // the peer's init: check it, adopt the peer when it passes
    AnswerInit2,  // the peer's second init: answer it, the handshake is done
    Ignore,       // nothing to do, nothing passed on
    PassUp,       // to the client's handler of peer messages
    Close,        // out of turn: close without an error and without an answer
  };

  // What a packet with this command byte calls for now. `empty` tells a
  // packet without any body byte.
  Step StepFor(std::uint8_t command, bool empty) const;

  void InitAccepted() { state_ = State::AwaitInit2; }
  void Init2Answered() { state_ = State::Established; }

  State state() const { return state_; }
  bool Established() const { return state_ == State::Established; }

 private:
  State state_ = State::AwaitInit;
};

// The fields of a peer's init that are checked, in wire order.
struct TPeerInit {
  std::uint32_t version = 0;
  std::uint32_t receiverUIN = 0;
  std::uint32_t firstPort = 0;
  std::uint32_t senderUIN = 0;
  std::uint32_t flags = 0;
  std::uint32_t secondPort = 0;
  std::uint32_t cookie = 0;  // read big-endian, as the peer's record keeps it
};

// Reads an init from the packet's body, with the cursor on the command
// byte; fields past the end read as 0.
TPeerInit ReadInit(icq::TPacketBuffer& packet);

// Why an init was refused, in the order the checks run.
enum class InitVerdict : std::uint8_t {
  Accepted,
  OldVersion,      // below version 7
  SecurityIssues,  // not for us, not its UIN, ports that differ, wrong
                   // cookie, or a source address the server never named
  UnknownFlags,    // connection flags other than 1, 2 or 4
};

// Checks an init naming `peer` (the record of its sender UIN) that arrived
// for `ownUIN` from `sourceAddress` (network byte order; 0 when unknown,
// which never matches).
InitVerdict CheckInit(const TPeerInit& init, const TDCPeerInfo& peer, std::uint32_t ownUIN,
                      std::uint32_t sourceAddress);

}  // namespace direct
