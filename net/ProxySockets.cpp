/*
 * Builds the connect requests of the SOCKS4/4A, SOCKS5 and HTTP CONNECT proxy protocols when TCP
 * connects (DoConnect) and reads the proxy's reply one byte at a time (ReplyByte). ReplyByte
 * answers More to get the next byte, Succeeded when the path to the destination stands, or Ended
 * after a failure has been reported. SOCKS failures go through NegotiationFailed, HTTP ones
 * through HttpNegotiationFailed. SOCKS5 moves through Stage from the method choice, through
 * optional authentication, to the connect reply. THTTPSocket first collects a response header,
 * then a body of the announced length.
 */
#include "net/ProxySockets.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "icq/ICQLang.h"
#include "net/HttpText.h"

namespace net {

namespace {

// SOCKS4
constexpr std::uint8_t kSocks4Version = 4;
// The command byte for CONNECT, used by both the SOCKS4 and the SOCKS5 request.
constexpr std::uint8_t kSocksConnect = 1;
constexpr std::uint8_t kSocks4Granted = 90;
// Of the eight reply bytes, only the status at index 1 is looked at.
constexpr std::size_t kSocks4ReplyLength = 8;
constexpr std::size_t kSocks4HeaderLength = 8;

// SOCKS5
constexpr std::uint8_t kSocks5Version = 5;
constexpr std::uint8_t kMethodNone = 0;
constexpr std::uint8_t kMethodUserPass = 2;
constexpr std::uint8_t kMethodRefused = 0xFF;
constexpr std::uint8_t kUserPassVersion = 1;
constexpr std::uint8_t kAddressIPv4 = 1;
constexpr std::uint8_t kAddressName = 3;
constexpr std::size_t kSocks5ChoiceLength = 2;
constexpr std::size_t kSocks5AuthReplyLength = 2;
// Only the form with an IPv4 bound address is understood.
constexpr std::size_t kSocks5ConnectReplyLength = 10;

// The values stored in Stage; ReplyByte's default branch handles kWaitConnect.
enum Socks5Stage : std::uint16_t { kWaitMethod = 0, kWaitAuth = 1, kWaitConnect = 2 };

// HTTP
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kConnectEstablished = "200 connection established";
constexpr std::string_view kStatusOK = "200 OK";
constexpr std::string_view kUserAgent = "User-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n";

// The collected bytes end with the blank line that closes a header.
bool EndsHeader(const std::uint8_t* bytes, std::size_t length) {
  // The length is checked first so that bytes + length - 4 never points before the buffer.
  return length >= kHeaderEnd.size() &&
         std::memcmp(bytes + length - kHeaderEnd.size(), kHeaderEnd.data(), kHeaderEnd.size()) == 0;
}

std::string_view AsText(const std::uint8_t* bytes, std::size_t length) {
  return {reinterpret_cast<const char*>(bytes), length};
}

// Big-endian: port 3000 (0x0BB8) gives at[0] = 0x0B and at[1] = 0xB8.
void PutPort(std::uint8_t* at, std::uint16_t port) {
  at[0] = static_cast<std::uint8_t>(port >> 8);
  at[1] = static_cast<std::uint8_t>(port & 0xFF);
}

}  // namespace

// ---- TSOCKSSocket ----------------------------------------------------------

void TSOCKSSocket::NegotiationFailed(int textId) {
  // The system error stays 0 because the proxy refused; the socket itself did not fail.
  SetError(0, textId);
  DoConnectError();
}

// ---- TSOCKS4Socket ---------------------------------------------------------

void TSOCKS4Socket::DoConnect() {
  TSOCKSSocket::DoConnect();
  if (ProxyReady) return;
  ReplyLen = 0;
  const std::string_view userID = Proxy.Auth ? std::string_view(Proxy.UserID) : std::string_view();
  // These limits keep every request within 256 bytes: a 247-byte user id gives 8 + 247 + 1 = 256.
  if (userID.size() > kMaxUserID || (Proxy.Resolve && DestHost.size() > kMaxHostName)) {
    NegotiationFailed(icq::ERRMSG_SOCKS4_CONNECT);
    return;
  }

  std::array<std::uint8_t, kReplyBufSize> request{};
  request[0] = kSocks4Version;
  request[1] = kSocksConnect;
  PutPort(&request[2], DestPort);
  // Bytes 4 to 6 stay 0 because the array is value-initialised.
  if (Proxy.Resolve) {
    // 0.0.0.1: "the name follows" (SOCKS4A).
    request[7] = 1;
  } else {
    // DestIP is copied byte for byte, in the order in which it is stored.
    std::memcpy(&request[4], &DestIP, sizeof DestIP);
  }
  std::copy(userID.begin(), userID.end(), request.data() + kSocks4HeaderLength);
  // The user id is ended by a 0 byte; with no Auth the request is just the 8-byte header and this
  // byte.
  request[kSocks4HeaderLength + userID.size()] = 0;
  SendData(request.data(), kSocks4HeaderLength + userID.size() + 1);

  if (Proxy.Resolve) {
    std::array<std::uint8_t, kReplyBufSize> name{};
    std::memcpy(name.data(), DestHost.data(), DestHost.size());
    name[DestHost.size()] = 0;
    // The name goes as a second chunk right after the request; a 255-byte name and its 0 byte make
    // 256.
    SendData(name.data(), DestHost.size() + 1);
  }
}

TEventSocket::TReplyStep TSOCKS4Socket::ReplyByte(std::uint8_t byte) {
  // ReplyLen never passes 8, since it is reset once the eighth byte has arrived.
  ReplyBuf[ReplyLen++] = byte;
  if (ReplyLen < kSocks4ReplyLength) return TReplyStep::More;
  ReplyLen = 0;
  if (ReplyBuf[1] == kSocks4Granted) return TReplyStep::Succeeded;
  NegotiationFailed(icq::ERRMSG_SOCKS4_CONNECT);
  return TReplyStep::Ended;
}

// ---- TSOCKS5Socket ---------------------------------------------------------

bool TSOCKS5Socket::CredentialsFit() const {
  // With the sum at most 253, each length also fits the single byte SendAuthRequest writes for it.
  return Proxy.UserID.size() + Proxy.Pass.size() <= kMaxCredentials;
}

void TSOCKS5Socket::DoConnect() {
  TSOCKSSocket::DoConnect();
  if (ProxyReady) return;
  Stage = kWaitMethod;
  ReplyLen = 0;
  if (Proxy.Auth && !CredentialsFit()) {
    NegotiationFailed(icq::ERRMSG_SOCKS5_AUTH);
    return;
  }
  if (Proxy.Resolve && DestHost.size() > kMaxHostName) {
    NegotiationFailed(icq::ERRMSG_SOCKS5_CONNECT);
    return;
  }
  // Version, a count of one method, and that method.
  const std::uint8_t greeting[3] = {kSocks5Version, 1, Proxy.Auth ? kMethodUserPass : kMethodNone};
  SendData(greeting, sizeof greeting);
}

void TSOCKS5Socket::SendAuthRequest() {
  // Built where the reply is collected: the method choice is done with.
  std::size_t n = 0;
  // Reuses ReplyBuf: at most 3 + 253 = 256 bytes.
  ReplyBuf[n++] = kUserPassVersion;
  ReplyBuf[n++] = static_cast<std::uint8_t>(Proxy.UserID.size());
  std::memcpy(ReplyBuf.data() + n, Proxy.UserID.data(), Proxy.UserID.size());
  n += Proxy.UserID.size();
  ReplyBuf[n++] = static_cast<std::uint8_t>(Proxy.Pass.size());
  std::memcpy(ReplyBuf.data() + n, Proxy.Pass.data(), Proxy.Pass.size());
  n += Proxy.Pass.size();
  SendData(ReplyBuf.data(), n);
}

void TSOCKS5Socket::SendConnectRequest() {
  std::array<std::uint8_t, kReplyBufSize> request{};
  std::size_t n = 0;
  request[n++] = kSocks5Version;
  request[n++] = kSocksConnect;
  request[n++] = 0;
  if (Proxy.Resolve) {
    request[n++] = kAddressName;
    // One length byte, then the name: 4 + 1 + 249 + 2 = 256 for the longest name allowed.
    request[n++] = static_cast<std::uint8_t>(DestHost.size());
    std::memcpy(request.data() + n, DestHost.data(), DestHost.size());
    n += DestHost.size();
  } else {
    request[n++] = kAddressIPv4;
    std::memcpy(request.data() + n, &DestIP, sizeof DestIP);
    n += sizeof DestIP;
  }
  PutPort(&request[n], DestPort);
  n += 2;
  SendData(request.data(), n);
}

TEventSocket::TReplyStep TSOCKS5Socket::ReplyByte(std::uint8_t byte) {
  ReplyBuf[ReplyLen++] = byte;
  switch (Stage) {
    case kWaitMethod:
      if (ReplyLen < kSocks5ChoiceLength) return TReplyStep::More;
      // The refusal is checked while ReplyBuf[1] still holds the chosen method.
      if (ReplyBuf[1] == kMethodRefused) {
        NegotiationFailed(icq::ERRMSG_SOCKS5_AUTH_METHODS);
        return TReplyStep::Ended;
      }
      ReplyLen = 0;
      if (ReplyBuf[1] == kMethodUserPass) {
        // Also when we offered no authentication: the server decides.
        if (!CredentialsFit()) {
          NegotiationFailed(icq::ERRMSG_SOCKS5_AUTH);
          return TReplyStep::Ended;
        }
        SendAuthRequest();
        Stage = kWaitAuth;
      } else {
        Stage = kWaitConnect;
        SendConnectRequest();
      }
      return TReplyStep::More;
    case kWaitAuth:
      if (ReplyLen < kSocks5AuthReplyLength) return TReplyStep::More;
      // A status other than 0 in the second byte is a refused login.
      if (ReplyBuf[1] != 0) {
        NegotiationFailed(icq::ERRMSG_SOCKS5_AUTH);
        return TReplyStep::Ended;
      }
      ReplyLen = 0;
      Stage = kWaitConnect;
      SendConnectRequest();
      return TReplyStep::More;
    default:
      // Version, status, reserved, address type, four address bytes and two port bytes.
      if (ReplyLen < kSocks5ConnectReplyLength) return TReplyStep::More;
      ReplyLen = 0;
      // Only the version and the status are checked; the bound address and port are ignored.
      if (ReplyBuf[0] != kSocks5Version || ReplyBuf[1] != 0) {
        NegotiationFailed(icq::ERRMSG_SOCKS5_CONNECT);
        return TReplyStep::Ended;
      }
      return TReplyStep::Succeeded;
  }
}

// ---- THTTPSSocket ----------------------------------------------------------

void THTTPSSocket::DoConnect() {
  TEventSocket::DoConnect();
  if (ProxyReady) return;
  RespLen = 0;
  // The proxy is given either the name or the address as text.
  const std::string target = Proxy.Resolve ? DestHost : IPToStr(DestIP);
  std::string lines[4];
  std::size_t count = 0;
  lines[count++] = "CONNECT " + target + ":" + std::to_string(DestPort) + " HTTP/1.0\r\n";
  lines[count++] = std::string(kUserAgent);
  if (Proxy.Auth) {
    lines[count++] =
        "Proxy-Authorization: Basic " + Base64Encode(Proxy.UserID + ":" + Proxy.Pass) + "\r\n";
  }
  lines[count++] = "\r\n";
  for (std::size_t i = 0; i < count; ++i) {
    // Every line is checked before any is sent, so a refusal sends nothing at all.
    if (lines[i].size() > TNetBuffer::kMaxChunk) {
      HttpNegotiationFailed(icq::ERRMSG_HTTP_BUFFER);
      return;
    }
  }
  // Each line leaves as its own chunk.
  for (std::size_t i = 0; i < count; ++i) SendStr(lines[i]);
}

TEventSocket::TReplyStep THTTPSSocket::ReplyByte(std::uint8_t byte) {
  RespBuf[RespLen++] = byte;
  if (EndsHeader(RespBuf.data(), RespLen)) {
    // The status is lowercased, so "200 Connection established" matches in any letter case.
    const std::string status =
        AnsiLowerCase(HTTPStatusText(SplitHeaderLines(AsText(RespBuf.data(), RespLen))));
    if (status == kConnectEstablished) return TReplyStep::Succeeded;
    HttpNegotiationFailed(icq::ERRMSG_HTTP_STATUS, status);
    return TReplyStep::Ended;
  }
  // A full buffer that holds no blank line ends the negotiation; 8192 still fits RespLen.
  if (RespLen == kRespBufSize) {
    HttpNegotiationFailed(icq::ERRMSG_HTTP_BUFFER);
    return TReplyStep::Ended;
  }
  return TReplyStep::More;
}

// ---- THTTPSocket -----------------------------------------------------------

void THTTPSocket::DoConnect() {
  // Raises OnConnect at once; the owner sends its request from there.
  TEventSocket::DoConnect();
  // Both are reset so that each connection reads a fresh header.
  ContentLength = 0;
  RespLen = 0;
}

TEventSocket::TReplyStep THTTPSocket::ReplyByte(std::uint8_t byte) {
  RespBuf[RespLen++] = byte;
  // ContentLength 0 marks the header phase.
  if (ContentLength == 0) {
    if (EndsHeader(RespBuf.data(), RespLen)) {
      const std::vector<std::string> lines = SplitHeaderLines(AsText(RespBuf.data(), RespLen));
      const std::string status = HTTPStatusText(lines);
      ContentLength = HTTPContentLength(lines);
      if (status != kStatusOK) {
        HttpNegotiationFailed(icq::ERRMSG_HTTP_STATUS, status);
        return TReplyStep::Ended;
      }
      // Widened so that a huge announced length cannot wrap around; a total of at most 65535 also
      // keeps the body within RespBuf.
      if (std::uint64_t{ContentLength} + RespLen > kMaxResponse) {
        HttpNegotiationFailed(icq::ERRMSG_HTTP_BUFFER);
        return TReplyStep::Ended;
      }
      // The header is done with; the body is collected from the start.
      RespLen = 0;
    } else if (RespLen == kRespBufSize) {
      HttpNegotiationFailed(icq::ERRMSG_HTTP_BUFFER);
      return TReplyStep::Ended;
    }
  }
  // With Content-Length 100 the first 99 body bytes return More and the 100th delivers; with
  // Content-Length 0 the body, empty, is delivered right after the header.
  if (RespLen != ContentLength) return TReplyStep::More;
  // The whole body, as one block; what follows it in this block is dropped.
  ProxyReady = true;
  // The body is handed over in place, pointing into RespBuf.
  RecvBuf = RespBuf.data();
  RecvLen = RespLen;
  DoDataAvailable();
  return TReplyStep::Ended;
}

}  // namespace net
