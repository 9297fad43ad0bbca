// The client's link to the ICQ server: it owns the socket of the current
// connection (direct, or through a SOCKS4, SOCKS5 or HTTPS proxy), sends
// finished FLAP packets, reassembles the received byte stream into whole
// FLAPs, checks them and hands each one to the client's dispatcher.
//
// The FLAP sequence counter is not kept here: what Send is given goes out
// as it is.
//
// Failures end in events, never in exceptions:
//   - a socket error: OnError with the socket's type and text, then
//     OnConnectError;
//   - a connection that could not be made: OnConnectError;
//   - the server closed the connection: OnDisconnect;
//   - a FLAP longer than the protocol allows, or a complete FLAP that does
//     not start with 0x2A: OnError (ERR_PROTOCOL) and the sockets are
//     released; further received bytes are dropped until the next Connect.
//
// Threads: everything, events included, runs on the main thread; the
// sockets' events reach it through the dispatcher. Any event handler may
// call Connect, Send, Disconnect or CloseSockets, and the owner may even
// destroy the object from inside one of its events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/ConnectionFailure.h"
#include "client/TunnelSession.h"
#include "icq/ICQLang.h"
#include "icq/ICQTypes.h"
#include "icq/PacketBuffer.h"
#include "net/ProxySettings.h"

namespace net {
class TEventSocket;
class THTTPSocket;
}  // namespace net

namespace icq {

class TICQNet {
 public:
  TICQNet();
  // Releases both sockets; no event follows.
  ~TICQNet();
  TICQNet(const TICQNet&) = delete;
  TICQNet& operator=(const TICQNet&) = delete;

  // Settings, read by Connect. With a proxy, Host:Port is the destination
  // that the proxy connects to.
  std::string Host;
  std::uint16_t Port = 0;
  // The proxy, if any, and its credentials; with Proxy.Resolve the proxy
  // resolves Host instead of this side.
  net::TProxySettings Proxy;
  // Language of every error text, the sockets' included.
  TICQLangType ErrLang = LANG_EN;
  // The HTTP tunnelling gateway, for P_HTTP. The port is a setting of ours,
  // so that a gateway elsewhere can be reached; at 80 the requests are
  // exactly those of the original gateway.
  std::string HTTPGatewayHost = "http.proxy.icq.com";
  std::uint16_t HTTPGatewayPort = 80;

  std::function<void(TICQNet* Sender, TErrorType ErrorType, const std::string& ErrorMsg)> OnError;
  // A complete FLAP: the header with Seq and DataLen in host order, and its
  // DataLen data bytes, valid only during the call.
  std::function<void(const TFLAPHeader& Header, const std::uint8_t* Data)> OnHandlePkt;
  std::function<void(TICQNet* Sender)> OnDisconnect;
  std::function<void(TICQNet* Sender)> OnConnectError;
  // A raw copy of every FLAP, header included: each one received, before
  // OnHandlePkt, and each one about to be sent.
  std::function<void(TICQNet* Sender, const void* Buffer, std::uint32_t BufLen, bool Incoming)>
      OnPktDump;

  // Releases any previous sockets, resets the framer and starts a new
  // connection; returns at once, the outcome arrives through the events.
  void Connect();
  // Sends one finished FLAP; without a socket it is dropped, undumped.
  void Send(const void* data, std::size_t count);
  // Releases both sockets without an event.
  void CloseSockets();
  // CloseSockets, then OnDisconnect (also when there was no socket).
  void Disconnect();

  // The framer: takes received bytes and raises OnPktDump and
  // OnHandlePkt for each complete FLAP. FLAPs may be split or joined in any
  // way across calls. Public so that tests can feed it directly.
  void ReceiveBytes(const std::uint8_t* buffer, std::size_t count);

  bool HasSocket() const { return MainSocket != nullptr; }

  // The HTTP tunnel's state: what the last hello reply named, and the
  // number of the last POST.
  const TunnelSession& Tunnel() const { return tunnel_; }

  // Why the connection ended, set before OnConnectError and OnDisconnect
  // (and before the OnError that comes ahead of a socket's failure): the
  // socket's failure, the other side's close, the gateway's end of the
  // tunnel, or Disconnected for Disconnect's own OnDisconnect. A framing
  // error leaves it as it was.
  const TFailure& LastFailure() const { return lastFailure_; }

 private:
  static constexpr std::uint16_t kMaxFLAPData = 8192;
  static constexpr std::uint8_t kFLAPIdent = 0x2A;

  void SockConnect(net::TEventSocket* Sender);
  void SockError(net::TEventSocket* Sender, TErrorType ErrorType, const std::string& ErrorMsg);
  void SockConnectError(net::TEventSocket* Sender);
  void SockDisconnect(net::TEventSocket* Sender);
  void SockDataAvailable(net::TEventSocket* Sender, const void* Buffer, std::uint32_t BufLen);

  // Checks a whole FLAP (`flap`: header and data) and raises OnPktDump and
  // OnHandlePkt for it; false when the framer must stop reading the block
  // (a framing error, or the handler destroyed the object).
  bool DeliverFLAP(const TFLAPHeader& header, const std::uint8_t* flap,
                   const std::weak_ptr<char>& life);

  void ReleaseOtherSocket(const net::TEventSocket* Sender);
  void FramingError(int textId);
  void WireSocket(net::TEventSocket& socket);

  // The HTTP tunnel's socket side (HttpTunnel.cpp).
  void TunnelConnect(net::TEventSocket* Sender);
  void TunnelData(net::TEventSocket* Sender, const std::uint8_t* body, std::uint32_t length);
  std::shared_ptr<net::THTTPSocket> TunnelSocket(const std::string& destHost,
                                                 std::uint16_t destPort);
  void ReopenMonitor();
  void ReopenData();
  void TunnelFlush();
  void TunnelHandleBody(const std::uint8_t* bytes, std::size_t count);
  void ActOnTunnelEvent(const TunnelEvent& event);
  // Sends `request` through the proxy on `socket`.
  void SendTunnelRequest(net::TEventSocket& socket, const TunnelRequest& request) const;

  // Receive assembly: one whole FLAP, header and data. On the heap, where
  // the sanitizers watch its bounds.
  std::vector<std::uint8_t> InBuf = std::vector<std::uint8_t>(FLAP_HDR_SIZE + kMaxFLAPData);
  std::uint16_t InCount = 0;
  TFLAPHeader InHdr{};
  bool HdrDone = false;
  // A framing error stopped the framer; Connect restarts it.
  bool FramerStopped = false;
  // Counts Connect calls, so that code that raised an event can tell
  // whether the handler opened a new connection meanwhile.
  std::uint64_t ConnectCount = 0;

  TFailure lastFailure_;

  std::shared_ptr<net::TEventSocket> MainSocket;
  // The HTTP tunnel's second connection; none until the tunnel exists.
  std::shared_ptr<net::THTTPSocket> DataSocket;
  TunnelSession tunnel_;

  // Goes with the object: code that raises an event and has more to do
  // afterwards holds a weak reference, and returns at once if the handler
  // destroyed the object.
  std::shared_ptr<char> Life = std::make_shared<char>();
};

}  // namespace icq
