// The tunnelling gateway under attack from whoever can reach its port: a
// stolen session id, a relay to another service, requests sent to make it
// keep memory or descriptors, a target that never reads.
#include "server/HttpGateway.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/LocalServer.h"

#include "GatewayExchange.h"
#include "TestClient.h"

namespace servertest {
namespace {

using namespace std::chrono_literals;
using server::HttpGatewayOptions;

// A listener of the test's own on 127.0.0.1 that accepts when asked and
// never reads: the service a relay would reach, or a target that lets the
// bytes pile up. Its receive buffer is small, so that the kernel holds
// little of what is sent to it.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(address.sin_port);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() {
    for (const int fd : accepted_) ::close(fd);
    ::close(fd_);
  }

  std::uint16_t port() const { return port_; }

  // A connection is waiting to be accepted: the kernel completes a loopback
  // connect before connect() returns, so no wait is needed after one.
  bool connectionWaiting(std::chrono::milliseconds window = 0ms) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(window.count())) > 0;
  }

  // Takes the next connection and never reads from it.
  bool acceptSilently(std::chrono::milliseconds deadline = kWait) {
    if (!connectionWaiting(deadline)) return false;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    accepted_.push_back(fd);
    return true;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> accepted_;
};

class GatewayAttackTest : public GatewayFixture {};

TEST_F(GatewayAttackTest, ASessionIdIsUnknownFromAnyOtherAddress) {
  HttpGatewayOptions options;
  options.monitorHoldTime = 50ms;
  ASSERT_NO_FATAL_FAILURE(startGateway(options));
  const std::string sid = hello("127.0.0.1");
  ASSERT_EQ(sid.size(), 32u);

  const std::optional<HttpReply> stolenMonitor = monitor(sid, "127.0.0.2");
  ASSERT_TRUE(stolenMonitor);
  EXPECT_EQ(stolenMonitor->statusLine, kNotFound) << "another address polls the session";
  EXPECT_EQ(postStatus(sid, 1, Tunnel(5, "forged"), false, "127.0.0.2"), kNotFound)
      << "another address posts in the session's name";

  const std::optional<HttpReply> own = monitor(sid, "127.0.0.1");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->statusLine, kOk) << "the session is still its owner's";
}

// Nothing a test can do proves ids unpredictable; this catches ids that are
// counted, repeated or partly fixed.
TEST_F(GatewayAttackTest, ConsecutiveSessionIdsShareNoBits) {
  ASSERT_NO_FATAL_FAILURE(startGateway());
  constexpr int kCount = 200;
  std::set<std::string> seen;
  std::vector<int> ones(128, 0);
  std::string previous;
  double differing = 0;
  for (int i = 0; i < kCount; ++i) {
    const std::string sid = hello();
    ASSERT_EQ(sid.size(), 32u);
    ASSERT_TRUE(seen.insert(sid).second) << "an id handed out twice: " << sid;
    for (std::size_t digit = 0; digit < 32; ++digit) {
      const int value = std::stoi(sid.substr(digit, 1), nullptr, 16);
      for (int bit = 0; bit < 4; ++bit) ones[digit * 4 + bit] += (value >> bit) & 1;
      if (!previous.empty()) {
        const int other = std::stoi(previous.substr(digit, 1), nullptr, 16);
        differing += std::popcount(static_cast<unsigned>(value ^ other));
      }
    }
    previous = sid;
  }
  // Each bit is set in half the ids, within six standard deviations (7.1).
  for (std::size_t bit = 0; bit < ones.size(); ++bit) {
    EXPECT_NEAR(ones[bit], kCount / 2, 43) << "bit " << bit;
  }
  // Consecutive ids differ in half their bits on average (sd 0.4).
  EXPECT_NEAR(differing / (kCount - 1), 64, 4);
}

TEST_F(GatewayAttackTest, ALoginPacketNamingAnotherServiceNeverConnects) {
  HttpGatewayOptions options;
  options.monitorHoldTime = 2s;
  ASSERT_NO_FATAL_FAILURE(startGateway(options));
  Listener other;
  const std::string hosts[] = {"127.0.0.1", "localhost", "127.0.0.2"};
  int seq = 0;
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    const std::string sid = hello();
    ASSERT_EQ(postStatus(sid, ++seq, LoginPacket(host, other.port()) + Tunnel(5, "GET /admin")),
              kOk);
    // The client is told as it is told of a server that cannot be reached.
    const std::optional<HttpReply> reply = monitor(sid);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, Hex("00 0C 04 43 00 07 00000000 00000001"));
    EXPECT_FALSE(other.connectionWaiting()) << "the gateway relayed to port " << other.port();
  }
}

