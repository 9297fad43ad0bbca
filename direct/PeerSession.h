// One v8 peer connection without its socket: the framing of what the peer
// sends (PeerFramer), the handshake that names the peer and checks its init
// against what the server announced (PeerInit), and the packets that may
// pass once the handshake is done. Feed it the bytes that arrived; it
// answers, in order, with what happened and what to send. Nothing the peer
// says goes further before the handshake is done, and a packet out of turn
// ends the session without a word.
//
// The handshake, from the accepting side:
//   AwaitingInit   the peer's init (0xFF) must come first; it passes the
//                  checks: Named, Heard, the init acknowledgement and (when
//                  incoming) our own init to send
//   AwaitingInit2  its acknowledgement (0x01) is Heard; its second init
//                  (0x03): Heard, (when incoming) our second init to send,
//                  Established
//   Established    handshake packets are Heard and change nothing; every
//                  other packet is a Packet for the client
//   Closed         refused, out of turn or overrun (see reason()); nothing
//                  more is taken
//
// The outside comes in as plain values (Config) and the directory of
// announced peers. No socket, no clock, no manager.
//
// One thread at a time, like the connection that owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "direct/PeerFramer.h"
#include "direct/PeerInit.h"

namespace direct {

// The peers the server announced, by UIN.
class PeerDirectory {
 public:
  virtual std::optional<AnnouncedPeer> Find(std::uint32_t uin) const = 0;

 protected:
  ~PeerDirectory() = default;
};

enum class PeerState : std::uint8_t {
  AwaitingInit,   // accepted; the peer has not said who it is
  AwaitingInit2,  // its init passed the checks and was answered
  Established,    // its second init was answered: packets may flow
  Closed,         // ended by the peer's bytes; reason() tells why
};

// Why a session closed. The first two close without a word to anyone;
// the others are reported.
enum class PeerCloseReason : std::uint8_t {
  None,            // still open
  OutOfTurn,       // a packet the handshake did not call for
  UnknownPeer,     // an init from a UIN the server never announced
  OldVersion,      // an init below version 7
  SecurityIssues,  // an init that fails who or where it is from
  UnknownFlags,    // an init with connection flags other than 1, 2 or 4
  Overrun,         // a length prefix beyond kPeerMaxBody
};

struct PeerEvent {
  enum class Kind : std::uint8_t {
    Named,        // the init passed: the connection stands for peer `uin`
    Heard,        // a packet of the handshake was taken (`bytes`)
    Send,         // `bytes` to send, length prefix included
    Established,  // the handshake is done
    Packet,       // a packet after the handshake, for the client (`bytes`)
    Closed,       // the session ended (`reason`)
  };

  Kind kind = Kind::Heard;
  // Heard, Packet: the packet as it came, length prefix included.
  std::vector<std::uint8_t> bytes;
  std::uint32_t uin = 0;
  PeerCloseReason reason = PeerCloseReason::None;
  // Part of what the peer's init led to (its checks, adoption and answer).
  bool answersInit = false;
};

class PeerSession {
 public:
  struct Config {
    std::uint32_t ownUIN = 0;
    // The peer opened the connection: its init and second init are
    // answered with ours.
    bool incoming = true;
    // The one peer this connection may stand for; 0: any peer the
    // directory knows, named by its init.
    std::uint32_t expectedPeer = 0;
    // The peer's IPv4 address, network byte order (0 when unknown): its
    // init must come from an address the server announced for it.
    std::uint32_t sourceAddress = 0;
    // What our own init announces.
    std::uint16_t ownPort = 0;
    std::uint32_t ownExternalIP = 0;  // network byte order
    std::uint32_t ownInternalIP = 0;  // network byte order
  };

  // `directory` must outlive the session.
  PeerSession(const Config& config, const PeerDirectory& directory);

  // Frames and handles `bytes`, which may cut packets anywhere. Once the
  // session is closed nothing more is taken and nothing happens.
  std::vector<PeerEvent> Feed(std::span<const std::uint8_t> bytes);

  PeerState state() const { return state_; }
  PeerCloseReason reason() const { return reason_; }
  bool Established() const { return state_ == PeerState::Established; }
  // The peer its init named; 0 before that.
  std::uint32_t peerUIN() const { return peerUIN_; }

 private:
  void Handle(std::span<const std::uint8_t> packet, std::vector<PeerEvent>& events);
  void AnswerInit(std::span<const std::uint8_t> packet, std::vector<PeerEvent>& events);
  void AnswerInit2(std::span<const std::uint8_t> packet, std::vector<PeerEvent>& events);
  void Close(PeerCloseReason reason, bool answersInit, std::vector<PeerEvent>& events);

  Config config_;
  const PeerDirectory& directory_;
  PeerFramer framer_;
  PeerState state_ = PeerState::AwaitingInit;
  PeerCloseReason reason_ = PeerCloseReason::None;
  std::uint32_t peerUIN_ = 0;
};

}  // namespace direct
