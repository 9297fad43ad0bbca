/*
 * Runs one incoming peer connection. The constructor installs the socket handlers; SocketData
 * feeds each read to the PeerSession, and Apply carries out the returned events in order. Adopt
 * ties the connection to the manager's peer record, and PassUp hands later packets to the client's
 * handler. Every ending goes through CloseDC, which asks the manager to close the connection.
 * EventScope counts the socket events running on a connection so the manager can tell when it may
 * release it. Detach cuts the links to the manager and the socket, and nothing more is applied
 * after it.
 */
#include "direct/PeerConnection.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "direct/DirectManager.h"
#include "direct/PeerPackets.h"

namespace direct {

namespace {

constexpr char kBufferOverrun[] = "Buffer Overrun Error";
constexpr char kUnsupportedVersion[] =
    "Can not estabilish direct connection due to client using an unsupported protocol version.";
constexpr char kSecurityIssues[] = "Can not estabilish direct connection due to security issues.";
constexpr char kUnsupportedProxy[] =
    "Can not estabilish direct connection due to client using an unsupported proxy type.";
constexpr char kPacketError[] = "Can not estabilish direct connection due to Packet Error.";

// The error a session's end is reported with; null for the silent ones.
const char* ErrorText(PeerCloseReason reason) {
  switch (reason) {
    case PeerCloseReason::Overrun:
      return kBufferOverrun;
    case PeerCloseReason::OldVersion:
      return kUnsupportedVersion;
    case PeerCloseReason::SecurityIssues:
      return kSecurityIssues;
    case PeerCloseReason::UnknownFlags:
      return kUnsupportedProxy;
    // These three end the connection without any error being reported.
    case PeerCloseReason::None:
    case PeerCloseReason::OutOfTurn:
    case PeerCloseReason::UnknownPeer:
      break;
  }
  return nullptr;
}

}  // namespace

// Scopes may nest, for example a close raised inside a data event, so this is a counter and
// InOwnEvent only asks whether it is above 0.
EventScope::EventScope(TicqBaseDC& connection) : connection_(connection) {
  ++connection_.eventDepth_;
}

EventScope::~EventScope() {
  --connection_.eventDepth_;
}

TicqBaseDC::TicqBaseDC(const PeerSession::Config& config, std::unique_ptr<net::TMySocket> socket)
    : Socket(std::move(socket)), session_(config, *this) {
  net::TMySocket& s = *Socket;
  // Both endings run inside an EventScope, so the manager sees the connection busy and releases it
  // only after the handler returns. The data handler opens its own scope in SocketData.
  s.OnConnectError = [this](net::TMySocket*) {
    const EventScope busy(*this);
    CloseDC();
  };
  s.OnDisconnect = [this](net::TMySocket*) {
    const EventScope busy(*this);
    CloseDC();
  };
  s.OnConnect = [](net::TMySocket*) {};
  s.OnDataAvailable = [this](net::TMySocket*, int, const void* buffer, std::uint32_t length) {
    SocketData(buffer, length);
  };
}

TicqBaseDC::~TicqBaseDC() {
  if (Socket) {
    // Nothing of a connection going away may run any more.
    Socket->OnConnectError = nullptr;
    Socket->OnDisconnect = nullptr;
    Socket->OnError = nullptr;
    Socket->OnDataAvailable = nullptr;
  }
}

void TicqBaseDC::Detach() {
  // Set first, so SocketData and CloseDC return at once from then on.
  detached_ = true;
  Manager = nullptr;
  OnError = nullptr;
  OnPktTrace = nullptr;
  OnPeerMessage = nullptr;
  // The peer's record belongs to the manager and may go before this object.
  peer_ = nullptr;
  if (Socket) {
    Socket->OnConnectError = nullptr;
    Socket->OnDisconnect = nullptr;
    Socket->OnError = nullptr;
    Socket->OnDataAvailable = nullptr;
  }
}

void TicqBaseDC::DoError(TicqBaseDC* Sender, icq::TErrorType ErrorType,
                         const std::string& ErrorMsg) {
  if (OnError) OnError(Sender, ErrorType, ErrorMsg);
}

bool TicqBaseDC::SendPacket(const icq::TPacketBuffer& Packet) {
  // Only Packet.Buf[0 .. Packet.Len) goes out; FramePeerPacket cuts a longer body to kPeerMaxBody.
  return SendWire(FramePeerPacket({Packet.Buf, Packet.Len}));
}

bool TicqBaseDC::SendWire(const std::vector<std::uint8_t>& wire) {
  // A dead socket closes the whole connection, which also clears the record's slot and its Ready.
  if (!Socket || !Socket->IsConnected()) {
    CloseDC();
    return false;
  }
  // Prefix and body in one piece: the peer reads them as one packet.
  const auto length = static_cast<std::uint32_t>(wire.size());
  Socket->SendData(wire.data(), length);
  // Sending counts as activity too, so the idle check does not close a connection we are writing
  // to.
  if (peer_ != nullptr) peer_->LastActivity = Manager != nullptr ? Manager->Now() : 0;
  if (OnPktTrace) OnPktTrace(this, wire.data(), length, false, PeerUIN());
  return true;
}

void TicqBaseDC::CloseDC() {
  // A connection already detached, or never given a manager, has nothing to close.
  if (detached_ || Manager == nullptr) return;
  if (Socket) {
    // The handlers are cleared before Disconnect, so a disconnect event it raises cannot re-enter
    // CloseDC.
    Socket->OnConnectError = nullptr;
    Socket->OnDisconnect = nullptr;
    Socket->OnError = nullptr;
    if (Socket->IsConnected()) Socket->Disconnect();
  }
  TicqDCM& manager = *Manager;
  if (peer_ != nullptr) {
    TDCPeerInfo& info = *peer_;
    // Only slot 0, the message connection, resets Ready. The slot itself is passed, so
    // CloseConnection nulls the record's pointer.
    for (std::size_t slot = 0; slot < info.Conn.size(); ++slot) {
      if (info.Conn[slot] != this) continue;
      if (slot == 0) info.Ready = 0;
      manager.CloseConnection(info.Conn[slot]);
      // The object may already be detached here; return without touching it.
      return;
    }
  }
  // Never registered with a peer (its init never came, or named nobody the
  // manager knows): closed and released all the same.
  TicqBaseDC* self = this;
  // A local copy, because CloseConnection nulls the reference it is given.
  manager.CloseConnection(self);
}

void TicqBaseDC::SocketData(const void* buffer, std::uint32_t length) {
  if (detached_) return;
  const EventScope busy(*this);
  // Incoming bytes refresh the idle clock before they are parsed, but only once a peer has been
  // adopted.
  if (Manager != nullptr && peer_ != nullptr) peer_->LastActivity = Manager->Now();
  const std::vector<PeerEvent> events =
      session_.Feed({static_cast<const std::uint8_t*>(buffer), length});
  for (const PeerEvent& event : events) {
    // Only the events that answer the init are guarded. An exception from them reports
    // kPacketError and closes the connection.
    if (!event.answersInit) {
      Apply(event);
    } else {
      // What the init led to runs our own handlers (errors, traces, the
      // manager's records): whatever fails there ends the connection as a
      // packet error.
      try {
        Apply(event);
      } catch (const std::exception&) {
        DoError(this, icq::ERR_INTERNAL, kPacketError);
        CloseDC();
        return;
      }
    }
    // Once an event has closed the connection, the remaining events are dropped.
    if (detached_) return;
  }
}

std::optional<AnnouncedPeer> TicqBaseDC::Find(std::uint32_t uin) const {
  // The session gets copied fields only, never a pointer into the manager's records.
  const TDCPeerInfo* peer = Manager != nullptr ? Manager->FindPeer(uin) : nullptr;
  if (peer == nullptr) return std::nullopt;
  return AnnouncedPeer{peer->UIN, peer->Cookie, peer->ExternalIP, peer->InternalIP};
}

void TicqBaseDC::Apply(const PeerEvent& event) {
  switch (event.kind) {
    case PeerEvent::Kind::Named:
      Adopt(event.uin);
      break;
    case PeerEvent::Kind::Heard:
      Trace(event.bytes);
      break;
    case PeerEvent::Kind::Send:
      SendWire(event.bytes);
      break;
    case PeerEvent::Kind::Established:
      // Ready is set only on a record this connection has adopted.
      if (peer_ != nullptr) peer_->Ready = 1;
      break;
    case PeerEvent::Kind::Packet:
      PassUp(event.bytes);
      break;
    case PeerEvent::Kind::Closed:
      Close(event.reason);
      break;
  }
}

void TicqBaseDC::Adopt(std::uint32_t uin) {
  TDCPeerInfo* peer = Manager != nullptr ? Manager->FindPeer(uin) : nullptr;
  // A record found in one call may be removed before the next, so the record is looked up again.
  if (peer == nullptr) {
    // Gone since the session looked it up.
    CloseDC();
    return;
  }
  // Manager is non-null here, because peer was only found through it. An older message connection
  // of the same peer is closed and replaced.
  if (peer->Conn[0] != nullptr && peer->Conn[0] != this) Manager->CloseConnection(peer->Conn[0]);
  peer->Conn[0] = this;
  // Stays 0 until the Established event.
  peer->Ready = 0;
  peer_ = peer;
}

void TicqBaseDC::PassUp(const std::vector<std::uint8_t>& packet) {
  // Traced even when no handler is set.
  Trace(packet);
  if (detached_ || !OnPeerMessage) return;
  icq::TPacketBuffer message;
  const std::uint32_t cursor = LoadPeerMessage(packet, message);
  // A copy: the handler may close this connection and with it the stored
  // event.
  const TPeerMessageEvent handler = OnPeerMessage;
  handler(Socket.get(), PeerUIN(), message, cursor);
}

void TicqBaseDC::Close(PeerCloseReason reason) {
  if (const char* text = ErrorText(reason)) DoError(this, icq::ERR_INTERNAL, text);
  CloseDC();
}

void TicqBaseDC::Trace(const std::vector<std::uint8_t>& packet) {
  if (OnPktTrace) {
    OnPktTrace(this, packet.data(), static_cast<std::uint32_t>(packet.size()), true, PeerUIN());
  }
}

TicqDCnormal::TicqDCnormal(const PeerSession::Config& config,
                           std::unique_ptr<net::TMySocket> socket)
    : TicqBaseDC(config, std::move(socket)) {}

bool TicqDCnormal::Connect() {
  // Every connection of this system is one a peer opened.
  return false;
}

// Only the socket and Ready are touched; unlike CloseDC, the connection stays in the manager.
void TicqDCnormal::Disconnect() {
  if (Socket) Socket->Disconnect();
  if (Peer() != nullptr) Peer()->Ready = 0;
}

std::uint32_t LoadPeerMessage(std::span<const std::uint8_t> packet, icq::TPacketBuffer& Packet) {
  // Input longer than PKT_CAPACITY is cut. Bytes 0 and 1 are the length prefix, so byte 2 is the
  // command. For example, a 10-byte packet whose byte 2 is kPeerMessage gives Len 10 and returns
  // 10. A packet of 2 bytes or fewer gives 0.
  const std::size_t length = std::min(packet.size(), icq::PKT_CAPACITY);
  std::memcpy(Packet.Buf, packet.data(), length);
  std::memset(Packet.Buf + length, 0, icq::PKT_CAPACITY - length);
  const bool message = length > 2 && Packet.Buf[2] == kPeerMessage;
  Packet.Len = message ? static_cast<std::uint16_t>(length) : 0;
  return Packet.Len;
}

}  // namespace direct
