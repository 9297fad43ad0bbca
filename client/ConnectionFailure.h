// Why the client's last login failed or its connection was lost: a kind
// for programs to act on, and an English text for people. TICQClient
// keeps the reason of its last OnConnectionFailed here (LastFailure) and
// hands it to OnFailure.
//
// The texts are fixed English, whatever the error language; only
// ServerText and the host names come from outside, so a program that
// prints them to a terminal escapes them as it escapes any received text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace net {
class TEventSocket;
}

namespace icq {

enum class TFailureKind : std::uint8_t {
  None,                // nothing has failed since Login
  BadPassword,         // the server refused the password
  UnknownUIN,          // the server knows no such account
  RateLimited,         // logins too frequent: the server wants a pause
  Suspended,           // the account is suspended or expired
  OtherLoginRefusal,   // the server refused the login with another code
  ConnectionRefused,   // nobody listens at the address
  TimedOut,            // no connection, or no login answer, in time
  NetworkUnreachable,  // no route to the address
  ConnectFailed,       // the connection could not be made for another reason
  HostNotFound,        // the name does not resolve
  ProxyRefused,        // the proxy refused to connect us
  ConnectionLost,      // the connection ended from the other side
  SignedOffByServer,   // the server signed us off (another login, ...)
  Disconnected,        // the program's own Disconnect
  ProtocolError,       // the login reply made no sense
};

struct TFailure {
  TFailureKind Kind = TFailureKind::None;
  // "bad password", "connection refused", "host not found: NAME", ...
  std::string Text;
  // The server's error code (login refusals), sign-off reason or the
  // system's error number; 0 when there is none.
  std::uint32_t Code = 0;
  // What the server said with its refusal (the login reply's TLV 0x0004),
  // as received; empty when it said nothing.
  std::string ServerText;
  // HOST:PORT the connection went to (the proxy's, through a proxy).
  std::string Address;
};

// A short lower-case name of the kind, for line-oriented output:
// "bad-password", "connection-refused", ...
const char* FailureKindName(TFailureKind kind);

// One line for an operator: "login refused: bad password", "cannot connect
// to 127.0.0.1:1: connection refused", "host not found: NAME", "connection
// lost: the server closed the connection", ... Empty for None and for
// Disconnected, which the operator asked for.
std::string FailureLine(const TFailure& failure);

// The server refused the account itself: trying again with the same UIN
// and password cannot help.
bool RefusesCredentials(const TFailure& failure);

// A refused login reply (its whole data, TLVs from the first byte). The
// error code of TLV 0x0008 decides; a reply without one is a bad password,
// or logins too frequent when `tooOftenForm` (the code came first).
TFailure LoginRefusalFailure(std::string_view replyData, bool tooOftenForm);

// The server's sign-off while online (the channel-4 data), with its reason
// (TLV 0x0009) when it gives one.
TFailure SignOffFailure(std::string_view signOffData);

// What a socket's failure means, from the text number and system error it
// keeps of its last failure (a connection never made, a proxy's refusal, a
// connection that broke).
TFailure SocketFailure(const net::TEventSocket& socket);

// The reason for a system error number: "connection refused", "timed
// out", "network unreachable", else the system's own wording in lower case.
std::string SystemErrorText(int error);

}  // namespace icq
