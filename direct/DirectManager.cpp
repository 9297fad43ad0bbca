#include "direct/DirectManager.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "net/PortUtils.h"
#include "platform/Dispatcher.h"
#include "platform/Tick.h"

namespace direct {

namespace {

constexpr std::uint32_t kIdleCheckMs = 1000;
constexpr int kListenAttempts = 3;

// The IPv4 address at the other end of an accepted handle, network byte
// order; 0 when there is none.
std::uint32_t RemoteIPv4(int handle) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (handle < 0 || ::getpeername(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      length < sizeof address || address.sin_family != AF_INET) {
    return 0;
  }
  return address.sin_addr.s_addr;
}

}  // namespace

TicqDCM::TicqDCM(std::uint32_t ownUIN) : TicqDCM(ownUIN, net::LocalIP()) {}

TicqDCM::TicqDCM(std::uint32_t ownUIN, std::uint32_t address)
    : OwnUIN(ownUIN), TickSource(platform::GetTickCount) {
  IdleTimer = std::make_unique<net::TTHreadTimer>();
  IdleTimer->SetInterval(kIdleCheckMs);
  IdleTimer->SetOnTimer([this](net::TTHreadTimer*) { CheckTimeouts(); });
  IdleTimer->SetEnabled(true);

  Listen(address);

  OwnInfo.UIN = ownUIN;
  OwnInfo.Port = ListenPort;
  // What is announced is where the listener is, and nothing else.
  OwnInfo.ExternalIP = address;
  OwnInfo.InternalIP = address;
  OwnInfo.LastActivity = Now();
  OwnInfo.Conn.fill(nullptr);
}

void TicqDCM::Listen(std::uint32_t address) {
  // The port found free may be taken by another program before it is bound
  // here; the next free one is tried then. A port of 0 lets the system
  // choose one; 0 stays what is announced.
  for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
    ListenPort = net::FindFreePort();
    Listener = std::make_unique<net::TSrvSocket>();
    Listener->OnClientConnect = [this](net::TSrvSocket*, std::unique_ptr<net::TMySocket> socket) {
      AcceptConnection(std::move(socket));
    };
    if (Listener->Listen(ListenPort, address) || ListenPort == 0) break;
  }
  // An address that is not this host's: nobody can reach us, and no port
  // is announced.
  if (!Listener->Listening) ListenPort = 0;
}

TicqDCM::~TicqDCM() {
  IdleTimer->SetEnabled(false);
  IdleTimer->SetOnTimer(nullptr);
  IdleTimer.reset();
  if (Destroying) return;
  Destroying = true;
  Listener->OnClientConnect = nullptr;
  Listener->Close();
  Listener.reset();
  while (!Peers.empty()) RemovePeer(Peers.front()->UIN);
  // Connections whose peer never became known are in no record.
  while (!Connections.empty()) {
    TicqBaseDC* connection = Connections.front().get();
    CloseConnection(connection);
  }
}

void TicqDCM::AddOrUpdatePeer(std::uint32_t UIN, std::uint32_t Cookie, std::uint32_t ExternalIP,
                              std::uint32_t InternalIP, std::uint16_t Port) {
  if (TDCPeerInfo* peer = FindPeer(UIN)) {
    peer->Cookie = Cookie;
    peer->ExternalIP = ExternalIP;
    peer->InternalIP = InternalIP;
    peer->Port = Port;
    peer->Ready = 0;
    CloseConnectionsOf(*peer);
    return;
  }
  auto peer = std::make_unique<TDCPeerInfo>();
  peer->UIN = UIN;
  peer->Cookie = Cookie;
  peer->ExternalIP = ExternalIP;
  peer->InternalIP = InternalIP;
  peer->Port = Port;
  peer->Conn.fill(nullptr);
  Peers.push_back(std::move(peer));
}

void TicqDCM::CloseConnectionsOf(TDCPeerInfo& peer) {
  for (std::size_t slot = peer.Conn.size(); slot-- > 0;) {
    if (peer.Conn[slot] != nullptr) CloseConnection(peer.Conn[slot]);
  }
}

void TicqDCM::RemovePeer(std::uint32_t UIN) {
  const auto found = std::find_if(Peers.begin(), Peers.end(),
                                  [UIN](const auto& peer) { return peer->UIN == UIN; });
  if (found == Peers.end()) return;
  CloseConnectionsOf(**found);
  Peers.erase(found);
}

TDCPeerInfo* TicqDCM::FindPeer(std::uint32_t UIN) {
  for (const auto& peer : Peers) {
    if (peer->UIN == UIN) return peer.get();
  }
  return nullptr;
}

