/*
 * Turns the evidence of a failure into a TFailure: a login reply's TLVs, a server sign-off's TLVs,
 * or the error state a socket kept. FindTlv and Word find a TLV in a run and read a 16-bit value
 * from it. LoginRefusalFailure looks the code up in kRefusals, SignOffFailure adds the reason to a
 * fixed text, and SocketFailure picks the kind from the socket's text id and system error number.
 * FailureLine and FailureKindName render the result, and RefusesCredentials tells whether retrying
 * can help; no function keeps state between calls.
 */
#include "client/ConnectionFailure.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "icq/ICQLang.h"
#include "icq/WireWord.h"
#include "net/EventSocket.h"
#include "net/ProxySockets.h"

namespace icq {

namespace {

constexpr std::uint32_t kNoAddress = 0xFFFFFFFF;

// TLVs of the login reply and of the server's sign-off.
enum : std::uint16_t {
  kTlvErrorText = 0x0004,     // refused login: an address or a sentence
  kTlvErrorCode = 0x0008,     // refused login: why, a 16-bit code
  kTlvSignOffReason = 0x0009  // sign-off: why, a 16-bit code
};

// Sign-off reasons.
constexpr std::uint16_t kSignOffAnotherLogin = 0x0001;

// Shared by the table and by LoginRefusalFailure's fallback, so that both give the same words for
// a rate limit.
constexpr char kTooFrequent[] = "logins too frequent, wait a few minutes";

struct RefusalRow {
  std::uint16_t code;
  TFailureKind kind;
  const char* text;
};

// The error codes of a refused login that servers send.
constexpr RefusalRow kRefusals[] = {
    {0x0001, TFailureKind::UnknownUIN, "unknown UIN"},
    {0x0004, TFailureKind::BadPassword, "bad password"},
    {0x0005, TFailureKind::BadPassword, "bad password"},
    {0x0007, TFailureKind::UnknownUIN, "unknown UIN"},
    {0x0008, TFailureKind::UnknownUIN, "the account was deleted"},
    {0x0009, TFailureKind::Suspended, "the account has expired"},
    {0x0011, TFailureKind::Suspended, "the account is suspended"},
    {0x0018, TFailureKind::RateLimited, kTooFrequent},
    {0x001D, TFailureKind::RateLimited, kTooFrequent},
};

// The value of the first TLV of `type` in a run of TLVs; nothing when
// there is none or the run ends inside it.
std::optional<std::string_view> FindTlv(std::string_view tlvs, std::uint16_t type) {
  // at never passes tlvs.size(): it grows by 4 only after the loop's size check, and by length
  // only after length was checked against the rest, so the unsigned subtraction cannot wrap.
  // Example: searching six bytes holding type 0x0004, length 2 and two value bytes for 0x0008
  // skips to at=6, the loop ends and nothing is returned.
  std::size_t at = 0;
  while (tlvs.size() - at >= 4) {
    const std::uint16_t found = WordAt(tlvs, at);
    const std::size_t length = WordAt(tlvs, at + 2);
    at += 4;
    if (length > tlvs.size() - at) return std::nullopt;
    if (found == type) return tlvs.substr(at, length);
    at += length;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> Word(std::optional<std::string_view> value) {
  // A value shorter than two bytes counts as absent; a longer one yields only its first two bytes.
  if (!value || value->size() < 2) return std::nullopt;
  return WordAt(*value);
}

std::string Hex16(std::uint16_t value) {
  char text[8];
  // Four zero-padded hex digits: 0x1D becomes "0x001D", six characters plus the terminator within
  // the eight-byte buffer.
  std::snprintf(text, sizeof text, "0x%04X", unsigned{value});
  return text;
}

// A proxy's refusal in our words, with what the proxy said where it said
// something (an HTTP status).
std::string ProxyRefusalText(int textId, const std::string& detail) {
  switch (textId) {
    case ERRMSG_SOCKS4_CONNECT:
      return "the SOCKS4 proxy cannot connect to the server";
    case ERRMSG_SOCKS5_AUTH_METHODS:
      return "the SOCKS5 proxy takes none of our ways to authenticate";
    case ERRMSG_SOCKS5_AUTH:
      return "the SOCKS5 proxy refused the user name or password";
    case ERRMSG_SOCKS5_CONNECT:
      return "the SOCKS5 proxy cannot connect to the server";
    case ERRMSG_HTTP_STATUS:
      return "the HTTP proxy answered " + detail;
    default:
      return "the HTTP proxy's answer is too long";
  }
}

bool IsProxyRefusal(int textId) {
  // The test admits every id numbered from ERRMSG_SOCKS4_CONNECT through ERRMSG_HTTP_BUFFER, so it
  // depends on the proxy refusals being numbered consecutively in that span.
  return textId >= ERRMSG_SOCKS4_CONNECT && textId <= ERRMSG_HTTP_BUFFER;
}

}  // namespace

const char* FailureKindName(TFailureKind kind) {
  switch (kind) {
    case TFailureKind::None:
      return "none";
    case TFailureKind::BadPassword:
      return "bad-password";
    case TFailureKind::UnknownUIN:
      return "unknown-uin";
    case TFailureKind::RateLimited:
      return "rate-limited";
    case TFailureKind::Suspended:
      return "suspended";
    case TFailureKind::OtherLoginRefusal:
      return "login-refused";
    case TFailureKind::ConnectionRefused:
      return "connection-refused";
    case TFailureKind::TimedOut:
      return "timed-out";
    case TFailureKind::NetworkUnreachable:
      return "network-unreachable";
    case TFailureKind::ConnectFailed:
      return "connect-failed";
    case TFailureKind::HostNotFound:
      return "host-not-found";
    case TFailureKind::ProxyRefused:
      return "proxy-refused";
    case TFailureKind::ConnectionLost:
      return "connection-lost";
    case TFailureKind::SignedOffByServer:
      return "signed-off";
    case TFailureKind::Disconnected:
      return "disconnected";
    case TFailureKind::ProtocolError:
      return "protocol-error";
  }
  return "unknown";
}

std::string FailureLine(const TFailure& failure) {
  switch (failure.Kind) {
    case TFailureKind::None:
    case TFailureKind::Disconnected:
      return {};
    case TFailureKind::BadPassword:
    case TFailureKind::UnknownUIN:
    case TFailureKind::RateLimited:
    case TFailureKind::Suspended:
    case TFailureKind::OtherLoginRefusal:
      return "login refused: " + failure.Text;
    case TFailureKind::ConnectionRefused:
    case TFailureKind::TimedOut:
    case TFailureKind::NetworkUnreachable:
    case TFailureKind::ConnectFailed:
      // Only the connect failures name the address; through a proxy it is the proxy's, since
      // SocketFailure takes the socket's Host and Port.
      return "cannot connect to " + failure.Address + ": " + failure.Text;
    case TFailureKind::HostNotFound:
    case TFailureKind::ProxyRefused:
      return failure.Text;
    case TFailureKind::ConnectionLost:
    case TFailureKind::SignedOffByServer:
      return "connection lost: " + failure.Text;
    case TFailureKind::ProtocolError:
      return "login failed: " + failure.Text;
  }
  return failure.Text;
}

bool RefusesCredentials(const TFailure& failure) {
  // RateLimited and OtherLoginRefusal are left out: a later attempt with the same UIN and password
  // may still succeed.
  return failure.Kind == TFailureKind::BadPassword || failure.Kind == TFailureKind::UnknownUIN ||
         failure.Kind == TFailureKind::Suspended;
}

TFailure LoginRefusalFailure(std::string_view replyData, bool tooOftenForm) {
  TFailure failure;
  // ServerText is taken before the code is looked at, so it is kept even on the fallback path
  // without a code.
  if (const auto text = FindTlv(replyData, kTlvErrorText)) failure.ServerText = std::string(*text);
  const std::optional<std::uint16_t> code = Word(FindTlv(replyData, kTlvErrorCode));
  if (!code) {
    // Without TLV 0x0008 the caller's flag decides: tooOftenForm gives RateLimited, otherwise
    // BadPassword, and Code stays 0.
    failure.Kind = tooOftenForm ? TFailureKind::RateLimited : TFailureKind::BadPassword;
    failure.Text = tooOftenForm ? kTooFrequent : "bad password";
    return failure;
  }
  failure.Code = *code;
  // Example: code 0x0005 matches the third row and gives BadPassword, "bad password"; code 0x0042
  // matches no row and falls through to OtherLoginRefusal, "error code 0x0042", with Code 0x0042.
  for (const RefusalRow& row : kRefusals) {
    if (row.code == *code) {
      failure.Kind = row.kind;
      failure.Text = row.text;
      return failure;
    }
  }
  failure.Kind = TFailureKind::OtherLoginRefusal;
  failure.Text = "error code " + Hex16(*code);
  return failure;
}

TFailure SignOffFailure(std::string_view signOffData) {
  TFailure failure;
  failure.Kind = TFailureKind::SignedOffByServer;
  failure.Text = "signed off by the server";
  // Example: reason 0x0001 appends ": the UIN logged in elsewhere", reason 0x0002 appends "
  // (reason 0x0002)"; without the TLV the text stays plain and Code stays 0.
  if (const auto reason = Word(FindTlv(signOffData, kTlvSignOffReason))) {
    failure.Code = *reason;
    failure.Text += *reason == kSignOffAnotherLogin ? ": the UIN logged in elsewhere"
                                                    : " (reason " + Hex16(*reason) + ")";
  }
  return failure;
}

std::string SystemErrorText(int error) {
  switch (error) {
    case ECONNREFUSED:
      return "connection refused";
    case ETIMEDOUT:
      return "timed out";
    case ENETUNREACH:
    case EHOSTUNREACH:
      return "network unreachable";
    case ECONNRESET:
      return "connection reset";
    default:
      break;
  }
  char buffer[128] = {};
  // The GNU form: it returns the text, in the buffer or a static one.
  std::string text = ::strerror_r(error, buffer, sizeof buffer);
  // Each byte goes through unsigned char before tolower, so bytes above 0x7F are never passed as
  // negative values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TFailure SocketFailure(const net::TEventSocket& socket) {
  TFailure failure;
  // Through a proxy this is the proxy's address. Code keeps the system error even for proxy
  // refusals and lost connections.
  failure.Address = socket.Host + ":" + std::to_string(socket.Port);
  failure.Code = socket.LastError;
  const int textId = socket.ErrorTextId;
  // The checks run in a fixed order: name resolution first, then proxy refusals, then a broken
  // send or receive, and only then the errno of a failed connect.
  if (textId == ERRMSG_RESOLVE) {
    failure.Kind = TFailureKind::HostNotFound;
    failure.Text = "host not found: " + socket.Host;
    return failure;
  }
  if (IsProxyRefusal(textId)) {
    // A destination we had to resolve ourselves and could not goes out as
    // 255.255.255.255, which the proxy refuses: the name was the fault. The
    // tunnel's requests name the gateway whatever it resolves to.
    const bool tunnel = dynamic_cast<const net::THTTPSocket*>(&socket) != nullptr;
    if (!tunnel && !socket.Proxy.Resolve && !socket.DestHost.empty() &&
        socket.DestIP == kNoAddress) {
      failure.Kind = TFailureKind::HostNotFound;
      failure.Text = "host not found: " + socket.DestHost;
      return failure;
    }
    failure.Kind = TFailureKind::ProxyRefused;
    failure.Text = "proxy refused: " + ProxyRefusalText(textId, socket.ErrorDetail);
    return failure;
  }
  const std::string reason = SystemErrorText(socket.LastError);
  // A send or receive error is a lost connection whatever errno it carried: ECONNRESET gives
  // ConnectionLost, "connection reset".
  if (textId == ERRMSG_SEND || textId == ERRMSG_RECEIVE) {
    failure.Kind = TFailureKind::ConnectionLost;
    failure.Text = reason;
    return failure;
  }
  failure.Text = reason;
  switch (socket.LastError) {
    case ECONNREFUSED:
      failure.Kind = TFailureKind::ConnectionRefused;
      break;
    case ETIMEDOUT:
      failure.Kind = TFailureKind::TimedOut;
      break;
    case ENETUNREACH:
    case EHOSTUNREACH:
      failure.Kind = TFailureKind::NetworkUnreachable;
      break;
    default:
      failure.Kind = TFailureKind::ConnectFailed;
      // Only the catch-all case adds the socket-creation prefix; a creation failure that reports
      // one of the errno values above keeps the plain reason.
      if (textId == ERRMSG_CREATE_SOCKET) failure.Text = "cannot create a socket: " + reason;
      break;
  }
  return failure;
}

}  // namespace icq
