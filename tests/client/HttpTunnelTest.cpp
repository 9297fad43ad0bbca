// The HTTP tunnel of TICQNet against a scripted HTTP proxy that plays the
// gateway too: the exact request texts, the session from the hello reply,
// the login packet, FLAPs queued meanwhile travelling in one POST, and the
// end of the tunnel by the gateway's type 7. How bodies are read packet by
// packet is TunnelSessionTest's.
#include "client/ICQNet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "ICQNetRecorder.h"
#include "icq/ICQLang.h"
#include "platform/Dispatcher.h"
#include "support/ScriptedServer.h"

namespace icq {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testclient::DumpIn;
using testclient::DumpOut;
using testclient::Flap;
using testclient::Pkt;
using testclient::Recorder;
using testsupport::ScriptedPeer;
using testsupport::ScriptedServer;

constexpr auto kDeadline = 20'000ms;

// A tunnel packet as the gateway writes it: length of what follows,
// version, type, 8 bytes, payload.
std::string TunnelPacket(std::uint16_t type, const std::string& payload) {
  const std::size_t length = payload.size() + 12;
  std::string packet = {
      static_cast<char>(length >> 8), static_cast<char>(length & 0xFF), '\x04', '\x43',
      static_cast<char>(type >> 8),   static_cast<char>(type & 0xFF)};
  packet += std::string("\0\0\0\0\0\0\0\x01", 8);
  return packet + payload;
}

std::string Response(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What every request carries after its first line, the host line given.
std::string Head(const std::string& firstLine, const std::string& host, std::size_t bodyLength,
                 const std::string& auth = "") {
  std::string text = firstLine + "\r\nuser-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n";
  if (bodyLength > 0) text += "content-length: " + std::to_string(bodyLength) + "\r\n";
  if (!auth.empty()) text += "Proxy-Authorization: Basic " + auth + "\r\n";
  return text + "cache-control: no-store, no-cache\r\nhost: " + host +
         "\r\nconnection: close\r\npragma: no-cache\r\n\r\n";
}

class HttpTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher.reset();
    dispatcher.bindToCurrentThread();
    net.Proxy.Type = P_HTTP;
    net.Proxy.Host = "127.0.0.1";
    net.Proxy.Port = proxy.port();
    net.HTTPGatewayHost = "gw.test";
    net.HTTPGatewayPort = 80;
    net.Host = "login.test";
    net.Port = 5190;
  }
  void TearDown() override { dispatcher.reset(); }

  // Runs `script` on a thread of its own while the dispatcher runs here.
  template <class Call>
  auto WhileServing(Call call) -> decltype(call()) {
    std::atomic<bool> done{false};
    auto result = std::async(std::launch::async, [&] {
      auto value = call();
      done = true;
      dispatcher.wake();
      return value;
    });
    EXPECT_TRUE(dispatcher.runUntil([&] { return done.load(); }, kDeadline));
    return result.get();
  }

  // One request's head, read from a new connection to the proxy.
  struct Request {
    std::unique_ptr<ScriptedPeer> peer;
    std::string head;
    std::string body;
  };
  Request Accept(std::size_t bodyLength = 0) {
    Request request;
    request.peer = proxy.accept();
    if (!request.peer) return request;
    request.head = request.peer->readUntil("\r\n\r\n");
    if (bodyLength > 0) request.body = request.peer->readExactly(bodyLength);
    return request;
  }

  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  ScriptedServer proxy;
  TICQNet net;
  Recorder log{net};
};

// The hello reply: session id bytes 00 0A 01 FF ..., gateway gw2.test on
// port 8080 (little-endian). Its fields start at offset 12: after the type
// come 6 bytes, not 8; length 38.
const std::string kSessionBytes =
    "\x00\x0A\x01\xFF\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0"s;
const std::string kSession = "000a01ff102030405060708090a0b0c0";
const std::string kHelloReply = "\x00\x26\x04\x43\x00\x02\x00\x00\x00\x00\x00\x00"s +
                                kSessionBytes + "\x00\x08"s + "gw2.test" + "\x90\x1F"s;

