// What the gateway's tunnel sessions (server/GatewaySessions.h) ask their
// socket shell to do, and what they tell its log: plain values, with the
// reasons for a refusal or an ending as enumerations. They become HTTP
// status lines and log text only at the edge, in GatewayEvents.cpp.
//
// Thread-safe: values and pure functions.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace server {

// The shell's key for one HTTP connection.
using GatewayClientId = std::uint64_t;

enum class GatewayStatus { Ok, BadRequest, NotFound, BadMethod, Unavailable };

// Why a request was not served.
enum class GatewayRefusal {
  UnknownPath,     // 404
  WrongMethod,     // 405
  UnknownSession,  // 404; also a session of another address
  TableFull,       // a hello with every session named its server: 503
  MalformedData,   // a data body that does not split, or a second login: 400
};

// Why a session's server connection ended, or was never made.
enum class LinkEnd {
  NotAServer,     // the login named a server this gateway does not front
  NoDescriptor,   // the process has none to spare
  NoSocket,       // socket() failed
  CannotConnect,  // connect() failed
  ServerClosed,
  NotReading,  // the bytes toward the server reached their bound
  Failed,      // reading or writing failed
};

// Why a session was dropped.
enum class SessionEnd {
  Displaced,   // a full table made room for a newer one
  ClientTold,  // its server connection ended and the client has its type-7
  Idle,        // no request for the session time-out
};

// What the shell does.
struct AnswerClient {
  GatewayClientId client = 0;
  GatewayStatus status = GatewayStatus::Ok;
  std::string body;
};
// The client's request is a monitor now held: no deadline, and it is read
// only to see the client give up.
struct HoldMonitor {
  GatewayClientId client = 0;
};
// Opens the session's server connection; the answer is connected() or
// linkEnded().
struct ConnectServer {
  std::string sid;
  sockaddr_in to{};
};
// Sends what the session queued for its open server connection.
struct FlushServer {
  std::string sid;
};
// Closes the session's server connection; the session stays.
struct CloseServer {
  std::string sid;
};
// The session is gone: its server connection, if any, is closed.
struct ReleaseSession {
  std::string sid;
};
// What the session's server connection waits for may have changed.
struct WatchServer {
  std::string sid;
};

// What the log is told.
struct SessionOpened {
  std::string sid;
  std::string host;  // where the client's next requests go
};
struct RequestRefused {
  GatewayRefusal why = GatewayRefusal::UnknownPath;
  std::string method;
  std::string path;
  std::string sid;           // MalformedData
  std::size_t sessions = 0;  // TableFull
};
struct LinkConnected {
  std::string sid;
  std::string target;
};
struct LinkEnded {
  std::string sid;
  std::string target;
  LinkEnd why = LinkEnd::ServerClosed;
  int error = 0;            // errno, for NoSocket, CannotConnect and Failed
  std::size_t waiting = 0;  // NotReading: the bytes queued
};
struct SessionDropped {
  std::string sid;
  SessionEnd why = SessionEnd::Idle;
  std::chrono::milliseconds idle{};  // Idle: the time-out
};

using GatewayNote =
    std::variant<SessionOpened, RequestRefused, LinkConnected, LinkEnded, SessionDropped>;
using GatewayAction = std::variant<AnswerClient, HoldMonitor, ConnectServer, FlushServer,
                                   CloseServer, ReleaseSession, WatchServer, GatewayNote>;

// One handler per alternative, for std::visit over actions and notes.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// "200 OK" and the like, as the status line carries it.
std::string_view StatusText(GatewayStatus status);
GatewayStatus StatusOf(GatewayRefusal refusal);
// The log line, before the shell escapes it.
std::string NoteText(const GatewayNote& note);

}  // namespace server
