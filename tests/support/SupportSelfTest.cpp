// The fixtures checked against a client written here with plain POSIX calls:
// the proxies really relay, the *Auth ones really demand the account, and
// what the scripted server does is what a client sees.
#include "support/ProxyServer.h"
#include "support/ScriptedServer.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/tcp.h>  // struct tcp_info with tcpi_segs_in
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono_literals;
using testsupport::EchoServer;
using testsupport::ProxyKind;
using testsupport::ProxyServer;
using testsupport::ScriptedPeer;
using testsupport::ScriptedServer;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 10s;

// A blocking loopback client with deadlines on every read.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      connectErrno_ = errno;
    }
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { closeNow(); }

  int connectErrno() const { return connectErrno_; }
  int fd() const { return fd_; }

  void send(std::string_view bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()))
        << std::strerror(errno);
  }

  // One recv once the socket is readable: > 0 bytes (appended), 0 at EOF,
  // -errno on error; -ETIMEDOUT if nothing happened in time.
  ssize_t readOnce(std::string& into) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds{kDeadline}.count())) != 1) {
      return -ETIMEDOUT;
    }
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return -errno;
    into.append(buffer, static_cast<std::size_t>(n));
    return n;
  }

  std::string readExactly(std::size_t n) {
    std::string data;
    while (data.size() < n) {
      if (readOnce(data) <= 0) {
        ADD_FAILURE() << "client got " << data.size() << " of " << n << " bytes";
        return data;
      }
    }
    return data;
  }

  std::string readUntil(std::string_view terminator) {
    std::string data;
    while (data.find(terminator) == std::string::npos) {
      if (readOnce(data) <= 0) {
        ADD_FAILURE() << "client got no terminator in \"" << data << "\"";
        return data;
      }
    }
    return data;
  }

  void closeNow() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  int connectErrno_ = 0;
};

