/*
 * Runs the handshake state machine of one peer connection. Feed passes each whole packet from the
 * framer to Handle, which chooses by state and command byte. AnswerInit checks the peer's init
 * against the directory and Config, and AnswerInit2 completes the handshake. Close ends the
 * session. Every step appends to the one event vector that Feed returns, so the caller sees events
 * in the order they happened.
 */
#include "direct/PeerSession.h"

#include <utility>

#include "direct/PeerPackets.h"

namespace direct {

namespace {

// The 2-byte length prefix that framed packets keep. Handle and AnswerInit skip it to reach the
// body, while Heard and Packet events report the packet with it.
constexpr std::size_t kPrefix = 2;

// The bytes are copied into the event's vector, so the event owns them whatever later happens to
// the packet it came from.
PeerEvent Event(PeerEvent::Kind kind, std::span<const std::uint8_t> bytes = {}) {
  PeerEvent event;
  event.kind = kind;
  event.bytes.assign(bytes.begin(), bytes.end());
  return event;
}

PeerEvent Send(const icq::TPacketBuffer& body) {
  PeerEvent event;
  event.kind = PeerEvent::Kind::Send;
  event.bytes = FramePeerPacket({body.Buf, body.Len});
  return event;
}

// Accepted maps to None, which AnswerInit reads as a pass; every other verdict becomes the close
// reason of the same name.
PeerCloseReason RefusalFor(InitVerdict verdict) {
  switch (verdict) {
    case InitVerdict::OldVersion:
      return PeerCloseReason::OldVersion;
    case InitVerdict::SecurityIssues:
      return PeerCloseReason::SecurityIssues;
    case InitVerdict::UnknownFlags:
      return PeerCloseReason::UnknownFlags;
    case InitVerdict::Accepted:
      break;
  }
  return PeerCloseReason::None;
}

bool IsHandshakeCommand(std::uint8_t command) {
  return command == kPeerInit || command == kPeerInitAck || command == kPeerInit2;
}

}  // namespace

PeerSession::PeerSession(const Config& config, const PeerDirectory& directory)
    : config_(config), directory_(directory) {}

// The loop stops as soon as the session closes. Bytes after an overrun or refused packet are
// dropped, and later calls return no events.
std::vector<PeerEvent> PeerSession::Feed(std::span<const std::uint8_t> bytes) {
  std::vector<PeerEvent> events;
  while (state_ != PeerState::Closed && !bytes.empty()) {
    switch (framer_.Take(bytes)) {
      case PeerFramer::Result::NeedMore:
        break;
      case PeerFramer::Result::Overrun:
        Close(PeerCloseReason::Overrun, false, events);
        break;
      case PeerFramer::Result::Packet:
        Handle(framer_.packet(), events);
        break;
    }
  }
  return events;
}

// An empty body gets command 0, which matches no case, so before Established it closes as
// OutOfTurn. For example, a message packet (0x02) arriving in AwaitingInit closes the session with
// answersInit false.
void PeerSession::Handle(std::span<const std::uint8_t> packet, std::vector<PeerEvent>& events) {
  const std::span<const std::uint8_t> body = packet.subspan(kPrefix);
  const bool empty = body.empty();
  const std::uint8_t command = empty ? 0 : body.front();
  switch (state_) {
    case PeerState::AwaitingInit:
      if (!empty && command == kPeerInit) return AnswerInit(packet, events);
      break;
    case PeerState::AwaitingInit2:
      if (!empty && command == kPeerInitAck) {
        events.push_back(Event(PeerEvent::Kind::Heard, packet));
        return;
      }
      if (!empty && command == kPeerInit2) return AnswerInit2(packet, events);
      break;
    case PeerState::Established:
      // The handshake is over: its packets change nothing any more.
      events.push_back(Event(
          !empty && IsHandshakeCommand(command) ? PeerEvent::Kind::Heard : PeerEvent::Kind::Packet,
          packet));
      return;
    case PeerState::Closed:
      return;
  }
  // Out of turn before the handshake is done: whoever this is learns
  // nothing.
  Close(PeerCloseReason::OutOfTurn, false, events);
}

// With expectedPeer set, the directory entry is fixed. An init naming another UIN then fails
// CheckInit's sender match and closes as SecurityIssues rather than UnknownPeer.
void PeerSession::AnswerInit(std::span<const std::uint8_t> packet, std::vector<PeerEvent>& events) {
  const TPeerInit init = ReadInit(packet.subspan(kPrefix));
  // Checked against the peer this connection is for, when it is for one;
  // otherwise against the one the init names.
  const std::uint32_t checkedAgainst =
      config_.expectedPeer != 0 ? config_.expectedPeer : init.senderUIN;
  const std::optional<AnnouncedPeer> peer = directory_.Find(checkedAgainst);
  if (!peer) {
    // Somebody the server never announced: no answer, no error.
    Close(PeerCloseReason::UnknownPeer, true, events);
    return;
  }
  const PeerCloseReason refusal =
      RefusalFor(CheckInit(init, *peer, config_.ownUIN, config_.sourceAddress));
  if (refusal != PeerCloseReason::None) {
    // Refused before anything is said, not even the acknowledgement.
    Close(refusal, true, events);
    return;
  }

  peerUIN_ = init.senderUIN;
  state_ = PeerState::AwaitingInit2;
  // Only the events from this init are marked answersInit, not events from earlier packets in the
  // same Feed.
  const std::size_t first = events.size();
  PeerEvent named = Event(PeerEvent::Kind::Named);
  named.uin = peerUIN_;
  events.push_back(std::move(named));
  events.push_back(Event(PeerEvent::Kind::Heard, packet));
  // One buffer serves both replies; BuildInit resets it before writing our init.
  icq::TPacketBuffer reply;
  BuildInitAck(reply);
  events.push_back(Send(reply));
  if (config_.incoming) {
    BuildInit(reply, peerUIN_, config_.ownUIN, config_.ownPort, config_.ownExternalIP,
              config_.ownInternalIP, peer->cookie);
    events.push_back(Send(reply));
  }
  for (std::size_t i = first; i < events.size(); ++i) events[i].answersInit = true;
}

// Established comes last, after our second init is queued to send.
void PeerSession::AnswerInit2(std::span<const std::uint8_t> packet,
                              std::vector<PeerEvent>& events) {
  events.push_back(Event(PeerEvent::Kind::Heard, packet));
  if (config_.incoming) {
    icq::TPacketBuffer reply;
    BuildInit2(reply);
    events.push_back(Send(reply));
  }
  state_ = PeerState::Established;
  events.push_back(Event(PeerEvent::Kind::Established));
}

// A refused init passes answersInit true, so the Closed event is grouped with that init's checks.
void PeerSession::Close(PeerCloseReason reason, bool answersInit, std::vector<PeerEvent>& events) {
  state_ = PeerState::Closed;
  reason_ = reason;
  PeerEvent closed = Event(PeerEvent::Kind::Closed);
  closed.reason = reason;
  closed.answersInit = answersInit;
  events.push_back(std::move(closed));
}

}  // namespace direct
