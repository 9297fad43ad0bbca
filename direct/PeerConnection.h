// One direct connection that another ICQ client opened to the manager's
// listening port: the socket around a PeerSession. It feeds the session
// what the socket reads, sends what the session answers, and tells the
// manager what happened: the peer its init named (whose record it adopts),
// the end of the handshake (the record's Ready), every later packet (to the
// client's handler of peer messages) and the session's end, reported in
// the words below when it is not a silent one.
//
// Lifetime: the manager owns every connection. A connection that closes
// asks the manager to close it; the manager takes it out of its lists at
// once and releases the object only from the dispatcher, after the socket
// event that may still be running on it has returned (Detach marks it, and
// nothing the session answered is carried out after that).
//
// Main thread only: the socket's events run there.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "direct/PeerSession.h"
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
  std::uint32_t UIN = 0;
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

class TicqBaseDC : private PeerDirectory {
 public:
  using TErrorEvent = std::function<void(TicqBaseDC* Sender, icq::TErrorType ErrorType,
                                         const std::string& ErrorMsg)>;
  using TPktTraceEvent =
      std::function<void(TicqBaseDC* Sender, const void* Buffer, std::uint32_t BufLen,
                         bool Incoming, std::uint32_t UIN)>;
  using TPeerMessageEvent = std::function<void(net::TMySocket* Sender, std::uint32_t UIN,
                                               icq::TPacketBuffer& Packet, std::uint32_t Len)>;

  // `config` tells the session who we are, where the peer came from and
  // what our init announces.
  TicqBaseDC(const PeerSession::Config& config, std::unique_ptr<net::TMySocket> socket);
  virtual ~TicqBaseDC();
  TicqBaseDC(const TicqBaseDC&) = delete;
  TicqBaseDC& operator=(const TicqBaseDC&) = delete;

  TicqDCM* Manager = nullptr;

  TErrorEvent OnError;
  TPktTraceEvent OnPktTrace;
  TPeerMessageEvent OnPeerMessage;

  std::unique_ptr<net::TMySocket> Socket;
  // The tick at which the manager accepted it: the handshake has a limited
  // time from then.
  std::uint32_t AcceptedAt = 0;

  virtual void DoError(TicqBaseDC* Sender, icq::TErrorType ErrorType, const std::string& ErrorMsg);
  virtual bool Connect() = 0;
  virtual void Disconnect() = 0;
  // Sends the body in Packet.Buf[0 .. Packet.Len) behind its length prefix.
  // False when the socket is closed: the connection is then closed too and
  // must not be used any more.
  bool SendPacket(const icq::TPacketBuffer& Packet);

  // The peer's second init has been answered: its packets may reach the
  // client.
  bool HandshakeDone() const { return session_.Established(); }
  // The peer its init named; 0 before that.
  std::uint32_t PeerUIN() const { return session_.peerUIN(); }

  // Closes the connection: its socket, its place in the peer's record and
  // in the manager. Do not use the connection afterwards.
  void CloseDC();

  // The manager has let go: nothing of this connection may reach it again.
  void Detach();
  bool Detached() const { return detached_; }
  // One of its socket's events is running on it: it must not be destroyed
  // before that has returned.
  bool InOwnEvent() const { return eventDepth_ > 0; }

  // The socket's data event: feeds the bytes to the session and carries out
  // what it answers. The connection may be closed (detached) when it
  // returns.
  void SocketData(const void* buffer, std::uint32_t length);

 protected:
  // The peer's record in the manager once its init has been accepted;
  // null before, and once detached.
  TDCPeerInfo* Peer() const { return peer_; }

 private:
  // The session asks the manager for the peers the server announced.
  std::optional<AnnouncedPeer> Find(std::uint32_t uin) const override;
  void Apply(const PeerEvent& event);
  // The init passed: this connection stands for the peer from now on, and
  // replaces the peer's earlier one.
  void Adopt(std::uint32_t uin);
  bool SendWire(const std::vector<std::uint8_t>& wire);
  void PassUp(const std::vector<std::uint8_t>& packet);
  void Close(PeerCloseReason reason);
  void Trace(const std::vector<std::uint8_t>& packet);

  PeerSession session_;
  TDCPeerInfo* peer_ = nullptr;
  bool detached_ = false;
  int eventDepth_ = 0;
  friend class EventScope;
};

class TicqDCnormal : public TicqBaseDC {
 public:
  TicqDCnormal(const PeerSession::Config& config, std::unique_ptr<net::TMySocket> socket);

  bool Connect() override;
  void Disconnect() override;
};

// Loads a packet after the handshake (length prefix first) into `Packet` as
// the client's handler of peer messages takes it: the bytes past its end
// read as 0, and the cursor is the packet's total length for a message
// packet (command 0x02), 0 for any other. Returns the cursor.
std::uint32_t LoadPeerMessage(std::span<const std::uint8_t> packet, icq::TPacketBuffer& Packet);

}  // namespace direct
