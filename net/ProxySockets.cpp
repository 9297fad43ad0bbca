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
constexpr std::uint8_t kSocksConnect = 1;
constexpr std::uint8_t kSocks4Granted = 90;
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

enum Socks5Stage : std::uint16_t { kWaitMethod = 0, kWaitAuth = 1, kWaitConnect = 2 };

// HTTP
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kConnectEstablished = "200 connection established";
constexpr std::string_view kStatusOK = "200 OK";
constexpr std::string_view kUserAgent = "User-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n";

// The collected bytes end with the blank line that closes a header.
bool EndsHeader(const std::uint8_t* bytes, std::size_t length) {
  return length >= kHeaderEnd.size() &&
         std::memcmp(bytes + length - kHeaderEnd.size(), kHeaderEnd.data(), kHeaderEnd.size()) == 0;
}

std::string_view AsText(const std::uint8_t* bytes, std::size_t length) {
  return {reinterpret_cast<const char*>(bytes), length};
}

void PutPort(std::uint8_t* at, std::uint16_t port) {
  at[0] = static_cast<std::uint8_t>(port >> 8);
  at[1] = static_cast<std::uint8_t>(port & 0xFF);
}

}  // namespace

// ---- TSOCKSSocket ----------------------------------------------------------

void TSOCKSSocket::NegotiationFailed(int textId) {
  SetError(0, textId);
  DoConnectError();
}

// ---- TSOCKS4Socket ---------------------------------------------------------

void TSOCKS4Socket::DoConnect() {
  TSOCKSSocket::DoConnect();
  if (ProxyReady) return;
  ReplyLen = 0;
  const std::string_view userID = ProxyAuth ? std::string_view(ProxyUserID) : std::string_view();
  if (userID.size() > kMaxUserID || (ProxyResolve && DestHost.size() > kMaxHostName)) {
    NegotiationFailed(icq::ERRMSG_SOCKS4_CONNECT);
    return;
  }

  std::array<std::uint8_t, kReplyBufSize> request{};
  request[0] = kSocks4Version;
  request[1] = kSocksConnect;
  PutPort(&request[2], DestPort);
  if (ProxyResolve) {
    // 0.0.0.1: "the name follows" (SOCKS4A).
    request[7] = 1;
  } else {
    std::memcpy(&request[4], &DestIP, sizeof DestIP);
  }
  std::copy(userID.begin(), userID.end(), request.data() + kSocks4HeaderLength);
  request[kSocks4HeaderLength + userID.size()] = 0;
  SendData(request.data(), kSocks4HeaderLength + userID.size() + 1);

  if (ProxyResolve) {
    std::array<std::uint8_t, kReplyBufSize> name{};
    std::memcpy(name.data(), DestHost.data(), DestHost.size());
    name[DestHost.size()] = 0;
    SendData(name.data(), DestHost.size() + 1);
  }
}

void TSOCKS4Socket::DoDataAvailable() {
  if (ProxyReady) {
    TSOCKSSocket::DoDataAvailable();
    return;
  }
  const std::uint8_t* block = RecvBuf;
  const std::uint32_t length = RecvLen;
  for (std::uint32_t i = 0; i < length; ++i) {
    ReplyBuf[ReplyLen++] = block[i];
    if (ReplyLen < kSocks4ReplyLength) continue;
    ReplyLen = 0;
    if (ReplyBuf[1] == kSocks4Granted) {
      NegotiationSucceeded(block, length, i + 1);
    } else {
      NegotiationFailed(icq::ERRMSG_SOCKS4_CONNECT);
    }
    return;
  }
}

// ---- TSOCKS5Socket ---------------------------------------------------------

bool TSOCKS5Socket::CredentialsFit() const {
  return ProxyUserID.size() + ProxyPass.size() <= kMaxCredentials;
}

void TSOCKS5Socket::DoConnect() {
  TSOCKSSocket::DoConnect();
  if (ProxyReady) return;
  Stage = kWaitMethod;
  ReplyLen = 0;
  if (ProxyAuth && !CredentialsFit()) {
    NegotiationFailed(icq::ERRMSG_SOCKS5_AUTH);
    return;
  }
  if (ProxyResolve && DestHost.size() > kMaxHostName) {
    NegotiationFailed(icq::ERRMSG_SOCKS5_CONNECT);
    return;
  }
  const std::uint8_t greeting[3] = {kSocks5Version, 1, ProxyAuth ? kMethodUserPass : kMethodNone};
  SendData(greeting, sizeof greeting);
}

void TSOCKS5Socket::SendAuthRequest() {
  // Built where the reply is collected: the method choice is done with.
  std::size_t n = 0;
  ReplyBuf[n++] = kUserPassVersion;
  ReplyBuf[n++] = static_cast<std::uint8_t>(ProxyUserID.size());
  std::memcpy(ReplyBuf.data() + n, ProxyUserID.data(), ProxyUserID.size());
  n += ProxyUserID.size();
  ReplyBuf[n++] = static_cast<std::uint8_t>(ProxyPass.size());
  std::memcpy(ReplyBuf.data() + n, ProxyPass.data(), ProxyPass.size());
  n += ProxyPass.size();
  SendData(ReplyBuf.data(), n);
}

