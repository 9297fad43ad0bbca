// Sockets that reach their destination through a proxy (SOCKS4 with the
// SOCKS4A host-name form, SOCKS5 with user name and password, HTTP/1.0
// CONNECT with Basic authorisation), and the reader of one HTTP response
// per connection used by the HTTP tunnel.
//
// The owner configures Host/Port (the proxy), the Dest* fields and Proxy
// (the credentials and who resolves the name), then calls Connect. While the negotiation runs the
// owner hears nothing but OnDataSent; once the path to the destination
// stands, ProxyReady is set, OnConnect is raised, and from then on the
// socket behaves as a direct connection. Bytes that arrive in the same
// block as the end of the proxy's reply are delivered once, right after
// OnConnect, unless the owner disconnected in its OnConnect handler.
//
// A refused negotiation leaves LastError 0 and ErrorText set in ErrLang,
// disconnects, and raises OnConnectError (SOCKS) or OnError with ERR_SOCKET
// (HTTP classes, the text followed by the proxy's status).
//
// Requests are built in fixed areas and replies collected in fixed buffers
// inside the object. A value that does not fit is refused before anything
// is sent, never truncated:
//   - SOCKS4: a user id (when Proxy.Auth) over kMaxUserID bytes, or a
//     SOCKS4A host name (when Proxy.Resolve) over kMaxHostName bytes: text
//     15 through OnConnectError, at TCP connect.
//   - SOCKS5: user name and password (when Proxy.Auth, or when the server
//     asks for them) over kMaxCredentials bytes together: text 17; a host
//     name (when Proxy.Resolve) over kMaxHostName bytes: text 18; both
//     through OnConnectError.
//   - HTTPS: a request line longer than one send (TNetBuffer::kMaxChunk):
//     text 20 through OnError, at TCP connect.
//   - A response header that does not fit the response buffer (8,192
//     bytes for HTTPS, 65,536 for the HTTP reader): text 20 through OnError
//     as soon as the buffer is full.
//
// Threads: as for TEventSocket, every Do* operation and every event runs on
// the main thread, so the negotiation state needs no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/EventSocket.h"

namespace net {

// What the SOCKS classes share: the reply collected byte by byte.
class TSOCKSSocket : public TEventSocket {
 protected:
  static constexpr std::size_t kReplyBufSize = 256;

  // Failure: LastError 0, ErrorText the text `textId`, then DoConnectError.
  void NegotiationFailed(int textId);

  std::array<std::uint8_t, kReplyBufSize> ReplyBuf{};
  std::uint16_t ReplyLen = 0;
};

class TSOCKS4Socket : public TSOCKSSocket {
 public:
  // The request (8 bytes, the user id, a 0 byte) fits 256 bytes.
  static constexpr std::size_t kMaxUserID = 247;
  // The SOCKS4A host name and its 0 byte fit 256 bytes.
  static constexpr std::size_t kMaxHostName = 255;

 protected:
  void DoConnect() override;
  TReplyStep ReplyByte(std::uint8_t byte) override;
};

class TSOCKS5Socket : public TSOCKSSocket {
 public:
  // The connect request for a name (7 bytes and the name) fits 256 bytes.
  static constexpr std::size_t kMaxHostName = 249;
  // The authentication request (3 bytes, user name, password) fits 256.
  static constexpr std::size_t kMaxCredentials = 253;

 protected:
  void DoConnect() override;
  TReplyStep ReplyByte(std::uint8_t byte) override;

  // 0: waiting for the method choice; 1: for the authentication result;
  // 2: for the connect reply.
  std::uint16_t Stage = 0;

 private:
  bool CredentialsFit() const;
  void SendAuthRequest();
  void SendConnectRequest();
};

class THTTPSSocket : public TEventSocket {
 public:
  static constexpr std::size_t kRespBufSize = 8192;

 protected:
  void DoConnect() override;
  TReplyStep ReplyByte(std::uint8_t byte) override;

  std::array<std::uint8_t, kRespBufSize> RespBuf{};
  std::uint16_t RespLen = 0;
};

// Reads one HTTP response: OnConnect at TCP connect (the owner sends its
// request from it), then the body as one OnDataAvailable once all of it
// has arrived (bytes after the body in that block are dropped), then every
// further block as it comes. A status other than exactly "200 OK" is text
// 19 followed by the status, a header and body of more than 65,535 bytes
// together is text 20, both through OnError.
class THTTPSocket : public TEventSocket {
 public:
  static constexpr std::size_t kRespBufSize = 65536;
  static constexpr std::uint32_t kMaxResponse = 65535;

 protected:
  void DoConnect() override;
  TReplyStep ReplyByte(std::uint8_t byte) override;
  bool ConnectsBeforeReady() const override { return true; }

  std::array<std::uint8_t, kRespBufSize> RespBuf{};
  std::uint32_t RespLen = 0;
  // The body's announced length; 0 until the header has been read.
  std::uint32_t ContentLength = 0;
};

}  // namespace net
