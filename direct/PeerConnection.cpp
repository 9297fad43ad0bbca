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

}  // namespace

EventScope::EventScope(TicqBaseDC& connection) : connection_(connection) {
  ++connection_.eventDepth_;
}

EventScope::~EventScope() {
  --connection_.eventDepth_;
}

TicqBaseDC::TicqBaseDC(std::uint32_t ownUIN, bool incoming, std::unique_ptr<net::TMySocket> socket)
    : Incoming(incoming), Socket(std::move(socket)), OwnUIN(ownUIN) {
  provisional_.Conn.fill(nullptr);
  net::TMySocket& s = *Socket;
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
  detached_ = true;
  Manager = nullptr;
  OnError = nullptr;
  OnPktTrace = nullptr;
  OnPeerMessage = nullptr;
  // The peer's record belongs to the manager and may go before this object.
  PeerInfo = &provisional_;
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

bool TicqBaseDC::SendPacket(icq::TPacketBuffer& Packet) {
  if (!Socket || !Socket->IsConnected()) {
    CloseDC();
    return false;
  }
  const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(Packet.Len, kMaxBody));
  // Prefix and body in one piece: the peer reads them as one packet.
  std::uint8_t wire[icq::PKT_CAPACITY];
  wire[0] = static_cast<std::uint8_t>(length & 0xFF);
  wire[1] = static_cast<std::uint8_t>(length >> 8);
  std::memcpy(wire + 2, Packet.Buf, length);
  Socket->SendData(wire, length + 2u);
  PeerInfo->LastActivity = Manager != nullptr ? Manager->Now() : 0;
  if (OnPktTrace) OnPktTrace(this, wire, length + 2u, false, PeerUIN);
  return true;
}

void TicqBaseDC::SendBuilt(icq::TPacketBuffer& packet) {
  SendPacket(packet);
}

void TicqBaseDC::CloseDC() {
  if (detached_ || Manager == nullptr) return;
  if (Socket) {
    Socket->OnConnectError = nullptr;
    Socket->OnDisconnect = nullptr;
    Socket->OnError = nullptr;
    if (Socket->IsConnected()) Socket->Disconnect();
  }
  TicqDCM& manager = *Manager;
  TDCPeerInfo& info = *PeerInfo;
  for (std::size_t slot = 0; slot < info.Conn.size(); ++slot) {
    if (info.Conn[slot] != this) continue;
    if (slot == 0) info.Ready = 0;
    manager.CloseConnection(info.Conn[slot]);
    return;
  }
  // Never registered with a peer (its init never came, or named nobody the
  // manager knows): closed and released all the same.
  TicqBaseDC* self = this;
  manager.CloseConnection(self);
}

void TicqBaseDC::SocketData(const void* buffer, std::uint32_t length) {
  if (detached_) return;
  const EventScope busy(*this);
  if (Manager != nullptr) PeerInfo->LastActivity = Manager->Now();
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  for (std::uint32_t i = 0; i < length; ++i) {
    RecvPkt.Buf[RecvCount++] = bytes[i];
    if (RecvCount == 2) {
      RecvExpected = static_cast<std::uint32_t>(RecvPkt.Buf[0] | RecvPkt.Buf[1] << 8);
      if (RecvExpected > kMaxBody) {
        DoError(this, icq::ERR_INTERNAL, kBufferOverrun);
        CloseDC();
        return;
      }
    }
    if (RecvCount >= 2 && RecvCount == RecvExpected + 2) {
      // What a longer packet left behind this one reads as zeros, as the
      // fields of a packet cut short should, not as that packet's bytes.
      if (staleEnd_ > RecvCount) std::memset(RecvPkt.Buf + RecvCount, 0, staleEnd_ - RecvCount);
      staleEnd_ = RecvCount;
      RecvPkt.Len = 0;
      RecvExpected = 0;
      const std::uint32_t total = RecvCount;
      const bool handled = HandlePeerPacket(RecvPkt, total);
      if (detached_) return;
      // Only a peer through its handshake is heard.
      if (!handled && handshake_.Established() && OnPeerMessage) {
        // A copy: the handler may close this connection and with it the
        // stored event.
        const TPeerMessageEvent handler = OnPeerMessage;
        handler(Socket.get(), PeerInfo->UIN, RecvPkt, RecvPkt.Len);
        if (detached_) return;
      }
      RecvCount = 0;
    }
  }
}

