#include "client/ICQNet.h"

#include <algorithm>
#include <cstring>

#include "client/ReleaseSocket.h"
#include "icq/WireWord.h"
#include "net/EventSocket.h"
#include "net/ProxySockets.h"

namespace icq {

namespace {

template <class Socket>
std::shared_ptr<net::TEventSocket> ThroughProxy(const TICQNet& owner) {
  auto socket = std::make_shared<Socket>();
  socket->Host = owner.Proxy.Host;
  socket->Port = owner.Proxy.Port;
  socket->DestHost = owner.Host;
  socket->DestPort = owner.Port;
  return socket;
}

}  // namespace

TICQNet::TICQNet() = default;

TICQNet::~TICQNet() {
  CloseSockets();
}

void TICQNet::Connect() {
  InCount = 0;
  HdrDone = false;
  FramerStopped = false;
  ++ConnectCount;
  CloseSockets();
  tunnel_.start({HTTPGatewayHost, HTTPGatewayPort}, {Host, Port});

  std::shared_ptr<net::TEventSocket> socket;
  switch (Proxy.Type) {
    case P_NONE:
      socket = std::make_shared<net::TEventSocket>();
      socket->Host = Host;
      socket->Port = Port;
      socket->ProxyReady = true;
      break;
    case P_SOCKS4:
      socket = ThroughProxy<net::TSOCKS4Socket>(*this);
      break;
    case P_SOCKS5:
      socket = ThroughProxy<net::TSOCKS5Socket>(*this);
      break;
    case P_HTTPS:
      socket = ThroughProxy<net::THTTPSSocket>(*this);
      break;
    case P_HTTP:
      // The tunnel: every connection is an HTTP request to the proxy; the
      // first one says hello to the gateway.
      socket = TunnelSocket(HTTPGatewayHost, HTTPGatewayPort);
      break;
  }
  // A value outside the enumeration opens nothing.
  if (!socket) return;

  socket->Proxy = Proxy;
  socket->ErrLang = ErrLang;
  WireSocket(*socket);

  MainSocket = socket;
  // A socket that cannot be created reports at once, from inside this call.
  socket->Connect();
}

void TICQNet::WireSocket(net::TEventSocket& socket) {
  // The socket raises nothing once it has been released, and this object
  // releases it before it goes, so `this` outlives every call below.
  socket.OnConnect = [this](net::TEventSocket* sender) { SockConnect(sender); };
  socket.OnError = [this](net::TEventSocket* sender, TErrorType type, const std::string& text) {
    SockError(sender, type, text);
  };
  socket.OnConnectError = [this](net::TEventSocket* sender) { SockConnectError(sender); };
  socket.OnDisconnect = [this](net::TEventSocket* sender) { SockDisconnect(sender); };
  socket.OnDataAvailable = [this](net::TEventSocket* sender, const void* buffer,
                                  std::uint32_t length) {
    SockDataAvailable(sender, buffer, length);
  };
}

void TICQNet::Send(const void* data, std::size_t count) {
  if (Proxy.Type == P_HTTP) {
    // Queued for the next POST, which leaves at once if the data
    // connection is ready.
    if (OnPktDump) {
      const std::weak_ptr<char> life = Life;
      OnPktDump(this, data, static_cast<std::uint32_t>(count), false);
      if (life.expired()) return;
    }
    tunnel_.queue({static_cast<const std::uint8_t*>(data), count});
    TunnelFlush();
    return;
  }
  if (!MainSocket) return;
  if (OnPktDump) {
    const std::weak_ptr<char> life = Life;
    OnPktDump(this, data, static_cast<std::uint32_t>(count), false);
    if (life.expired()) return;
    // The handler may have closed the connection.
    if (!MainSocket) return;
  }
  MainSocket->SendData(data, count);
}

void TICQNet::CloseSockets() {
  ReleaseSocket(MainSocket);
  ReleaseSocket(DataSocket);
}

void TICQNet::Disconnect() {
  CloseSockets();
  lastFailure_ = TFailure{TFailureKind::Disconnected, "disconnected", 0, {}, {}};
  if (OnDisconnect) OnDisconnect(this);
}

void TICQNet::ReleaseOtherSocket(const net::TEventSocket* Sender) {
  // The sender has closed itself and stays in its field until the next
  // Connect.
  if (Sender == MainSocket.get()) {
    ReleaseSocket(DataSocket);
  } else {
    ReleaseSocket(MainSocket);
  }
}

void TICQNet::SockConnect(net::TEventSocket* Sender) {
  // The server speaks first: nothing to do but for the tunnel, whose every
  // connection carries a request of the client's.
  if (Proxy.Type == P_HTTP) TunnelConnect(Sender);
}

void TICQNet::SockError(net::TEventSocket* Sender, TErrorType ErrorType,
                        const std::string& ErrorMsg) {
  lastFailure_ = SocketFailure(*Sender);
  ReleaseOtherSocket(Sender);
  if (OnError) {
    const std::weak_ptr<char> life = Life;
    OnError(this, ErrorType, ErrorMsg);
    if (life.expired()) return;
  }
  if (OnConnectError) OnConnectError(this);
}

void TICQNet::SockConnectError(net::TEventSocket* Sender) {
  lastFailure_ = SocketFailure(*Sender);
  ReleaseOtherSocket(Sender);
  if (OnConnectError) OnConnectError(this);
}

void TICQNet::SockDisconnect(net::TEventSocket* Sender) {
  // A proxy that hangs up before its negotiation is done is not the server.
  const bool byProxy = Proxy.Type != P_NONE && !Sender->ProxyReady;
  lastFailure_ = TFailure{TFailureKind::ConnectionLost,
                          byProxy ? "the proxy closed the connection"
                                  : "the server closed the connection",
                          0, {}, Sender->Host + ":" + std::to_string(Sender->Port)};
  ReleaseOtherSocket(Sender);
  if (OnDisconnect) OnDisconnect(this);
}

void TICQNet::SockDataAvailable(net::TEventSocket* Sender, const void* Buffer,
                                std::uint32_t BufLen) {
  if (Proxy.Type == P_HTTP) {
    TunnelData(Sender, static_cast<const std::uint8_t*>(Buffer), BufLen);
    return;
  }
  if (Sender != MainSocket.get()) return;
  ReceiveBytes(static_cast<const std::uint8_t*>(Buffer), BufLen);
}

void TICQNet::FramingError(int textId) {
  FramerStopped = true;
  const std::uint64_t connectsBefore = ConnectCount;
  if (OnError) {
    const std::weak_ptr<char> life = Life;
    OnError(this, ERR_PROTOCOL, GetErrorText(ErrLang, textId));
    if (life.expired()) return;
  }
  // A handler that opened a new connection keeps it: only the one that
  // sent the bad bytes goes.
  if (ConnectCount == connectsBefore) CloseSockets();
}

namespace {

TFLAPHeader ReadFLAPHeader(const std::uint8_t* bytes) {
  return {bytes[0], bytes[1], WordAt(bytes + 2), WordAt(bytes + 4)};
}

}  // namespace

bool TICQNet::DeliverFLAP(const TFLAPHeader& header, const std::uint8_t* flap,
                          const std::weak_ptr<char>& life) {
  // Tested only now, so that a bad packet is reported once it is whole.
  if (header.Ident != kFLAPIdent) {
    FramingError(ERRMSG_MALFORMED_PACKET);
    return false;
  }
  if (OnPktDump) {
    OnPktDump(this, flap, static_cast<std::uint32_t>(FLAP_HDR_SIZE + header.DataLen), true);
    if (life.expired()) return false;
  }
  if (OnHandlePkt) {
    OnHandlePkt(header, flap + FLAP_HDR_SIZE);
    if (life.expired()) return false;
  }
  return true;
}

void TICQNet::ReceiveBytes(const std::uint8_t* buffer, std::size_t count) {
  if (!buffer) return;
  const std::weak_ptr<char> life = Life;
  std::size_t i = 0;
  // The handlers may close or reopen the connection, feed the framer
  // themselves, or destroy this object. The loop keeps nothing of its own
  // across them but its place in the block: the rest of the block continues
  // with whatever state they left.
  while (i < count) {
    // Also after a handler below has met a framing error in bytes of its
    // own: nothing more is taken until Connect.
    if (FramerStopped) return;

    // A FLAP that starts and ends inside the block is handed out where it
    // lies: most FLAPs are, and copying them would cost more than framing.
    if (InCount == 0 && count - i >= FLAP_HDR_SIZE) {
      const TFLAPHeader header = ReadFLAPHeader(buffer + i);
      if (header.DataLen > kMaxFLAPData) {
        FramingError(ERRMSG_PACKET_TOO_LONG);
        return;
      }
      const std::size_t length = FLAP_HDR_SIZE + header.DataLen;
      if (count - i >= length) {
        const std::uint8_t* flap = buffer + i;
        i += length;
        if (!DeliverFLAP(header, flap, life)) return;
        continue;
      }
    }

    // Otherwise the FLAP is assembled in InBuf across blocks. Between calls
    // InCount is under 6 before the header and under DataLen + 6 <= InBuf's
    // size after it, so the copies stay inside.
    if (!HdrDone) {
      const std::size_t take = std::min<std::size_t>(FLAP_HDR_SIZE - InCount, count - i);
      std::memcpy(InBuf.data() + InCount, buffer + i, take);
      InCount = static_cast<std::uint16_t>(InCount + take);
      i += take;
      if (InCount < FLAP_HDR_SIZE) return;
      HdrDone = true;
      InHdr = ReadFLAPHeader(InBuf.data());
      if (InHdr.DataLen > kMaxFLAPData) {
        FramingError(ERRMSG_PACKET_TOO_LONG);
        return;
      }
    }
    const std::size_t length = FLAP_HDR_SIZE + InHdr.DataLen;
    const std::size_t take = std::min(length - InCount, count - i);
    std::memcpy(InBuf.data() + InCount, buffer + i, take);
    InCount = static_cast<std::uint16_t>(InCount + take);
    i += take;
    if (InCount == length) {
      const TFLAPHeader header = InHdr;
      InCount = 0;
      HdrDone = false;
      if (!DeliverFLAP(header, InBuf.data(), life)) return;
    }
  }
}

}  // namespace icq