TEST_F(HttpTunnelTest, ASessionFromHelloToDataWithExactRequests) {
  net.Connect();
  Request hello = WhileServing([&] { return Accept(); });
  ASSERT_TRUE(hello.peer);
  EXPECT_EQ(hello.head, Head("GET http://gw.test/hello HTTP/1.0", "gw.test", 0));

  // The reply opens the data connection, which posts the login packet, and
  // the next monitor request follows on a new connection.
  const std::string login =
      "\x00\x0A"
      "login.test"
      "\x14\x46"s;  // host, port 5190
  const std::string loginBody = TunnelPacket(3, login);
  struct TwoRequests {
    Request first;
    Request second;
  };
  TwoRequests both = WhileServing([&] {
    hello.peer->write(Response(kHelloReply));
    TwoRequests requests;
    requests.first = Accept();
    requests.second = Accept();
    return requests;
  });
  ASSERT_TRUE(both.first.peer && both.second.peer);
  Request& data = both.first.head.starts_with("POST") ? both.first : both.second;
  Request& monitor = both.first.head.starts_with("POST") ? both.second : both.first;
  EXPECT_EQ(data.head, Head("POST http://gw2.test/data?sid=" + kSession + "&seq=1 HTTP/1.0",
                            "gw2.test", loginBody.size()));
  EXPECT_EQ(monitor.head,
            Head("GET http://gw2.test/monitor?sid=" + kSession + " HTTP/1.0", "gw2.test", 0));
  data.body = WhileServing([&] { return data.peer->readExactly(loginBody.size()); });
  EXPECT_EQ(data.body, loginBody);
  EXPECT_EQ(net.Tunnel().sessionId(), kSession);
  EXPECT_EQ(net.Tunnel().host(), "gw2.test");
  EXPECT_EQ(net.Tunnel().port(), 8080);

  // Two FLAPs sent before the data connection is ready again travel in one
  // POST, with one type 5 header.
  const std::string a = Flap(2, 1, "first");
  const std::string b = Flap(2, 2, "second");
  net.Send(a.data(), a.size());
  net.Send(b.data(), b.size());
  const std::string dataBody = TunnelPacket(5, a + b);
  Request next = WhileServing([&] {
    data.peer->write(Response(""));
    return Accept(dataBody.size());
  });
  ASSERT_TRUE(next.peer);
  EXPECT_EQ(next.head, Head("POST http://gw2.test/data?sid=" + kSession + "&seq=2 HTTP/1.0",
                            "gw2.test", dataBody.size()));
  EXPECT_EQ(next.body, dataBody);

  // The monitor's response carries the server's FLAP; the next monitor
  // request follows.
  const std::string serverHello = Flap(1, 7, "\x00\x00\x00\x01"s);
  Request monitor2 = WhileServing([&] {
    monitor.peer->write(Response(TunnelPacket(5, serverHello)));
    return Accept();
  });
  ASSERT_TRUE(monitor2.peer);
  EXPECT_TRUE(monitor2.head.starts_with("GET http://gw2.test/monitor?sid=" + kSession));
  const std::vector<std::string> expected = {DumpOut(a), DumpOut(b), DumpIn(serverHello),
                                             Pkt(1, 7, "\x00\x00\x00\x01"s)};
  EXPECT_EQ(log.events, expected);
}

TEST_F(HttpTunnelTest, ProxyCredentialsGoIntoEveryRequest) {
  net.Proxy.Auth = true;
  net.Proxy.UserID = "user";
  net.Proxy.Pass = "";
  net.HTTPGatewayPort = 8081;  // a gateway elsewhere: the port joins the host
  net.Connect();
  Request hello = WhileServing([&] { return Accept(); });
  ASSERT_TRUE(hello.peer);
  // "user:" in Base64.
  EXPECT_EQ(hello.head,
            Head("GET http://gw.test:8081/hello HTTP/1.0", "gw.test:8081", 0, "dXNlcjo="));
}

TEST_F(HttpTunnelTest, AProxyThatClosesInTheMiddleOfABodyEndsTheConnection) {
  net.Connect();
  Request hello = WhileServing([&] { return Accept(); });
  ASSERT_TRUE(hello.peer);
  const std::string reply = Response(kHelloReply);
  WhileServing([&] {
    hello.peer->write(reply.substr(0, reply.size() - 5));
    hello.peer->close();
    return true;
  });
  ASSERT_TRUE(dispatcher.runUntil([&] { return !log.events.empty(); }, kDeadline));
  EXPECT_EQ(log.events, std::vector<std::string>{testclient::kDisconnect});
  EXPECT_EQ(net.Tunnel().sessionId(), "");  // nothing of the cut body was taken
}

TEST_F(HttpTunnelTest, ThePacketThatEndsTheTunnelIsAProxyErrorThenAFailure) {
  net.Connect();
  Request hello = WhileServing([&] { return Accept(); });
  ASSERT_TRUE(hello.peer);
  // The FLAP after it belongs to a tunnel that is gone.
  const std::string body = TunnelPacket(7, "") + TunnelPacket(5, Flap(2, 1, "late"));
  WhileServing([&] {
    hello.peer->write(Response(body));
    return true;
  });
  ASSERT_TRUE(dispatcher.runUntil([&] { return log.events.size() >= 2; }, kDeadline));
  const std::vector<std::string> expected = {
      testclient::Error(ERR_PROXY, GetErrorText(LANG_EN, ERRMSG_HTTP_INIT)),
      testclient::kConnectError};
  EXPECT_EQ(log.events, expected);
  EXPECT_FALSE(net.HasSocket());
  EXPECT_EQ(net.LastFailure().Kind, TFailureKind::ConnectionLost);
  EXPECT_EQ(net.LastFailure().Text, "the HTTP gateway's connection to the server ended");
  EXPECT_EQ(net.LastFailure().Address, "127.0.0.1:" + std::to_string(proxy.port()));
}

}  // namespace
}  // namespace icq