TEST_F(GatewayAttackTest, RequestsAreKeptOnlyWhenAskedAndOnlyTheLast) {
  const std::string oversized =
      "POST /data?sid=x HTTP/1.0\r\nContent-Length: 70000\r\n\r\n" + std::string(65536, 'x');
  for (const std::size_t kept : {std::size_t{0}, std::size_t{4}}) {
    SCOPED_TRACE(kept);
    HttpGatewayOptions options;
    options.recordRequests = kept;
    ASSERT_NO_FATAL_FAILURE(startGateway(options));
    for (int i = 0; i < 20; ++i) {
      for (const std::string& request :
           {oversized, std::string("GARBAGE\r\n\r\n"), get("/hello?n=" + std::to_string(i))}) {
        ASSERT_TRUE(Exchange(port_, request));
      }
    }
    const std::vector<server::GatewayRequest> requests = gateway_->requests();
    ASSERT_EQ(requests.size(), kept) << "requests kept beyond what the test asked for";
    for (std::size_t i = 0; i < kept; ++i) {
      EXPECT_NE(requests[i].head.find("/hello?n=" + std::to_string(20 - kept + i) + " "),
                std::string::npos)
          << requests[i].head;
    }
  }
}

// Connections that send half a head and wait, from one address and then
// from many, the way they would wear down the descriptors of the process.
TEST_F(GatewayAttackTest, StalledRequestsBeyondTheCapsAreRefusedAndTheIcqPortStillLogsIn) {
  using Limits = server::HttpGatewayLimits;
  server::LocalServer icq;
  const std::uint16_t icqPort = icq.start();
  ASSERT_NE(icqPort, 0) << icq.error();
  icq.addAccount(1001, "secret");
  ASSERT_NO_FATAL_FAILURE(startGateway());

  constexpr std::size_t kExcess = 8;
  std::vector<std::unique_ptr<GatewayConnection>> held;
  std::vector<std::unique_ptr<GatewayConnection>> refused;
  const auto flood = [&](const char* source, std::size_t count, std::size_t beyond) {
    for (std::size_t i = 0; i < count + beyond; ++i) {
      auto connection = std::make_unique<GatewayConnection>(port_, source);
      ASSERT_TRUE(connection->send("GET /hel"));
      (i < count ? held : refused).push_back(std::move(connection));
    }
  };
  ASSERT_NO_FATAL_FAILURE(flood("127.0.0.1", Limits::kMaxConnectionsPerAddress, kExcess));
  // Other addresses, each within its own share, up to the cap of the whole.
  int address = 10;
  while (held.size() < Limits::kMaxOpenRequests) {
    const std::string source = "127.0.0." + std::to_string(address++);
    ASSERT_NO_FATAL_FAILURE(flood(source.c_str(),
                                  std::min(Limits::kMaxConnectionsPerAddress,
                                           Limits::kMaxOpenRequests - held.size()),
                                  0));
  }
  ASSERT_NO_FATAL_FAILURE(flood("127.0.0.200", 0, kExcess));

  for (auto& connection : refused) {
    // Well within the time a stalled request is allowed.
    const std::optional<std::string> bytes = connection->readToEnd(5s);
    ASSERT_TRUE(bytes) << "a stalled request beyond the caps is held";
    EXPECT_TRUE(bytes->empty() || bytes->starts_with(kUnavailable)) << *bytes;
  }

  // The ICQ port beside still logs a user in.
  TestClient user(icqPort);
  const std::optional<Flap> greeting = user.readFlap();
  ASSERT_TRUE(greeting);
  ASSERT_TRUE(user.sendFlap(1, LoginRequestData("1001", "secret")));
  const std::optional<Flap> reply = user.readFlap();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->channel(), 4);
  const auto tlvs = Tlvs(reply->data());
  ASSERT_GE(tlvs.size(), 2u);
  EXPECT_EQ(tlvs[1].first, 0x0005) << "no redirect to the main server";

  // The flood gone, the gateway serves again.
  held.clear();
  refused.clear();
  std::optional<HttpReply> reply2;
  for (int attempt = 0; attempt < 100; ++attempt) {
    reply2 = Exchange(port_, get("/hello"));
    if (reply2 && reply2->statusLine == kOk) break;
  }
  ASSERT_TRUE(reply2);
  EXPECT_EQ(reply2->statusLine, kOk);
}

