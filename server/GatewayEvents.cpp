/*
 * Turns the gateway's values into text: HTTP status lines for its answers and one log line per
 * note. NoteText dispatches on the note's alternative and leaves refusals, link endings and
 * session drops to three local helpers, each of which picks its wording from an enumeration.
 * StatusOf maps a refusal to a status, and StatusText spells that status out. In each switch, the
 * case that breaks falls through to the text after the switch, so every path returns a value.
 */
#include "server/GatewayEvents.h"

#include <cstring>

namespace server {
namespace {

// TableFull and MalformedData carry their own field (the session count or the sid), so each gets
// its own line. The other three reasons share the generic form, for example "refused GET /nope:
// 404 Not Found".
std::string RefusalText(const RequestRefused& refused) {
  switch (refused.why) {
    case GatewayRefusal::TableFull:
      return "refused a hello: " + std::to_string(refused.sessions) + " sessions";
    case GatewayRefusal::MalformedData:
      return "session " + refused.sid + ": refused a malformed data body";
    case GatewayRefusal::UnknownPath:
    case GatewayRefusal::WrongMethod:
    case GatewayRefusal::UnknownSession:
      break;
  }
  return "refused " + refused.method + " " + refused.path + ": " +
         std::string(StatusText(StatusOf(refused.why)));
}

std::string LinkEndText(const LinkEnded& ended) {
  const std::string session = "session " + ended.sid + ": ";
  // Built for every reason but used only by the reasons that describe an existing connection.
  const std::string connection = session + "connection to " + ended.target + " ended: ";
  switch (ended.why) {
    case LinkEnd::NotAServer:
      return session + "refused to connect to " + ended.target + ", not a server of this gateway";
    case LinkEnd::NoDescriptor:
      return session + "no descriptor to spare for " + ended.target;
    case LinkEnd::NoSocket:
      // The errno was captured by the caller into the note, so the text does not depend on errno's
      // current value.
      return session + "no socket: " + std::strerror(ended.error);
    case LinkEnd::CannotConnect:
      return connection + "cannot connect: " + std::strerror(ended.error);
    case LinkEnd::ServerClosed:
      return connection + "the server closed";
    case LinkEnd::NotReading:
      // waiting is the size of the queue toward the server when the link was closed.
      return connection + "the server does not read, " + std::to_string(ended.waiting) +
             " bytes waiting";
    case LinkEnd::Failed:
      // Failed, like any value outside the enumeration, reaches the plain errno text after the
      // switch.
      break;
  }
  return connection + std::strerror(ended.error);
}

std::string DropText(const SessionDropped& dropped) {
  std::string why;
  switch (dropped.why) {
    case SessionEnd::Displaced:
      why = "dropped for a newer session";
      break;
    case SessionEnd::ClientTold:
      why = "closed, the client was told";
      break;
    case SessionEnd::Idle:
      // idle carries the configured session time-out, as set by the sessions, not a measured
      // interval.
      why = "no request for " + std::to_string(dropped.idle.count()) + " ms";
      break;
  }
  return "session " + dropped.sid + " dropped: " + why;
}

}  // namespace

std::string_view StatusText(GatewayStatus status) {
  switch (status) {
    case GatewayStatus::Ok:
      return "200 OK";
    case GatewayStatus::BadRequest:
      return "400 Bad Request";
    case GatewayStatus::NotFound:
      return "404 Not Found";
    case GatewayStatus::BadMethod:
      return "405 Method Not Allowed";
    case GatewayStatus::Unavailable:
      // Unavailable, and any unlisted value, gets the 503 line after the switch.
      break;
  }
  return "503 Service Unavailable";
}

GatewayStatus StatusOf(GatewayRefusal refusal) {
  switch (refusal) {
    case GatewayRefusal::UnknownPath:
    case GatewayRefusal::UnknownSession:
      return GatewayStatus::NotFound;
    case GatewayRefusal::WrongMethod:
      return GatewayStatus::BadMethod;
    case GatewayRefusal::TableFull:
      return GatewayStatus::Unavailable;
    case GatewayRefusal::MalformedData:
      // MalformedData, and any unlisted value, maps to 400 after the switch.
      break;
  }
  return GatewayStatus::BadRequest;
}

std::string NoteText(const GatewayNote& note) {
  return std::visit(Overloaded{
                        [](const SessionOpened& opened) {
                          return "session " + opened.sid + " opened, next requests to " +
                                 opened.host;
                        },
                        [](const RequestRefused& refused) { return RefusalText(refused); },
                        [](const LinkConnected& connected) {
                          return "session " + connected.sid + ": connected to " + connected.target;
                        },
                        [](const LinkEnded& ended) { return LinkEndText(ended); },
                        [](const SessionDropped& dropped) { return DropText(dropped); },
                    },
                    note);
}

}  // namespace server
