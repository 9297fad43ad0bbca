// The client's side of the tunnelling gateway for its tests: requests as a
// forwarding proxy passes them on, each on a connection of its own from a
// chosen loopback source address (127.0.0.1 unless said), and the answers
// read as the tunnel client reads them. Plain POSIX sockets; every wait has
// a deadline.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/HttpGateway.h"

#include "TestClient.h"

namespace servertest {

inline constexpr std::string_view kOk = "HTTP/1.0 200 OK";
inline constexpr std::string_view kNotFound = "HTTP/1.0 404 Not Found";
inline constexpr std::string_view kBadRequest = "HTTP/1.0 400 Bad Request";
inline constexpr std::string_view kUnavailable = "HTTP/1.0 503 Service Unavailable";

// One connection to the gateway from `source` (any 127/8 address works on
// loopback without set-up).
class GatewayConnection {
 public:
  GatewayConnection(std::uint16_t port, const char* source = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      ADD_FAILURE() << "cannot connect to port " << port << " from " << source;
      close();
      return;
    }
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  GatewayConnection(const GatewayConnection&) = delete;
  GatewayConnection& operator=(const GatewayConnection&) = delete;
  ~GatewayConnection() { close(); }

  bool connected() const { return fd_ >= 0; }

  // False once the gateway has closed; a refused request may be answered
  // before all of it is sent. `bytewise`: one send per byte.
  bool send(std::string_view bytes, bool bytewise = false) {
    while (fd_ >= 0 && !bytes.empty()) {
      const ssize_t n =
          ::send(fd_, bytes.data(), bytewise ? 1 : bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return bytes.empty();
  }

  // Every byte until the gateway closes; nullopt when it stays open past
  // the deadline (no failure added: the caller says what that means).
  std::optional<std::string> readToEnd(std::chrono::milliseconds deadline = kWait) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::string bytes;
    while (fd_ >= 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      // A reset after a refusal ends the answer as well as a close does.
      if (n <= 0) return bytes;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct HttpReply {
  std::string statusLine;
  std::string head;
  std::string body;
};

// A whole response as the client's reader takes it: a header ended by an
// empty line, "Content-Length: " spelled so, exactly that many body bytes,
// and the connection closed after them.
inline std::optional<HttpReply> ParseReply(const std::string& bytes) {
  const std::size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string::npos) {
    ADD_FAILURE() << "no end of header in \"" << bytes << "\"";
    return std::nullopt;
  }
  HttpReply reply{bytes.substr(0, bytes.find("\r\n")), bytes.substr(0, headEnd + 4),
                  bytes.substr(headEnd + 4)};
  constexpr std::string_view kLength = "\r\nContent-Length: ";
  const std::size_t at = reply.head.find(kLength);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no Content-Length in \"" << reply.head << "\"";
    return std::nullopt;
  }
  const std::size_t digits = at + kLength.size();
  EXPECT_EQ(reply.head.substr(digits, reply.head.find("\r\n", digits) - digits),
            std::to_string(reply.body.size()));
  EXPECT_NE(reply.head.find("\r\nConnection: close\r\n"), std::string::npos) << reply.head;
  return reply;
}

// One request on a connection of its own, read until the gateway closes.
inline std::optional<HttpReply> Exchange(std::uint16_t port, std::string_view request,
                                         bool bytewise = false, const char* source = "127.0.0.1") {
  GatewayConnection connection(port, source);
  if (!connection.connected()) return std::nullopt;
  // A refused request may be answered before all of it is sent: what the
  // gateway said is read all the same.
  connection.send(request, bytewise);
  const std::optional<std::string> bytes = connection.readToEnd();
  if (!bytes) {
    ADD_FAILURE() << "the gateway keeps the connection open";
    return std::nullopt;
  }
  return ParseReply(*bytes);
}

// A tunnel packet as the client builds it: L, version 0x0443, type, 0, 1.
inline std::string Tunnel(std::uint16_t type, std::string_view payload) {
  return U16(static_cast<std::uint16_t>(12 + payload.size())) + Hex("04 43") + U16(type) +
         Hex("00 00 00 00  00 00 00 01") + std::string(payload);
}

inline std::string LoginPacket(std::string_view host, std::uint16_t port) {
  return Tunnel(3, U16(static_cast<std::uint16_t>(host.size())) + std::string(host) + U16(port));
}

inline std::string LittleEndian(std::uint16_t port) {
  return {static_cast<char>(port & 0xFF), static_cast<char>(port >> 8)};
}

// The session id of a hello reply as the client spells it: the 16 bytes at
// offset 12 as lowercase hex digits, in wire order.
inline std::string SidOf(std::string_view hello) {
  std::string sid;
  for (std::size_t i = 12; i < 28 && i < hello.size(); ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<std::uint8_t>(hello[i]));
    sid += digits;
  }
  return sid;
}

struct Received {
  std::uint16_t type = 0;
  std::string payload;
};

// The packets of a body as the client reads them: L at the start, the type
// at offset 4, the payload from offset 14.
inline std::vector<Received> Packets(std::string_view body) {
  std::vector<Received> packets;
  while (!body.empty()) {
    const std::size_t length = ReadU16(body, 0);
    if (body.size() < 14 || length < 12 || length > 8192 || 2 + length > body.size()) {
      ADD_FAILURE() << "a broken tunnel packet (L = " << length << ") in " << body.size()
                    << " bytes";
      break;
    }
    packets.push_back({ReadU16(body, 4), std::string(body.substr(14, length - 12))});
    body.remove_prefix(2 + length);
  }
  return packets;
}

// A gateway started by the test, and the client's requests to it.
class GatewayFixture : public ::testing::Test {
 protected:
  void startGateway(server::HttpGatewayOptions options = {}) {
    gateway_ = std::make_unique<server::HttpGateway>(std::move(options));
    port_ = gateway_->start();
    ASSERT_NE(port_, 0) << gateway_->error();
    authority_ = "127.0.0.1:" + std::to_string(port_);
  }

