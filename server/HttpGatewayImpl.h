// The inside of server/HttpGateway: the socket shell around the tunnel
// sessions (server/GatewaySessions.h). Its thread (server/PollServer.h)
// accepts within the limits, reads requests, writes answers, carries the
// bytes of each session's server connection, and does what the sessions
// ask for. HttpGateway.cpp holds the HTTP connections, GatewayLinks.cpp
// the server connections. Private to those two files.
//
// Threads: everything here is guarded by `mutex`; the gateway's thread
// runs all of it except start(), stop() and the accessors of HttpGateway.
#pragma once

#include <netinet/in.h>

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

#include "server/GatewaySessions.h"
#include "server/HttpGateway.h"
#include "server/PollServer.h"
#include "server/PosixNet.h"
#include "server/RequestReader.h"

namespace server {

struct HttpGateway::Impl final : PollServer::Owner {
  // One HTTP connection: a request read, answered, and closed.
  struct Client {
    enum class State { Reading, Held, Writing, Lingering };
    std::uint64_t id = 0;
    int fd = -1;
    in_addr_t peer = 0;  // the source address, network order
    State state = State::Reading;
    bool closed = false;        // to be destroyed by the next service()
    std::uint32_t watched = 0;  // the events epoll watches on fd
    RequestReader reader;
    std::string output;
    // Reading and Writing: the time allowed; Lingering: the time to close.
    // A held monitor's time is its session's.
    std::optional<Clock::time_point> deadline;
    // How the client reached us, for a hello that names no host.
    std::string localAuthority;
  };

  // A session's connection to its ICQ server.
  struct Link {
    int fd = -1;
    std::uint64_t key = 0;      // in epoll
    std::uint32_t watched = 0;  // the events epoll watches on fd; 0: none
  };

  explicit Impl(HttpGatewayOptions opts);

  // The loop's calls (HttpGateway.cpp).
  void accepted(int fd, const sockaddr_in& peer) override;
  void ready(std::uint64_t key, std::uint32_t events) override;
  std::optional<Clock::time_point> service(Clock::time_point now) override;
  void log(std::string line) override { logLine(line); }
  std::vector<std::string> takeLogLines() override { return std::exchange(logLines, {}); }
  std::size_t descriptorsHeld() const override { return clients.size() + links.size(); }
  void shutdown() override;

  // The HTTP connections (HttpGateway.cpp).
  void refuseConnection(int fd, in_addr_t from, const char* why);
  void readClient(Client& client);
  void writeClient(Client& client);
  void answer(Client& client, std::string_view status, std::string_view body = {});
  void watchClient(Client& client, std::uint32_t events);
  void setDeadline(Client& client, std::optional<Clock::time_point> when);
  void markClosed(Client& client);
  void dropClient(std::uint64_t id);
  void record(const RequestReader& reader);
  // Escapes every byte that could pass for a line end or a control.
  void logLine(std::string_view line);

  // What the sessions ask for, and their server connections
  // (GatewayLinks.cpp).
  void apply();
  void connectServer(const std::string& sid, const sockaddr_in& to);
  void serverEvent(const std::string& sid, std::uint32_t events);
  void closeServer(const std::string& sid);
  // Tells epoll what the session's server connection waits for now.
  void watchServer(const std::string& sid);

  const HttpGatewayOptions options;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Everything below is guarded by `mutex`.
  GatewaySessions sessions;
  std::unordered_map<std::uint64_t, Client> clients;
  std::unordered_map<std::string, Link> links;              // by sid
  std::unordered_map<std::uint64_t, std::string> linkKeys;  // epoll key to sid
  std::unordered_map<in_addr_t, std::size_t> clientsFrom;
  std::set<std::pair<Clock::time_point, std::uint64_t>> clientTimers;
  std::vector<std::uint64_t> closedClients;
  std::deque<GatewayRequest> recorded;
  std::uint64_t recordedTotal = 0;
  std::vector<std::string> logLines;
  std::uint64_t lastId = 0;
  std::size_t refusedSinceLog = 0;
  std::optional<Clock::time_point> lastRefusalLog;
  std::uint16_t port = 0;
  std::string error;

  PollServer poll;
};

}  // namespace server
