// One direct connection that another ICQ client opened to the manager's
// listening port: the framing of the byte stream into packets (a 16-bit
// little-endian length, then the body), the handshake that names the peer
// and checks it against what the server announced (PeerHandshake), and the
// hand-over of every later packet to the manager. Until the handshake is
// done nothing the peer sends goes further, and a packet out of turn ends
// the connection without a word.
//
// Lifetime: the manager owns every connection. A connection that closes
// asks the manager to close it; the manager takes it out of its lists at
// once and releases the object only from the dispatcher, after the socket
// event that may still be running on it has returned (Detach marks it, and
// the framing stops at the next packet boundary).
//
// Main thread only: the socket's events run there.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "direct/PeerHandshake.h"
#include "icq/ICQTypes.h"
#include "icq/PacketBuffer.h"
#include "net/MySocket.h"

namespace direct {

class TicqBaseDC;
class TicqDCM;

// Marks a connection as busy in one of its socket's events for as long as
// it lives.
class EventScope {
 public:
  explicit EventScope(TicqBaseDC& connection);
  ~EventScope();
  EventScope(const EventScope&) = delete;
  EventScope& operator=(const EventScope&) = delete;

 private:
  TicqBaseDC& connection_;
};

// One peer as the server announced it (and, in the manager's OwnInfo, this
// client itself).
struct TDCPeerInfo {
  std::uint32_t UIN = 0;  // 0 in a connection's record while the peer is unknown
  // The cookie bytes of the server's notification read as a little-endian
  // number; the init carries it big-endian.
  std::uint32_t Cookie = 0;
  std::uint32_t ExternalIP = 0;  // network byte order
  std::uint32_t InternalIP = 0;  // network byte order
  std::uint16_t Port = 0;
  std::uint8_t Ready = 0;          // the message connection has finished its handshake
  std::uint32_t LastActivity = 0;  // tick of the last packet on the message connection
  // The peer's connections: [0] the message connection; the other kinds are
  // never opened. The connection itself, not a position in a list that
  // moves.
  std::array<TicqBaseDC*, 4> Conn{};
};

class TicqBaseDC {
 public:
  using TErrorEvent = std::function<void(TicqBaseDC* Sender, icq::TErrorType ErrorType,
                                         const std::string& ErrorMsg)>;
  using TPktTraceEvent =
      std::function<void(TicqBaseDC* Sender, const void* Buffer, std::uint32_t BufLen,
                         bool Incoming, std::uint32_t UIN)>;
  using TPeerMessageEvent = std::function<void(net::TMySocket* Sender, std::uint32_t UIN,
                                               icq::TPacketBuffer& Packet, std::uint32_t Len)>;

  // The largest body a length prefix may announce: body and prefix fit the
  // 8,192-byte packet buffer.
  static constexpr std::uint32_t kMaxBody = icq::PKT_CAPACITY - 2;

  TicqBaseDC(std::uint32_t ownUIN, bool incoming, std::unique_ptr<net::TMySocket> socket);
  virtual ~TicqBaseDC();
  TicqBaseDC(const TicqBaseDC&) = delete;
  TicqBaseDC& operator=(const TicqBaseDC&) = delete;

  TicqDCM* Manager = nullptr;
  std::uint32_t PeerUIN = 0;
  bool Incoming = true;
  // Copies of the client's proxy settings; peer connections are always
  // direct.
  icq::TProxyType ProxyType = icq::P_NONE;
  std::string ProxyHost;
  std::uint16_t ProxyPort = 0;
  bool ProxyAuth = false;
  std::string ProxyPass;
  std::string ProxyUserID;
  bool ProxyResolve = false;

  TErrorEvent OnError;
  TPktTraceEvent OnPktTrace;
  TPeerMessageEvent OnPeerMessage;

  // The connection's own provisional record until the handshake names a
  // peer of the manager's table, then that peer's record.
  TDCPeerInfo* PeerInfo = &provisional_;
  std::unique_ptr<net::TMySocket> Socket;
  icq::TPacketBuffer RecvPkt{};
  std::uint32_t RecvCount = 0;
  std::uint32_t RecvExpected = 0;
  std::uint32_t OwnUIN = 0;
  // The remote IPv4 address of the accepted socket, network byte order (0
  // when unknown): the peer's init must come from an address the server
  // announced for it.
  std::uint32_t SourceAddress = 0;
  // The tick at which the manager accepted it: the handshake has a limited
  // time from then.
  std::uint32_t AcceptedAt = 0;

  virtual void DoError(TicqBaseDC* Sender, icq::TErrorType ErrorType, const std::string& ErrorMsg);
  virtual bool Connect() = 0;
  virtual void Disconnect() = 0;
  // Sends the body in Packet.Buf[0 .. Packet.Len) behind its length prefix.
  // False when the socket is closed: the connection is then closed too and
  // must not be used any more.
  virtual bool SendPacket(icq::TPacketBuffer& Packet);
  // The handshake packets, and every packet out of turn before the
  // handshake is done (the connection is then closed); false for a packet
  // to pass on to the manager.
  virtual bool HandlePeerPacket(icq::TPacketBuffer& Packet, std::uint32_t Len);

  // The peer's second init has been answered: its packets may reach the
  // client.
  bool HandshakeDone() const { return handshake_.Established(); }

  // Closes the connection: its socket, its place in the peer's record and
  // in the manager. Do not use the connection afterwards.
  void CloseDC();

  // The manager has let go: nothing of this connection may reach it again.
  void Detach();
  bool Detached() const { return detached_; }
  // One of its socket's events is running on it: it must not be destroyed
  // before that has returned.
  bool InOwnEvent() const { return eventDepth_ > 0; }

  // The socket's data event: frames the bytes into packets and handles
  // them. The connection may be closed (detached) when it returns.
  void SocketData(const void* buffer, std::uint32_t length);

 protected:
  void SendBuilt(icq::TPacketBuffer& packet);

 private:
  // The init of a peer that is not yet known: checked against the record
  // of the peer it names before anything of that peer changes.
  void HandleInit(icq::TPacketBuffer& Packet, std::uint32_t Len);
  void AnswerInit2();
  void Trace(const icq::TPacketBuffer& Packet, std::uint32_t Len);

  TDCPeerInfo provisional_;
  PeerHandshake handshake_;
  bool detached_ = false;
  // RecvPkt holds bytes of earlier packets up to here.
  std::uint32_t staleEnd_ = 0;
  int eventDepth_ = 0;
  friend class EventScope;
};

class TicqDCnormal : public TicqBaseDC {
 public:
  TicqDCnormal(std::uint32_t ownUIN, bool incoming, std::unique_ptr<net::TMySocket> socket);

  bool Connect() override;
  void Disconnect() override;
  bool HandlePeerPacket(icq::TPacketBuffer& Packet, std::uint32_t Len) override;
};

}  // namespace direct
