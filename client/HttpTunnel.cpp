// The HTTP tunnel of TICQNet: with Proxy.Type P_HTTP every connection is an
// HTTP/1.0 request to the user's HTTP proxy, addressed to the tunnelling
// gateway, which holds the TCP connection to the ICQ server. GET /hello
// opens a session; GET /monitor, one after another, fetches what the server
// sent; POST /data delivers the login packet (which server to connect to)
// and then the client's FLAPs. Every body, both ways, is a sequence of
// tunnel packets: a 16-bit length of what follows, version, type, 8 bytes,
// payload.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "client/ICQNet.h"
#include "client/ReleaseSocket.h"
#include "net/EventSocket.h"
#include "net/HttpText.h"
#include "net/ProxySockets.h"

namespace icq {

namespace {

constexpr std::uint16_t kTunnelVersion = 0x0443;
constexpr std::uint16_t kTypeHelloReply = 2;
constexpr std::uint16_t kTypeLogin = 3;
constexpr std::uint16_t kTypeData = 5;
constexpr std::uint16_t kTypeClosed = 7;
// The length field's value covers version, type, the 8 fixed bytes and the
// payload: a packet shorter than 12 has no room for its header.
constexpr std::uint16_t kTunnelHeaderAfterLength = 12;
constexpr std::size_t kTunnelHeaderSize = 14;
constexpr std::uint16_t kMaxTunnelPacket = 8192;
constexpr std::uint16_t kDefaultHttpPort = 80;

constexpr char kUserAgent[] = "user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)";

std::uint16_t ReadWord(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// The authority part of the hello URL: the gateway's port (a setting of
// ours) only when it is not the HTTP default, so that the requests to the
// original gateway stay as they were.
std::string Authority(const std::string& host, std::uint16_t port) {
  if (port == kDefaultHttpPort || port == 0) return host;
  return host + ":" + std::to_string(port);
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

std::string TICQNet::TunnelRequest(const char* method, const std::string& path,
                                   const std::string& host, std::uint16_t port,
                                   std::size_t bodyLength) const {
  const std::string authority = Authority(host, port);
  std::string text = std::string(method) + " http://" + authority + path + " HTTP/1.0\r\n";
  text += kUserAgent;
  text += "\r\n";
  if (bodyLength > 0) text += "content-length: " + std::to_string(bodyLength) + "\r\n";
  if (Proxy.Auth) {
    text +=
        "Proxy-Authorization: Basic " + net::Base64Encode(Proxy.UserID + ":" + Proxy.Pass) + "\r\n";
  }
  text += "cache-control: no-store, no-cache\r\n";
  text += "host: " + authority + "\r\n";
  text += "connection: close\r\n";
  text += "pragma: no-cache\r\n";
  text += "\r\n";
  return text;
}

void TICQNet::ReopenMonitor() {
  ReleaseSocket(MainSocket);
  std::shared_ptr<net::THTTPSocket> socket = TunnelSocket(TunnelHost, TunnelPort);
  WireSocket(*socket);
  MainSocket = socket;
  socket->Connect();
}

void TICQNet::ReopenData() {
  ReleaseSocket(DataSocket);
  std::shared_ptr<net::THTTPSocket> socket = TunnelSocket(TunnelHost, TunnelPort);
  WireSocket(*socket);
  DataSocket = socket;
  socket->Connect();
}

void TICQNet::TunnelConnect(net::TEventSocket* Sender) {
  if (Sender == MainSocket.get()) {
    if (!HelloSent) {
      HelloSent = true;
      MainSocket->SendStr(TunnelRequest("GET", "/hello", HTTPGatewayHost, HTTPGatewayPort, 0));
    } else {
      // The gateway's host as its hello reply named it, port and all: the
      // reply's port field is where the socket is said to go, not part of
      // the URL.
      MainSocket->SendStr(
          TunnelRequest("GET", "/monitor?sid=" + SessionID, TunnelHost, kDefaultHttpPort, 0));
    }
  } else if (DataSocket && Sender == DataSocket.get()) {
    DataReady = true;
    TunnelFlush();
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
    DataReady = false;
    ReopenData();
  }
}

void TICQNet::SendTunnelPacket(std::uint16_t type, const std::uint8_t* payload,
                               std::size_t length) {
  const std::size_t packetLength = length + kTunnelHeaderAfterLength;
  std::uint8_t header[kTunnelHeaderSize] = {static_cast<std::uint8_t>(packetLength >> 8),
                                            static_cast<std::uint8_t>(packetLength & 0xFF),
                                            static_cast<std::uint8_t>(kTunnelVersion >> 8),
                                            static_cast<std::uint8_t>(kTunnelVersion & 0xFF),
                                            static_cast<std::uint8_t>(type >> 8),
                                            static_cast<std::uint8_t>(type & 0xFF),
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            1};
  ++TunnelSeq;
  DataSocket->SendStr(TunnelRequest("POST",
                                    "/data?sid=" + SessionID + "&seq=" + std::to_string(TunnelSeq),
                                    TunnelHost, kDefaultHttpPort, length + kTunnelHeaderSize));
  DataSocket->SendData(header, sizeof header);
  if (payload != nullptr && length > 0) DataSocket->SendData(payload, length);
}

void TICQNet::TunnelFlush() {
  if (!DataReady || !DataSocket) return;
  if (LoginPending) {
    TPacketBuffer login;
    PktReset(login);
    PktAddWStr(login, Host);
    PktAddInt(login, Port, 2);
    SendTunnelPacket(kTypeLogin, login.Buf, login.Len);
    LoginPending = false;
    {
      const net::NetBufferLock lock(TunnelQueue);
      TunnelQueue.Clear();
    }
    // The connection carries one request: what was queued meanwhile goes
    // with the next one, once the response has come.
    DataReady = false;
    return;
  }
  std::vector<std::uint8_t> payload;
  {
    const net::NetBufferLock lock(TunnelQueue);
    payload = TunnelQueue.TakeAll();
  }
  if (payload.empty()) return;
  // Every FLAP queued so far in one POST.
  SendTunnelPacket(kTypeData, payload.data(), payload.size());
  DataReady = false;
}

void TICQNet::TunnelHandleBody(const std::uint8_t* bytes, std::size_t count) {
  if (bytes == nullptr) return;
  const std::weak_ptr<char> life = Life;
  const std::uint64_t connectsBefore = ConnectCount;
  const net::TEventSocket* monitor = MainSocket.get();
  std::uint8_t packet[kMaxTunnelPacket + 2];
  std::size_t consumed = 0;
  while (count - consumed >= 2) {
    const std::uint16_t length = ReadWord(bytes + consumed);
    if (length > kMaxTunnelPacket || length < kTunnelHeaderAfterLength) return;
    // A packet that reaches past the end of the body is no packet: nothing
    // beyond the body is read.
    if (length > count - consumed - 2) return;
    std::memcpy(packet, bytes + consumed, length + 2u);
    consumed += length + 2u;
    TunnelHandlePacket(packet, length);
    if (life.expired()) return;
    // The rest of this body belonged to the tunnel that a handler closed or
    // replaced.
    if (ConnectCount != connectsBefore || MainSocket.get() != monitor) return;
  }
}

void TICQNet::TunnelHandlePacket(const std::uint8_t* packet, std::uint16_t length) {
  const std::size_t size = length + 2u;  // with the length field
  switch (ReadWord(packet + 4)) {
    case kTypeHelloReply: {
      constexpr std::size_t kIdAt = 12;
      constexpr std::size_t kIdSize = 16;
      constexpr std::size_t kHostAt = kIdAt + kIdSize;
      if (size < kHostAt + 2) return;
      const std::size_t hostLength = ReadWord(packet + kHostAt);
      if (size < kHostAt + 2 + hostLength + 2) return;
      std::string session;
      for (std::size_t i = 0; i < kIdSize; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", packet[kIdAt + i]);
        session += digits;
      }
      TunnelSeq = 0;
      SessionID = session;
      TunnelHost.assign(reinterpret_cast<const char*>(packet + kHostAt + 2), hostLength);
      const std::uint8_t* port = packet + kHostAt + 2 + hostLength;
      TunnelPort = static_cast<std::uint16_t>(port[0] | port[1] << 8);
      LoginPending = true;
      ReopenData();
      break;
    }
    case kTypeData:
      ReceiveBytes(packet + kTunnelHeaderSize, length - kTunnelHeaderAfterLength);
      break;
    case kTypeClosed: {
      CloseSockets();
      lastFailure_ = TFailure{TFailureKind::ConnectionLost,
                              "the HTTP gateway's connection to the server ended", 0, {},
                              Proxy.Host + ":" + std::to_string(Proxy.Port)};
      if (OnError) {
        const std::weak_ptr<char> life = Life;
        OnError(this, ERR_PROXY, GetErrorText(ErrLang, ERRMSG_HTTP_INIT));
        if (life.expired()) return;
      }
      if (OnConnectError) OnConnectError(this);
      break;
    }
    default:
      break;
  }
}

}  // namespace icq
