// The direct-connection manager: it listens on a port of the client's port
// range, on the one address it announces for itself, accepts the
// connections other ICQ clients open to it, keeps the table of peers the
// server announced (with what their handshakes are checked against),
// closes message connections idle for 324 s, sends to a peer over its
// connection, and passes up everything the connections report. It never
// opens a connection itself.
//
// Strangers cost little: at most kMaxPending connections wait for their
// handshake at a time (a newer one pushes the oldest out), and each has
// kHandshakeTimeoutMs to finish it; both go without an error or an answer.
//
// Main thread only: the listener's accepts, the connections' socket events
// and the idle timer's ticks all run there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "direct/PeerConnection.h"
#include "icq/ICQTypes.h"
#include "icq/PacketBuffer.h"
#include "net/TCPServer.h"
#include "net/ThreadTimer.h"

namespace direct {

class TicqDCM {
 public:
  using TErrorEvent =
      std::function<void(void* Sender, icq::TErrorType ErrorType, const std::string& ErrorMsg)>;
  using TTickSource = std::function<std::uint32_t()>;

  // A message connection silent this long is closed.
  static constexpr std::uint32_t kIdleTimeoutMs = 324'000;
  // Connections not yet through their handshake: how many may wait at a
  // time, and how long each may take from its accept.
  static constexpr std::size_t kMaxPending = 64;
  static constexpr std::uint32_t kHandshakeTimeoutMs = 10'000;

  // Listens on, and announces, the address the local host name resolves to.
  explicit TicqDCM(std::uint32_t ownUIN);
  // Listens on, and announces, `address` (IPv4, network byte order).
  TicqDCM(std::uint32_t ownUIN, std::uint32_t address);
  virtual ~TicqDCM();
  TicqDCM(const TicqDCM&) = delete;
  TicqDCM& operator=(const TicqDCM&) = delete;

  std::unique_ptr<net::TSrvSocket> Listener;
  TicqBaseDC* LastAccepted = nullptr;
  // 0 when no port of the range was free (the system then chose one, which
  // is not announced) or when nothing listens.
  std::uint16_t ListenPort = 0;

  TErrorEvent OnError;
  TicqBaseDC::TPktTraceEvent OnPktTrace;
  TicqBaseDC::TPeerMessageEvent OnPeerMessage;

  TDCPeerInfo OwnInfo;
  bool Destroying = false;
  std::unique_ptr<net::TTHreadTimer> IdleTimer;
  std::uint32_t OwnUIN = 0;
  std::vector<std::unique_ptr<TicqBaseDC>> Connections;
  std::vector<std::unique_ptr<TDCPeerInfo>> Peers;

  // The milliseconds of idle time are counted with this; tests drive it.
  TTickSource TickSource;

  // A user-online notification with direct-connection data: a new record,
  // or new data for a known one (then its connections are closed).
  void AddOrUpdatePeer(std::uint32_t UIN, std::uint32_t Cookie, std::uint32_t ExternalIP,
                       std::uint32_t InternalIP, std::uint16_t Port);
  void RemovePeer(std::uint32_t UIN);
  // The peer's record, or null.
  TDCPeerInfo* FindPeer(std::uint32_t UIN);
  // Takes the connection out of the manager, disconnects its socket and
  // releases it (from the dispatcher, once the event that may be running on
  // it has returned); `connection` becomes null. Null, or a connection the
  // manager does not hold, only clears `connection`.
  void CloseConnection(TicqBaseDC*& connection);
  // Sends over the peer's message connection once its handshake is done;
  // false, with nothing sent, otherwise.
  bool SendToPeer(std::uint32_t UIN, icq::TPacketBuffer& Packet);
  // Every second from IdleTimer: connections past their handshake time,
  // then idle message connections.
  void CheckTimeouts();
  // Connections accepted and not yet through their handshake.
  std::size_t PendingCount() const;

  virtual void DoError(void* Sender, icq::TErrorType ErrorType, const std::string& ErrorMsg);

  std::uint32_t Now() const { return TickSource(); }

  // The listener's handler: a new incoming connection, not yet knowing its
  // peer, becomes LastAccepted. `socket` holds an accepted handle, whose
  // remote address the peer's init is checked against.
  void AcceptConnection(std::unique_ptr<net::TMySocket> socket);

 private:
  void Listen(std::uint32_t address);
  void CloseConnectionsOf(TDCPeerInfo& peer);
  void CloseExpiredHandshakes();
  // Makes room for one more connection waiting for its handshake.
  void CloseOldestPendingBeyondCap();
};

// The manager as the client component creates it.
class TDirectControl : public TicqDCM {
 public:
  using TicqDCM::TicqDCM;
};

}  // namespace direct
