// The client's half of the HTTP tunnel, without sockets. Every connection
// of the tunnel carries one HTTP request through the user's HTTP proxy: GET
// /hello opens a session, GET /monitor, one after another on the monitor
// connection, fetches what the server sent, and POST /data on the data
// connection delivers the login packet (which server the gateway connects
// to) and then the client's FLAPs. The owner opens the connections, tells
// this object when one is connected or has answered, and sends the requests
// it returns; response bodies of the monitor come back as events.
//
// State of one tunnel: not started → hello sent → session known, login
// pending → login posted, FLAPs flowing. `start` begins a new tunnel with a
// new hello; what the last hello reply named (session id, host, port, the
// POST number) stays until the next reply replaces it.
//
// Threads: one thread, the owner's; nothing here blocks or calls out but
// the event sink of monitorBody.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "icq/TunnelCodec.h"

namespace icq {

enum class TunnelChannel : std::uint8_t { Monitor, Data };

// A request to the gateway, on a connection of its own.
struct TunnelRequest {
  std::string method;     // "GET" or "POST"
  std::string authority;  // the URL's host, with ":port" unless the port is 80
  std::string path;       // with the query
  std::string body;       // tunnel packets; POST only
};

// Why the tunnel ended.
enum class TunnelEnd : std::uint8_t {
  GatewayClosed,  // the gateway's type 7: its connection to the server is gone
};

struct TunnelEvent {
  enum class Kind : std::uint8_t {
    Opened,    // a hello reply: the data connection is opened (anew) to host():port()
    Received,  // FLAP bytes of the server's
    Closed,    // the gateway ended the tunnel; nothing more of the body is read
  };
  Kind kind = Kind::Received;
  std::span<const std::uint8_t> flaps;  // Received: a view into the body
  TunnelEnd end = TunnelEnd::GatewayClosed;
};

class TunnelSession {
 public:
  // A new tunnel: the first monitor connection says hello to `gateway`, and
  // the login names `server`. FLAPs still queued are dropped.
  void start(TunnelTarget gateway, TunnelTarget server);

  // The request for a connection that has just been made: hello or monitor
  // on the monitor connection; on the data connection the waiting POST, if
  // any.
  std::optional<TunnelRequest> connected(TunnelChannel channel);

  // Queues one FLAP for the next POST.
  void queue(std::span<const std::uint8_t> flap);
  // The POST to send now, if the data connection is idle and there is
  // something to post: the login first, then every FLAP queued so far.
  std::optional<TunnelRequest> flush();
  // The data connection answered its POST: the next one goes on a new
  // connection.
  void dataAnswered();

  // Reads a monitor response body packet by packet and tells `sink` what
  // each did, in order. Stops at the first bytes that are no packet, after
  // Closed, when the sink returns false, and when the sink starts a new
  // tunnel; a sink that destroys this object must return false.
  using EventSink = std::function<bool(const TunnelEvent&)>;
  void monitorBody(std::span<const std::uint8_t> body, const EventSink& sink);

  // What the last hello reply named.
  const std::string& sessionId() const { return sessionId_; }  // 32 lowercase hex digits
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  std::uint16_t seq() const { return seq_; }  // the number of the last POST

 private:
  // Acts on one packet; nullopt when it changes nothing.
  std::optional<TunnelEvent> packet(const TunnelPacket& packet);
  TunnelRequest post(std::string body);

  TunnelTarget gateway_;
  TunnelTarget server_;
  std::uint64_t generation_ = 0;  // counts start calls
  bool helloSent_ = false;
  bool dataReady_ = false;  // the data connection is made and has no request out
  bool loginPending_ = false;
  std::string sessionId_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::uint16_t seq_ = 0;
  std::vector<std::uint8_t> queue_;  // FLAPs waiting for the next POST
};

}  // namespace icq