bool TicqBaseDC::HandlePeerPacket(icq::TPacketBuffer& Packet, std::uint32_t Len) {
  const bool empty = Len <= 2;
  const std::uint8_t command = empty ? 0 : Packet.Buf[2];
  switch (handshake_.StepFor(command, empty)) {
    case PeerHandshake::Step::Close:
      // Out of turn before the handshake is done: whoever this is learns
      // nothing, and nothing of it goes further.
      CloseDC();
      return true;
    case PeerHandshake::Step::CheckInit:
      try {
        HandleInit(Packet, Len);
      } catch (const std::exception&) {
        DoError(this, icq::ERR_INTERNAL, kPacketError);
        CloseDC();
      }
      return true;
    case PeerHandshake::Step::Ignore:
      Trace(Packet, Len);
      return true;
    case PeerHandshake::Step::AnswerInit2:
      Trace(Packet, Len);
      if (!detached_) AnswerInit2();
      return true;
    case PeerHandshake::Step::PassUp:
      Trace(Packet, Len);
      return detached_;
  }
  return true;
}

void TicqBaseDC::Trace(const icq::TPacketBuffer& Packet, std::uint32_t Len) {
  if (OnPktTrace) OnPktTrace(this, Packet.Buf, Len, true, PeerInfo->UIN);
}

void TicqBaseDC::AnswerInit2() {
  if (Incoming) {
    icq::TPacketBuffer reply;
    BuildInit2(reply);
    SendBuilt(reply);
    if (detached_) return;
  }
  PeerInfo->Ready = 1;
  handshake_.Init2Answered();
}

void TicqBaseDC::HandleInit(icq::TPacketBuffer& Packet, std::uint32_t Len) {
  const std::uint16_t remembered = Packet.Len;
  Packet.Len = 2;
  const TPeerInit init = ReadInit(Packet);
  Packet.Len = remembered;
  TicqDCM& manager = *Manager;
  TDCPeerInfo* peer = manager.FindPeer(init.senderUIN);
  if (peer == nullptr) {
    // Somebody the server never announced: no answer, no error.
    CloseDC();
    return;
  }
  const char* refusal = nullptr;
  switch (CheckInit(init, *peer, OwnUIN, SourceAddress)) {
    case InitVerdict::Accepted:
      break;
    case InitVerdict::OldVersion:
      refusal = kUnsupportedVersion;
      break;
    case InitVerdict::SecurityIssues:
      refusal = kSecurityIssues;
      break;
    case InitVerdict::UnknownFlags:
      refusal = kUnsupportedProxy;
      break;
  }
  if (refusal != nullptr) {
    // Refused before the peer's record is touched: a live connection of
    // the peer it names goes on as before.
    DoError(this, icq::ERR_INTERNAL, refusal);
    CloseDC();
    return;
  }

  // Only now does this connection stand for the peer, and a second
  // connection of the peer replaces the first.
  PeerUIN = init.senderUIN;
  if (peer->Conn[0] != nullptr && peer->Conn[0] != this) manager.CloseConnection(peer->Conn[0]);
  peer->Conn[0] = this;
  peer->Ready = 0;
  PeerInfo = peer;
  handshake_.InitAccepted();
  Trace(Packet, Len);
  if (detached_) return;

  icq::TPacketBuffer reply;
  BuildInitAck(reply);
  SendBuilt(reply);
  if (detached_ || !Incoming) return;
  const TDCPeerInfo& own = manager.OwnInfo;
  BuildInit(reply, PeerUIN, OwnUIN, own.Port, own.ExternalIP, own.InternalIP, PeerInfo->Cookie);
  SendBuilt(reply);
}

TicqDCnormal::TicqDCnormal(std::uint32_t ownUIN, bool incoming,
                           std::unique_ptr<net::TMySocket> socket)
    : TicqBaseDC(ownUIN, incoming, std::move(socket)) {}

bool TicqDCnormal::Connect() {
  // Every connection of this system is one a peer opened.
  return false;
}

void TicqDCnormal::Disconnect() {
  if (Socket) Socket->Disconnect();
  PeerInfo->Ready = 0;
}

bool TicqDCnormal::HandlePeerPacket(icq::TPacketBuffer& Packet, std::uint32_t Len) {
  if (TicqBaseDC::HandlePeerPacket(Packet, Len)) return true;
  if (Detached()) return true;
  // A message packet goes to the manager whole: the cursor tells its
  // length.
  if (Len > 2 && Packet.Buf[2] == kPeerMessage) Packet.Len = static_cast<std::uint16_t>(Len);
  return false;
}

}  // namespace direct
