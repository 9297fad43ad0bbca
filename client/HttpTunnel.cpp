// The HTTP tunnel's sockets in TICQNet: with Proxy.Type P_HTTP every
// connection is an HTTP/1.0 request to the user's HTTP proxy, addressed to
// the tunnelling gateway, which holds the TCP connection to the ICQ server.
// What each request says and what each response body means is the
// TunnelSession's; here its requests are written out and sent, its events
// turned into sockets opened and released, FLAPs framed and errors raised.
#include <string>

#include "client/ICQNet.h"
#include "client/ReleaseSocket.h"
#include "net/EventSocket.h"
#include "net/HttpText.h"
#include "net/ProxySockets.h"

namespace icq {

namespace {

constexpr char kUserAgent[] = "user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)";

// The failure's text for an end of the tunnel.
std::string EndText(TunnelEnd end) {
  switch (end) {
    case TunnelEnd::GatewayClosed:
      return "the HTTP gateway's connection to the server ended";
  }
  return "the HTTP tunnel ended";
}

}  // namespace

std::shared_ptr<net::THTTPSocket> TICQNet::TunnelSocket(const std::string& destHost,
                                                        std::uint16_t destPort) {
  auto socket = std::make_shared<net::THTTPSocket>();
  socket->Host = Proxy.Host;
  socket->Port = Proxy.Port;
  socket->DestHost = destHost;
  socket->DestPort = destPort;
  socket->ProxyReady = false;
  socket->Proxy = Proxy;
  socket->ErrLang = ErrLang;
  return socket;
}

void TICQNet::SendTunnelRequest(net::TEventSocket& socket, const TunnelRequest& request) const {
  std::string text =
      request.method + " http://" + request.authority + request.path + " HTTP/1.0\r\n";
  text += kUserAgent;
  text += "\r\n";
  if (!request.body.empty()) {
    text += "content-length: " + std::to_string(request.body.size()) + "\r\n";
  }
  if (Proxy.Auth) {
    text +=
        "Proxy-Authorization: Basic " + net::Base64Encode(Proxy.UserID + ":" + Proxy.Pass) + "\r\n";
  }
  text += "cache-control: no-store, no-cache\r\n";
  text += "host: " + request.authority + "\r\n";
  text += "connection: close\r\n";
  text += "pragma: no-cache\r\n";
  text += "\r\n";
  socket.SendStr(text);
  if (!request.body.empty()) socket.SendData(request.body.data(), request.body.size());
}

void TICQNet::ReopenMonitor() {
  ReleaseSocket(MainSocket);
  std::shared_ptr<net::THTTPSocket> socket = TunnelSocket(tunnel_.host(), tunnel_.port());
  WireSocket(*socket);
  MainSocket = socket;
  socket->Connect();
}

void TICQNet::ReopenData() {
  ReleaseSocket(DataSocket);
  std::shared_ptr<net::THTTPSocket> socket = TunnelSocket(tunnel_.host(), tunnel_.port());
  WireSocket(*socket);
  DataSocket = socket;
  socket->Connect();
}

void TICQNet::TunnelConnect(net::TEventSocket* Sender) {
  if (Sender == MainSocket.get()) {
    if (const std::optional<TunnelRequest> request = tunnel_.connected(TunnelChannel::Monitor)) {
      SendTunnelRequest(*MainSocket, *request);
    }
  } else if (DataSocket && Sender == DataSocket.get()) {
    if (const std::optional<TunnelRequest> request = tunnel_.connected(TunnelChannel::Data)) {
      SendTunnelRequest(*DataSocket, *request);
    }
  }
}

void TICQNet::TunnelData(net::TEventSocket* Sender, const std::uint8_t* body,
                         std::uint32_t length) {
  if (Sender == MainSocket.get()) {
    const std::weak_ptr<char> life = Life;
    const std::uint64_t connectsBefore = ConnectCount;
    TunnelHandleBody(body, length);
    if (life.expired()) return;
    // Unless handling the body closed the tunnel or opened a new one, the
    // next monitor request follows on a new connection.
    if (MainSocket && MainSocket.get() == Sender && ConnectCount == connectsBefore &&
        !FramerStopped) {
      ReopenMonitor();
    }
  } else if (DataSocket && Sender == DataSocket.get()) {
    // The POST's response: the next POST goes on a new connection.
    tunnel_.dataAnswered();
    ReopenData();
  }
}

void TICQNet::TunnelFlush() {
  if (!DataSocket) return;
  if (const std::optional<TunnelRequest> request = tunnel_.flush()) {
    SendTunnelRequest(*DataSocket, *request);
  }
}

void TICQNet::TunnelHandleBody(const std::uint8_t* bytes, std::size_t count) {
  if (bytes == nullptr) return;
  const std::weak_ptr<char> life = Life;
  const std::uint64_t connectsBefore = ConnectCount;
  const net::TEventSocket* monitor = MainSocket.get();
  tunnel_.monitorBody({bytes, count}, [&](const TunnelEvent& event) {
    ActOnTunnelEvent(event);
    if (life.expired()) return false;
    // The rest of this body belonged to the tunnel that a handler closed or
    // replaced.
    return ConnectCount == connectsBefore && MainSocket.get() == monitor;
  });
}

void TICQNet::ActOnTunnelEvent(const TunnelEvent& event) {
  switch (event.kind) {
    case TunnelEvent::Kind::Opened:
      ReopenData();
      break;
    case TunnelEvent::Kind::Received:
      ReceiveBytes(event.flaps.data(), event.flaps.size());
      break;
    case TunnelEvent::Kind::Closed: {
      CloseSockets();
      lastFailure_ = TFailure{TFailureKind::ConnectionLost,
                              EndText(event.end),
                              0,
                              {},
                              Proxy.Host + ":" + std::to_string(Proxy.Port)};
      if (OnError) {
        const std::weak_ptr<char> life = Life;
        OnError(this, ERR_PROXY, GetErrorText(ErrLang, ERRMSG_HTTP_INIT));
        if (life.expired()) return;
      }
      if (OnConnectError) OnConnectError(this);
      break;
    }
  }
}

}  // namespace icq