void TicqDCM::CloseConnection(TicqBaseDC*& connection) {
  TicqBaseDC* const target = std::exchange(connection, nullptr);
  if (target == nullptr) return;
  const auto found = std::find_if(Connections.begin(), Connections.end(),
                                  [target](const auto& held) { return held.get() == target; });
  if (found == Connections.end()) return;
  std::unique_ptr<TicqBaseDC> closing = std::move(*found);
  Connections.erase(found);
  if (LastAccepted == target) LastAccepted = nullptr;
  // Any other record that still names it lets go too.
  for (const auto& peer : Peers) {
    for (TicqBaseDC*& slot : peer->Conn) {
      if (slot == target) slot = nullptr;
    }
  }
  if (closing->Socket && closing->Socket->IsConnected()) closing->Socket->Disconnect();
  closing->Detach();
  if (!closing->InOwnEvent()) return;  // released here and now
  // The connection's own socket event is running: it is released once that
  // has returned. A dropped task releases it too.
  std::shared_ptr<TicqBaseDC> released(std::move(closing));
  platform::Dispatcher::instance().post([released] {});
}

bool TicqDCM::SendToPeer(std::uint32_t UIN, icq::TPacketBuffer& Packet) {
  TDCPeerInfo* peer = FindPeer(UIN);
  if (peer == nullptr || peer->Ready != 1 || peer->Conn[0] == nullptr) return false;
  return peer->Conn[0]->SendPacket(Packet);
}

void TicqDCM::CheckTimeouts() {
  CloseExpiredHandshakes();
  if (Peers.empty()) return;
  const std::uint32_t now = Now();
  for (const auto& peer : Peers) {
    if (peer->Conn[0] == nullptr) continue;
    if (platform::TicksSince(now, peer->LastActivity) > kIdleTimeoutMs) {
      CloseConnection(peer->Conn[0]);
    }
  }
}

std::size_t TicqDCM::PendingCount() const {
  return static_cast<std::size_t>(std::count_if(
      Connections.begin(), Connections.end(),
      [](const auto& connection) { return !connection->HandshakeDone(); }));
}

void TicqDCM::CloseExpiredHandshakes() {
  const std::uint32_t now = Now();
  std::vector<TicqBaseDC*> expired;
  for (const auto& connection : Connections) {
    if (!connection->HandshakeDone() &&
        platform::TicksSince(now, connection->AcceptedAt) > kHandshakeTimeoutMs) {
      expired.push_back(connection.get());
    }
  }
  // Silently, as for any peer that never finished its handshake.
  for (TicqBaseDC* connection : expired) CloseConnection(connection);
}

void TicqDCM::CloseOldestPendingBeyondCap() {
  if (PendingCount() < kMaxPending) return;
  // Connections are kept in the order they came.
  const auto oldest = std::find_if(Connections.begin(), Connections.end(), [](const auto& held) {
    return !held->HandshakeDone();
  });
  TicqBaseDC* connection = oldest->get();
  CloseConnection(connection);
}

void TicqDCM::DoError(void* /*Sender*/, icq::TErrorType ErrorType, const std::string& ErrorMsg) {
  // A copy: the handler may let go of this manager and its stored event.
  const TErrorEvent handler = OnError;
  if (handler) handler(this, ErrorType, ErrorMsg);
}

void TicqDCM::AcceptConnection(std::unique_ptr<net::TMySocket> socket) {
  CloseOldestPendingBeyondCap();
  PeerSession::Config config;
  config.ownUIN = OwnUIN;
  config.incoming = true;
  // Read before anything else can happen to the handle: its worker closes
  // it only after an event has reached this thread, which is busy here.
  config.sourceAddress = RemoteIPv4(socket->GetHandle());
  config.ownPort = OwnInfo.Port;
  config.ownExternalIP = OwnInfo.ExternalIP;
  config.ownInternalIP = OwnInfo.InternalIP;
  auto connection = std::make_unique<TicqDCnormal>(config, std::move(socket));
  connection->AcceptedAt = Now();
  connection->Manager = this;
  connection->OnError = [this](TicqBaseDC* sender, icq::TErrorType type, const std::string& text) {
    DoError(sender, type, text);
  };
  connection->OnPktTrace = [this](TicqBaseDC* sender, const void* buffer, std::uint32_t length,
                                  bool incoming, std::uint32_t uin) {
    const TicqBaseDC::TPktTraceEvent handler = OnPktTrace;
    if (handler) handler(sender, buffer, length, incoming, uin);
  };
  connection->OnPeerMessage = [this](net::TMySocket* sender, std::uint32_t uin,
                                     icq::TPacketBuffer& packet, std::uint32_t length) {
    // A copy: the handler may free this manager's stored event.
    const TicqBaseDC::TPeerMessageEvent handler = OnPeerMessage;
    if (handler) handler(sender, uin, packet, length);
  };
  LastAccepted = connection.get();
  Connections.push_back(std::move(connection));
}

}  // namespace direct