void TSOCKS5Socket::SendConnectRequest() {
  std::array<std::uint8_t, kReplyBufSize> request{};
  std::size_t n = 0;
  request[n++] = kSocks5Version;
  request[n++] = kSocksConnect;
  request[n++] = 0;
  if (ProxyResolve) {
    request[n++] = kAddressName;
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

void TSOCKS5Socket::DoDataAvailable() {
  if (ProxyReady) {
    TSOCKSSocket::DoDataAvailable();
    return;
  }
  const std::uint8_t* block = RecvBuf;
  const std::uint32_t length = RecvLen;
  for (std::uint32_t i = 0; i < length; ++i) {
    ReplyBuf[ReplyLen++] = block[i];
    switch (Stage) {
      case kWaitMethod:
        if (ReplyLen < kSocks5ChoiceLength) break;
        if (ReplyBuf[1] == kMethodRefused) {
          NegotiationFailed(icq::ERRMSG_SOCKS5_AUTH_METHODS);
          return;
        }
        ReplyLen = 0;
        if (ReplyBuf[1] == kMethodUserPass) {
          // Also when we offered no authentication: the server decides.
          if (!CredentialsFit()) {
            NegotiationFailed(icq::ERRMSG_SOCKS5_AUTH);
            return;
          }
          SendAuthRequest();
          Stage = kWaitAuth;
        } else {
          Stage = kWaitConnect;
          SendConnectRequest();
        }
        break;
      case kWaitAuth:
        if (ReplyLen < kSocks5AuthReplyLength) break;
        if (ReplyBuf[1] != 0) {
          NegotiationFailed(icq::ERRMSG_SOCKS5_AUTH);
          return;
        }
        ReplyLen = 0;
        Stage = kWaitConnect;
        SendConnectRequest();
        break;
      default:
        if (ReplyLen < kSocks5ConnectReplyLength) break;
        ReplyLen = 0;
        if (ReplyBuf[0] != kSocks5Version || ReplyBuf[1] != 0) {
          NegotiationFailed(icq::ERRMSG_SOCKS5_CONNECT);
        } else {
          NegotiationSucceeded(block, length, i + 1);
        }
        return;
    }
  }
}

// ---- THTTPSSocket ----------------------------------------------------------

void THTTPSSocket::DoConnect() {
  TEventSocket::DoConnect();
  if (ProxyReady) return;
  RespLen = 0;
  const std::string target = ProxyResolve ? DestHost : IPToStr(DestIP);
  std::string lines[4];
  std::size_t count = 0;
  lines[count++] = "CONNECT " + target + ":" + std::to_string(DestPort) + " HTTP/1.0\r\n";
  lines[count++] = std::string(kUserAgent);
  if (ProxyAuth) {
    lines[count++] =
        "Proxy-Authorization: Basic " + Base64Encode(ProxyUserID + ":" + ProxyPass) + "\r\n";
  }
  lines[count++] = "\r\n";
  for (std::size_t i = 0; i < count; ++i) {
    if (lines[i].size() > TNetBuffer::kMaxChunk) {
      HttpNegotiationFailed(icq::ERRMSG_HTTP_BUFFER);
      return;
    }
  }
  for (std::size_t i = 0; i < count; ++i) SendStr(lines[i]);
}

void THTTPSSocket::DoDataAvailable() {
  if (ProxyReady) {
    TEventSocket::DoDataAvailable();
    return;
  }
  const std::uint8_t* block = RecvBuf;
  const std::uint32_t length = RecvLen;
  for (std::uint32_t i = 0; i < length; ++i) {
    RespBuf[RespLen++] = block[i];
    if (EndsHeader(RespBuf.data(), RespLen)) {
      const std::string status =
          AnsiLowerCase(HTTPStatusText(SplitHeaderLines(AsText(RespBuf.data(), RespLen))));
      if (status != kConnectEstablished) {
        HttpNegotiationFailed(icq::ERRMSG_HTTP_STATUS, status);
      } else {
        NegotiationSucceeded(block, length, i + 1);
      }
      return;
    }
    if (RespLen == kRespBufSize) {
      HttpNegotiationFailed(icq::ERRMSG_HTTP_BUFFER);
      return;
    }
  }
}

// ---- THTTPSocket -----------------------------------------------------------

void THTTPSocket::DoConnect() {
  // Raises OnConnect at once; the owner sends its request from there.
  TEventSocket::DoConnect();
  ContentLength = 0;
  RespLen = 0;
}

void THTTPSocket::DoDataAvailable() {
  if (ProxyReady) {
    TEventSocket::DoDataAvailable();
    return;
  }
  const std::uint8_t* block = RecvBuf;
  const std::uint32_t length = RecvLen;
  for (std::uint32_t i = 0; i < length; ++i) {
    RespBuf[RespLen++] = block[i];
    if (ContentLength == 0) {
      if (EndsHeader(RespBuf.data(), RespLen)) {
        const std::vector<std::string> lines = SplitHeaderLines(AsText(RespBuf.data(), RespLen));
        const std::string status = HTTPStatusText(lines);
        ContentLength = HTTPContentLength(lines);
        if (status != kStatusOK) {
          HttpNegotiationFailed(icq::ERRMSG_HTTP_STATUS, status);
          return;
        }
        if (std::uint64_t{ContentLength} + RespLen > kMaxResponse) {
          HttpNegotiationFailed(icq::ERRMSG_HTTP_BUFFER);
          return;
        }
        // The header is done with; the body is collected from the start.
        RespLen = 0;
      } else if (RespLen == kRespBufSize) {
        HttpNegotiationFailed(icq::ERRMSG_HTTP_BUFFER);
        return;
      }
    }
    if (RespLen == ContentLength) {
      ProxyReady = true;
      RecvBuf = RespBuf.data();
      RecvLen = RespLen;
      DoDataAvailable();
      return;
    }
  }
}

}  // namespace net