  // Requests as a forwarding proxy passes the client's on.
  std::string get(const std::string& path) const {
    return "GET http://" + authority_ + path + " HTTP/1.0\r\nhost: " + authority_ +
           "\r\nconnection: close\r\n\r\n";
  }
  std::string postData(const std::string& sid, int seq, std::string_view body) const {
    return "POST http://" + authority_ + "/data?sid=" + sid + "&seq=" + std::to_string(seq) +
           " HTTP/1.0\r\ncontent-length: " + std::to_string(body.size()) +
           "\r\nhost: " + authority_ + "\r\nconnection: close\r\n\r\n" + std::string(body);
  }

  // A new session: the 32 lowercase hex digits of the hello's id bytes.
  std::string hello(const char* source = "127.0.0.1") {
    const std::optional<HttpReply> reply = Exchange(port_, get("/hello"), false, source);
    if (!reply || reply->statusLine != kOk || reply->body.size() < 28) {
      ADD_FAILURE() << "no hello reply";
      return {};
    }
    return SidOf(reply->body);
  }

  std::optional<HttpReply> monitor(const std::string& sid, const char* source = "127.0.0.1") {
    return Exchange(port_, get("/monitor?sid=" + sid), false, source);
  }

  // The packets of a monitor reply that must be 200 OK.
  std::vector<Received> monitorPackets(const std::string& sid) {
    const std::optional<HttpReply> reply = monitor(sid);
    if (!reply || reply->statusLine != kOk) {
      ADD_FAILURE() << "monitor not answered with 200 OK";
      return {};
    }
    return Packets(reply->body);
  }

  // The status line of a data POST, whose answer has no body.
  std::string postStatus(const std::string& sid, int seq, std::string_view body,
                         bool bytewise = false, const char* source = "127.0.0.1") {
    const std::optional<HttpReply> reply =
        Exchange(port_, postData(sid, seq, body), bytewise, source);
    if (!reply) return "(no reply)";
    EXPECT_EQ(reply->body, "");
    return reply->statusLine;
  }

  std::unique_ptr<server::HttpGateway> gateway_;
  std::uint16_t port_ = 0;
  std::string authority_;
};

}  // namespace servertest