std::string PortBytes(std::uint16_t port) {
  return {static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

using namespace std::string_literals;

// The client's side of each proxy protocol, written out byte by byte, ending
// with the tunnel to 127.0.0.1:target open.
void Handshake(Client& client, ProxyKind kind, std::uint16_t target) {
  const std::string port = PortBytes(target);
  switch (kind) {
    case ProxyKind::Socks4:
    case ProxyKind::Socks4a: {
      // VN 4, CD 1 (connect), DSTPORT, DSTIP, empty USERID; 4A: DSTIP 0.0.0.1
      // and the host name after the USERID.
      client.send(kind == ProxyKind::Socks4
                      ? "\x04\x01"s + port + "\x7F\x00\x00\x01"s + "\x00"s
                      : "\x04\x01"s + port + "\x00\x00\x00\x01"s + "\x00"s + "localhost\x00"s);
      const std::string reply = client.readExactly(8);
      ASSERT_EQ(reply.size(), 8u);
      EXPECT_EQ(reply.substr(0, 2), "\x00\x5A"s) << "request granted";
      return;
    }
    case ProxyKind::Socks5:
    case ProxyKind::Socks5Auth: {
      if (kind == ProxyKind::Socks5) {
        client.send("\x05\x01\x00"s);  // one method: no authentication
        ASSERT_EQ(client.readExactly(2), "\x05\x00"s);
      } else {
        client.send("\x05\x01\x02"s);  // one method: user name and password
        ASSERT_EQ(client.readExactly(2), "\x05\x02"s);
        client.send("\x01\x06tester\x06s3cret"s);
        ASSERT_EQ(client.readExactly(2), "\x01\x00"s);
      }
      client.send("\x05\x01\x00\x01\x7F\x00\x00\x01"s + port);  // CONNECT, IPv4
      const std::string reply = client.readExactly(10);
      EXPECT_EQ(reply.substr(0, 4), "\x05\x00\x00\x01"s) << "succeeded, IPv4 bound address";
      return;
    }
    case ProxyKind::HttpConnect:
    case ProxyKind::HttpConnectAuth: {
      const std::string where = "127.0.0.1:" + std::to_string(target);
      client.send("CONNECT " + where + " HTTP/1.0\r\nHost: " + where + "\r\n" +
                  (kind == ProxyKind::HttpConnectAuth
                       ? "Proxy-Authorization: Basic dGVzdGVyOnMzY3JldA==\r\n"
                       : "") +
                  "\r\n");
      const std::string reply = client.readUntil("\r\n\r\n");
      EXPECT_EQ(reply.rfind("HTTP/1.0 200 Connection established\r\n", 0), 0u) << reply;
      return;
    }
    case ProxyKind::HttpForward: {
      const std::string where = "127.0.0.1:" + std::to_string(target);
      client.send("CONNECT " + where + " HTTP/1.0\r\nHost: " + where + "\r\n\r\n");
      const std::string reply = client.readUntil("\r\n\r\n");
      EXPECT_EQ(reply.rfind("HTTP/1.1 200 Connection established\r\n", 0), 0u) << reply;
      return;
    }
  }
}

class ProxyRelay : public ::testing::TestWithParam<ProxyKind> {};

TEST_P(ProxyRelay, TunnelCarriesBothWaysAndTheClose) {
  ZORVEL_START_PROXY(proxy, GetParam());
  ScriptedServer target;
  Client client{proxy->port()};
  ASSERT_EQ(client.connectErrno(), 0) << std::strerror(client.connectErrno());

  Handshake(client, GetParam(), target.port());
  ASSERT_FALSE(HasFailure()) << proxy->log();
  const std::unique_ptr<ScriptedPeer> peer = target.accept();
  ASSERT_TRUE(peer) << proxy->log();

  client.send("from the client");
  EXPECT_EQ(peer->readExactly(15), "from the client");
  peer->write("from the server");
  EXPECT_EQ(client.readExactly(15), "from the server");

  peer->close();
  std::string rest;
  EXPECT_EQ(client.readOnce(rest), 0) << "EOF through the proxy, got \"" << rest << "\"";
}

INSTANTIATE_TEST_SUITE_P(AllKinds, ProxyRelay,
                         ::testing::Values(ProxyKind::Socks4, ProxyKind::Socks4a, ProxyKind::Socks5,
                                           ProxyKind::Socks5Auth, ProxyKind::HttpConnect,
                                           ProxyKind::HttpConnectAuth, ProxyKind::HttpForward),
                         [](const auto& row) { return testsupport::ProxyKindName(row.param); });

// Without the account the *Auth proxies refuse: proof that authentication is
// really on.
TEST(ProxyAuth, RefusedWithoutTheAccount) {
  {
    SCOPED_TRACE("SOCKS5 offered no authentication only");
    ZORVEL_START_PROXY(proxy, ProxyKind::Socks5Auth);
    Client client{proxy->port()};
    client.send("\x05\x01\x00"s);
    EXPECT_EQ(client.readExactly(2), "\x05\xFF"s) << "no acceptable method";
  }
  {
    SCOPED_TRACE("SOCKS5 wrong password");
    ZORVEL_START_PROXY(proxy, ProxyKind::Socks5Auth);
    Client client{proxy->port()};
    client.send("\x05\x01\x02"s);
    ASSERT_EQ(client.readExactly(2), "\x05\x02"s);
    client.send("\x01\x06tester\x06secret"s);
    const std::string reply = client.readExactly(2);
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0], '\x01');
    EXPECT_NE(reply[1], '\x00') << "status must be a failure";
  }
  {
    SCOPED_TRACE("CONNECT without Proxy-Authorization");
    ZORVEL_START_PROXY(proxy, ProxyKind::HttpConnectAuth);
    Client client{proxy->port()};
    client.send("CONNECT 127.0.0.1:9 HTTP/1.0\r\n\r\n");
    const std::string reply = client.readUntil("\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.0 407 ", 0), 0u) << reply;
  }
}

// --- ScriptedServer --------------------------------------------------------

struct Connected {
  ScriptedServer server;
  Client client{server.port()};
  std::unique_ptr<ScriptedPeer> peer = server.accept();
};

