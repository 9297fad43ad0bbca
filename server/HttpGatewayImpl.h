// The inside of server/HttpGateway: its connections, sessions and timers,
// shared by the socket shell (HttpGateway.cpp: epoll, accept, reading,
// writing, server connections) and the tunnel's requests
// (GatewayTunnel.cpp: hello, monitor, data). Private to those two files.
//
// Threads: everything here is guarded by `mutex`; the gateway's thread
// runs all of it except start(), stop() and the accessors of HttpGateway.
#pragma once

#include <netinet/in.h>
#include <sys/epoll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "icq/TunnelCodec.h"
#include "server/GatewayLimits.h"
#include "server/HttpGateway.h"
#include "server/PosixNet.h"
#include "server/RequestReader.h"
#include "server/ServerThread.h"
#include "server/TunnelTargets.h"

namespace server {

struct HttpGateway::Impl {
  // One HTTP connection: a request read, answered, and closed.
  struct Client {
    enum class State { Reading, Held, Writing, Lingering };
    std::uint64_t id = 0;
    int fd = -1;
    in_addr_t peer = 0;  // the source address, network order
    State state = State::Reading;
    bool closed = false;  // to be destroyed by the next service()
    RequestReader reader;
    std::string output;
    // Reading and Writing: the time allowed; Lingering: the time to close.
    // A held monitor's time is its session's.
    std::optional<Clock::time_point> deadline;
    std::string heldFor;  // the sid whose monitor this is
    // How the client reached us, for a hello that names no host.
    std::string localAuthority;
  };

  // A tunnel session and its connection to the ICQ server.
  struct Session {
    enum class Link { None, Connecting, Open, Closed };
    std::string sid;
    in_addr_t owner = 0;  // the address that asked for it
    std::uint64_t token = 0;  // its server connection's key in epoll
    Link link = Link::None;
    bool finished = false;  // to be dropped by the next service()
    int fd = -1;
    std::uint32_t watched = 0;  // the events epoll watches on fd; 0: none
    std::string target;  // "host:port", for the log
    std::string toServer;
    std::string fromServer;
    std::optional<std::uint64_t> monitor;  // the client of the held monitor
    Clock::time_point created;
    Clock::time_point holdUntil;
    Clock::time_point lastSeen;
    Clock::time_point due;  // its entry in sessionTimers
  };

  explicit Impl(HttpGatewayOptions opts) : options(std::move(opts)) {}

  // The shell (HttpGateway.cpp).
  void run();
  void acceptAll();
  void refuseConnection(int fd, in_addr_t from, const char* why);
  void readClient(Client& client);
  void writeClient(Client& client);
  void answer(Client& client, std::string_view status, std::string_view body = {});
  void connectServer(Session& session, const sockaddr_in& to);
  void serverEvent(Session& session, std::uint32_t events);
  void closeServer(Session& session, const std::string& why);
  // Tells epoll what the session's server connection waits for now.
  void watchServer(Session& session);
  void watchClient(Client& client, std::uint32_t events);
  void setDeadline(Client& client, std::optional<Clock::time_point> when);
  void markClosed(Client& client);
  std::size_t descriptorsInUse() const;
  // Destroys what is done, answers what is due; the earliest moment that
  // needs attention.
  std::optional<Clock::time_point> service(Clock::time_point now);
  void dropClient(std::uint64_t id);
  void dropSession(const std::string& sid);
  // Escapes every byte that could pass for a line end or a control.
  void logLine(std::string_view line);

  // The tunnel (GatewayTunnel.cpp).
  void dispatch(Client& client);
  void hello(Client& client, const HttpRequest& request);
  void monitor(Client& client, Session& session);
  void data(Client& client, Session& session, std::string_view body);
  // Answers the held monitor when there is something to say.
  void serveMonitor(Session& session);
  void answerMonitor(Session& session, std::string_view body);
  void finish(Session& session, const std::string& why);
  Session* findSession(const HttpRequest& request, const Client& client);
  // Puts the session's next moment (the held monitor's end, or its
  // expiry) in sessionTimers.
  void schedule(Session& session);
  void record(const RequestReader& reader);

  const HttpGatewayOptions options;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Everything below is guarded by `mutex`, except the descriptors, which
  // only start() and the thread touch.
  TunnelTargets targets;
  std::unordered_map<std::uint64_t, Client> clients;
  std::unordered_map<std::string, Session> sessions;
  // The key of each open server connection in epoll, and its session.
  std::unordered_map<std::uint64_t, std::string> links;
  std::unordered_map<in_addr_t, std::size_t> clientsFrom;
  std::set<std::pair<Clock::time_point, std::uint64_t>> clientTimers;
  std::set<std::pair<Clock::time_point, std::string>> sessionTimers;
  // Sessions that have not named their server yet, oldest first: the ones
  // a full table drops to make room.
  std::set<std::pair<Clock::time_point, std::string>> unlinked;
  std::vector<std::uint64_t> closedClients;
  std::vector<std::string> finishedSessions;
  std::deque<GatewayRequest> recorded;
  std::uint64_t recordedTotal = 0;
  std::vector<std::string> logLines;
  std::uint64_t lastId = 0;
  std::optional<Clock::time_point> acceptResume;
  std::size_t refusedSinceLog = 0;
  std::optional<Clock::time_point> lastRefusalLog;
  std::size_t descriptorBudget = 0;
  int epollFd = -1;
  bool stopping = false;
  std::uint16_t port = 0;
  std::string error;

  ServerThread thread;
};

}  // namespace server
