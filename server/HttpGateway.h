// The gateway end of the ICQ HTTP tunnel, for tests and demos of a client
// that reaches the network only through a forwarding HTTP proxy. The client
// asks for a session with GET /hello, long-polls GET /monitor?sid=... for
// what its ICQ server sent, and POSTs /data?sid=...&seq=... with its own
// FLAPs; the gateway holds the TCP connection to the ICQ server (the local
// server's login server, then its main server: one session each) and
// carries the byte stream inside the HTTP bodies as tunnel packets
// (icq/TunnelCodec.h).
//
// Every answer is "HTTP/1.0 200 OK" with a Content-Length and the
// connection closed after it; what the gateway cannot serve (an unknown
// path or session, a malformed request or tunnel packet, a body over
// 64 KiB) gets an error status instead, and the gateway carries on.
//
// The hello reply names the host that the client's next requests go to.
// The client puts that host into its URLs without a port, so the gateway
// names itself exactly as the client reached it, port included: the host
// part of the absolute URI, else the Host header (or `publicHost` when
// set). A proxy then forwards the monitor and data requests to the same
// place as the hello.
//
// It fronts the ICQ servers it is given (`targets`, allowTarget()) and
// nothing else: a login packet naming any other host or port is answered
// as an unreachable server is, with a type-7 packet, and no connection is
// made. A session belongs to the address that asked for it: its id from
// any other source address is an unknown session. Ids come from the
// kernel's random source.
//
// What outsiders can make it hold is bounded (server/GatewayLimits.h):
// sessions, open requests in all and from one address, bytes queued per
// session each way, the time a request may take, and the descriptors it
// takes from the process (half its limit, so that the ICQ port beside
// keeps the rest). Beyond a bound a new request is answered 503.
//
// A test may ask it to keep the last requests it read whole, head
// (request line and header lines) and body, and wait for them with
// deadlines; nothing is kept otherwise.
//
// Plain POSIX sockets (IPv4) and one thread of its own that waits in
// epoll on the listening socket, every HTTP connection, every server
// connection and a wake-up eventfd; it closes every descriptor itself.
//
// Threads: every public operation may be called from any thread. The log
// callback runs on the gateway's thread, outside its lock, so it may call
// back into the gateway.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "icq/TunnelCodec.h"
#include "server/GatewayLimits.h"

namespace server {

struct HttpGatewayOptions {
  // An IPv4 address or a name that resolves to one.
  std::string listenHost = "127.0.0.1";
  std::uint16_t listenPort = 0;  // 0: any free port
  // host[:port] that hello replies name; empty: as the client named the
  // gateway in its hello request.
  std::string publicHost;
  // How long a monitor request waits for server data before it is answered
  // with an empty body.
  std::chrono::milliseconds monitorHoldTime{25'000};
  // A session without a request for this long is dropped with its server
  // connection.
  std::chrono::milliseconds sessionTimeout{120'000};
  // The ICQ servers a tunnel may reach: host and port as a login packet
  // names them. Names are resolved when the gateway starts.
  std::vector<icq::TunnelTarget> targets;
  HttpGatewayLimits limits;
  // How many of the last requests to keep for requests(); 0 keeps none.
  std::size_t recordRequests = 0;
  // One line per session opened, connected and closed, and per refused
  // request; bytes from outside are escaped.
  std::function<void(const std::string& line)> log;
};

// A request as the gateway read it.
struct GatewayRequest {
  std::string head;  // request line and header lines, up to the empty line
  std::string body;  // the Content-Length bytes after the head
};

class HttpGateway {
 public:
  using Options = HttpGatewayOptions;
  static constexpr std::chrono::milliseconds kDefaultWait{10'000};

  explicit HttpGateway(HttpGatewayOptions options = {});
  // Stops the gateway if it runs.
  ~HttpGateway();
  HttpGateway(const HttpGateway&) = delete;
  HttpGateway& operator=(const HttpGateway&) = delete;

  // Binds, listens and starts the thread; the port, or 0 with error() set.
  // A gateway starts once.
  std::uint16_t start();
  // Closes every connection, answered or not, and ends the thread.
  void stop();
  std::uint16_t port() const;
  std::string error() const;

  // One more ICQ server that tunnels may reach, for a server that picked
  // its port after the gateway was made; false (and error() set) when the
  // host does not resolve. Any thread, before or after start().
  bool allowTarget(const std::string& host, std::uint16_t port);

  // The last `recordRequests` requests read whole (head and Content-Length
  // bytes of body), in arrival order; empty unless asked for.
  std::vector<GatewayRequest> requests() const;
  // True once at least `count` requests have been recorded since the
  // start, the ones no longer kept included.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = kDefaultWait) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace server