TEST(ScriptedServer, WritesAndReadsInTheChosenPieces) {
  Connected c;
  ASSERT_TRUE(c.peer);
  c.client.send("line one\r\nline two\r\n");
  EXPECT_EQ(c.peer->readUntil("\r\n"), "line one\r\n");
  EXPECT_EQ(c.peer->readExactly(4), "line");
  EXPECT_EQ(c.peer->readAvailable(), " two\r\n");

  // A terminator split across two arrivals is still found.
  c.client.send("ab\r");
  EXPECT_EQ(c.peer->readExactly(1), "a");
  c.client.send("\ncd");
  EXPECT_EQ(c.peer->readUntil("\r\n"), "b\r\n");
  EXPECT_EQ(c.peer->readExactly(2), "cd");
}

TEST(ScriptedServer, BytewiseWriteSendsOneSegmentPerByte) {
  Connected c;
  ASSERT_TRUE(c.peer);
  const auto segmentsIn = [&] {
    tcp_info info{};
    socklen_t length = sizeof info;
    EXPECT_EQ(::getsockopt(c.client.fd(), IPPROTO_TCP, TCP_INFO, &info, &length), 0);
    return info.tcpi_segs_in;
  };
  const std::string reply = "\x05\x00\x00\x01\x7F\x00\x00\x01\x12\x34"s;
  const auto before = segmentsIn();
  ASSERT_TRUE(c.peer->writeBytewise(reply));
  EXPECT_EQ(c.client.readExactly(reply.size()), reply);
  EXPECT_GE(segmentsIn() - before, reply.size());
}

TEST(ScriptedServer, CloseAndResetReachTheClient) {
  for (const bool abortive : {false, true}) {
    SCOPED_TRACE(abortive ? "reset" : "close");
    Connected c;
    ASSERT_TRUE(c.peer);
    ASSERT_TRUE(c.peer->write("last words"));
    EXPECT_EQ(c.client.readExactly(10), "last words");
    if (abortive) {
      c.peer->reset();
    } else {
      c.peer->close();
    }
    std::string rest;
    EXPECT_EQ(c.client.readOnce(rest), abortive ? -ECONNRESET : 0);
  }
}

TEST(ScriptedServer, SeesTheClientGoAndKeepsWhatItSent) {
  for (const bool abortive : {false, true}) {
    SCOPED_TRACE(abortive ? "client reset" : "client close");
    Connected c;
    ASSERT_TRUE(c.peer);
    c.client.send("bye");
    if (abortive) {
      const linger abort{1, 0};
      ASSERT_EQ(::setsockopt(c.client.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
      // Unread data at the far end would be lost with the RST; let it land.
      EXPECT_EQ(c.peer->readExactly(3), "bye");
    }
    c.client.closeNow();
    EXPECT_TRUE(c.peer->waitForClose());
    if (!abortive) {
      EXPECT_EQ(c.peer->readAvailable(), "bye");
    }
  }
}

TEST(ScriptedServer, TimeoutsAndRefusalsAreReported) {
  Connected c;
  ASSERT_TRUE(c.peer);
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(c.peer->readExactly(1, 20ms), ""), "deadline passed");
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(c.peer->readUntil("\n", 20ms), ""), "deadline passed");
  EXPECT_FALSE(c.peer->waitForClose(20ms));

  ScriptedServer idle;
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(idle.accept(20ms)), "no connection");

  Client refused{ScriptedServer::UnusedPort()};
  EXPECT_EQ(refused.connectErrno(), ECONNREFUSED);
}

TEST(EchoServer, EchoesEachConnectionAndClosesAfterTheClient) {
  EchoServer echo;
  Client first{echo.port()};
  Client second{echo.port()};
  first.send("one");
  second.send("two");
  EXPECT_EQ(second.readExactly(3), "two");
  EXPECT_EQ(first.readExactly(3), "one");

  ASSERT_EQ(::shutdown(first.fd(), SHUT_WR), 0);
  std::string rest;
  EXPECT_EQ(first.readOnce(rest), 0) << "closed after the client's FIN";
  second.send("still here");
  EXPECT_EQ(second.readExactly(10), "still here");
}

}  // namespace