// A flood of hellos fills the table with sessions that never log in: they
// make room for newer ones, oldest first, and a session in use is never
// displaced; only a table of sessions in use refuses a hello.
TEST_F(GatewayAttackTest, AHelloFloodDisplacesOnlySessionsThatNeverLoggedIn) {
  HttpGatewayOptions options;
  options.monitorHoldTime = 50ms;
  options.limits.maxSessions = 3;
  ASSERT_NO_FATAL_FAILURE(startGateway(options));
  Listener icq;
  ASSERT_TRUE(gateway_->allowTarget("127.0.0.1", icq.port()));
  const std::string inUse = hello();
  ASSERT_EQ(postStatus(inUse, 1, LoginPacket("127.0.0.1", icq.port())), kOk);
  ASSERT_TRUE(icq.acceptSilently());

  std::vector<std::string> flood;
  for (int i = 0; i < 6; ++i) flood.push_back(hello());
  const auto status = [this](const std::string& sid) {
    const std::optional<HttpReply> reply = monitor(sid);
    return reply ? reply->statusLine : "(no reply)";
  };
  EXPECT_EQ(status(inUse), kOk);
  for (std::size_t i = 0; i < flood.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(status(flood[i]), i < 4 ? kNotFound : kOk);
  }

  for (int seq = 1; const std::string& sid : {flood[4], flood[5]}) {
    ASSERT_EQ(postStatus(sid, seq, LoginPacket("127.0.0.1", icq.port())), kOk);
    ASSERT_TRUE(icq.acceptSilently());
  }
  const std::optional<HttpReply> refused = Exchange(port_, get("/hello"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->statusLine, kUnavailable);
}

TEST_F(GatewayAttackTest, AStalledRequestIsAnsweredWhenItsTimeIsUp) {
  HttpGatewayOptions options;
  options.limits.requestTimeout = 200ms;
  ASSERT_NO_FATAL_FAILURE(startGateway(options));
  GatewayConnection stalled(port_);
  ASSERT_TRUE(stalled.send("GET /hello HTTP/1.0\r\nHost: x"));
  const std::optional<std::string> answer = stalled.readToEnd();
  ASSERT_TRUE(answer) << "a stalled request is held";
  EXPECT_TRUE(answer->starts_with("HTTP/1.0 408 Request Timeout")) << *answer;
}

TEST_F(GatewayAttackTest, ATargetThatNeverReadsIsClosedAtTheByteLimit) {
  HttpGatewayOptions options;
  options.monitorHoldTime = 50ms;
  ASSERT_NO_FATAL_FAILURE(startGateway(options));
  Listener target;
  const std::string sid = hello();
  int seq = 0;
  ASSERT_TRUE(gateway_->allowTarget("127.0.0.1", target.port()));
  ASSERT_EQ(postStatus(sid, ++seq, LoginPacket("127.0.0.1", target.port())), kOk);
  ASSERT_TRUE(target.acceptSilently());

  // Eight full data packets a POST, far beyond any queue and the kernel's
  // buffers on both ends.
  std::string body;
  for (int i = 0; i < 8; ++i) body += Tunnel(5, std::string(8000, static_cast<char>('a' + i)));
  constexpr std::size_t kPosted = 16 * 1024 * 1024;
  bool closed = false;
  for (std::size_t posted = 0; posted < kPosted && !closed; posted += body.size()) {
    ASSERT_EQ(postStatus(sid, ++seq, body), kOk);
    if (seq % 8 != 0) continue;
    const std::optional<HttpReply> reply = monitor(sid);
    ASSERT_TRUE(reply);
    for (const Received& packet : Packets(reply->body)) closed = closed || packet.type == 7;
  }
  EXPECT_TRUE(closed) << "the gateway queued " << kPosted << " bytes for a target that never reads";
  const std::optional<HttpReply> after = monitor(sid);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->statusLine, kNotFound) << "the session outlives its closed connection";
}

}  // namespace
}  // namespace servertest
