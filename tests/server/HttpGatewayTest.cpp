/*
 * Tests the HTTP gateway that carries a client's FLAP traffic as HTTP requests: /hello opens a
 * session and returns its id, /data?sid= posts packets of a 12-byte-headed envelope, and
 * /monitor?sid= holds a reply until server bytes or a timeout arrive. Every test first starts a
 * gateway with chosen options through the fixture. It then drives raw requests, sometimes via
 * TestClient to control timing. It checks the status lines, the envelope bytes and the requests
 * the gateway recorded. Sessions that talk to a server get their target through options.targets or
 * allowTarget before the login packet is posted.
 */
#include "server/HttpGateway.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/LocalServer.h"
#include "support/ScriptedServer.h"

#include "GatewayExchange.h"
#include "TestClient.h"

namespace servertest {
namespace {

using namespace std::chrono_literals;
using server::HttpGateway;
using server::HttpGatewayOptions;

// Adds nothing to GatewayFixture, so the login fixture below can derive from the same named suite.
class HttpGatewayTest : public GatewayFixture {};

// Each row starts its own gateway, so publicHost applies to that row only and every session is
// new.
TEST_F(HttpGatewayTest, HelloNamesTheSessionAndTheGatewayAsTheClientReachedIt) {
  struct Row {
    const char* name;
    std::string publicHost;
    std::string request;  // "PORT" stands for the gateway's port
    std::string host;
  };
  // Rows cover an absolute URI with the Host line present, a URI host overriding a different Host
  // line, bare LF line ends with padded value whitespace, no host at all, and a configured public
  // host that overrides any Host line.
  const Row rows[] = {
      {"absolute URI, the client's own lines",
       {},
       "GET http://127.0.0.1:PORT/hello HTTP/1.0\r\n"
       "user-agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n"
       "cache-control: no-store, no-cache\r\nhost: 127.0.0.1:PORT\r\nconnection: close\r\n"
       "pragma: no-cache\r\n\r\n",
       "127.0.0.1:PORT"},
      {"the URI's host wins over the Host line",
       {},
       "GET HTTP://gw.example:8080/hello HTTP/1.0\r\nHost: other\r\n\r\n",
       "gw.example:8080"},
      {"origin form, HTTP/1.1, bare line ends",
       {},
       "GET /hello HTTP/1.1\nHOST:   localhost:PORT \nVia: 1.1 proxy\n\n",
       "localhost:PORT"},
      {"no host named: the address reached", {}, "GET /hello HTTP/1.0\r\n\r\n", "127.0.0.1:PORT"},
      {"a public host configured", "tunnel.example", "GET /hello HTTP/1.0\r\nHost: x\r\n\r\n",
       "tunnel.example"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpGatewayOptions options;
    options.publicHost = row.publicHost;
    // A short hold lets the monitor calls below come back with an empty reply instead of waiting
    // for server bytes.
    options.monitorHoldTime = 50ms;
    ASSERT_NO_FATAL_FAILURE(startGateway(options));
    const auto withPort = [this](std::string text) {
      for (std::size_t at; (at = text.find("PORT")) != std::string::npos;) {
        text.replace(at, 4, std::to_string(port_));
      }
      return text;
    };
    const std::string host = withPort(row.host);

    const std::optional<HttpReply> reply = Exchange(port_, withPort(row.request));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->statusLine, kOk);
    // L, version, type 2, six bytes nobody reads, the 16 id bytes, the host
    // as a word-length string, the port little-endian.
    ASSERT_EQ(reply->body.size(), 32 + host.size());
    // The length word counts the 30 bytes after it plus the host, so for "tunnel.example" (14
    // bytes) it reads 44 and the body is 46 bytes.
    EXPECT_EQ(reply->body.substr(0, 12),
              U16(static_cast<std::uint16_t>(30 + host.size())) + Hex("04 43 00 02 000000000000"));
    // Offsets 12 to 27 hold the session id and are left to SidOf; the tail starts at 28.
    EXPECT_EQ(reply->body.substr(28),
              U16(static_cast<std::uint16_t>(host.size())) + host + LittleEndian(port_));

    // The id's lowercase hex digits in wire order name the session; no
    // other spelling does.
    const std::string sid = SidOf(reply->body);
    // Folds only bytes at or above 'a'; this covers the hex letters a to f and leaves the digits
    // alone.
    std::string upper = sid;
    for (char& c : upper) c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    const std::optional<HttpReply> held = monitor(sid);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->statusLine, kOk);
    // An id whose hex spelling has no letters is the same in both cases, so the wrong-case check
    // would ask for the right session.
    if (upper != sid) {
      const std::optional<HttpReply> wrongCase = monitor(upper);
      ASSERT_TRUE(wrongCase);
      EXPECT_EQ(wrongCase->statusLine, kNotFound);
    }
    // hello() comes from the fixture and opens a further session on the same gateway.
    EXPECT_NE(hello(), sid) << "a second hello makes a second session";
  }
}

// Runs against an in-process LocalServer holding one account, with the gateway allowed to reach
// only that server.
class HttpGatewayLoginTest : public HttpGatewayTest {
 protected:
  static constexpr std::uint32_t kUin = 1001;

  void SetUp() override {
    serverPort_ = server_.start();
    ASSERT_NE(serverPort_, 0) << server_.error();
    server_.addAccount(kUin, "secret");
    HttpGatewayOptions options;
    // The only target the gateway may connect to is the local server's loopback port.
    options.targets = {{"127.0.0.1", serverPort_}};
    // Records up to eight requests; this test sends five.
    options.recordRequests = 8;
    ASSERT_NO_FATAL_FAILURE(startGateway(options));
  }

  server::LocalServer server_;
  std::uint16_t serverPort_ = 0;
};

TEST_F(HttpGatewayLoginTest, LoginThroughTheGatewayReachesTheLocalServer) {
  const std::string sid = hello();
  ASSERT_EQ(sid.size(), 32u);
  // The session's first data post, sequence 1, is the login packet naming the server to connect
  // to.
  const std::string login = LoginPacket("127.0.0.1", serverPort_);
  EXPECT_EQ(postStatus(sid, 1, login), kOk);

  // The server's hello FLAP, channel 1, data 00 00 00 01, in one packet.
  const std::optional<HttpReply> greeting = monitor(sid);
  ASSERT_TRUE(greeting);
  ASSERT_EQ(greeting->statusLine, kOk);
  // 14 envelope bytes plus the 10-byte FLAP: 2A 01, a two-byte sequence, length 4, and the four
  // data bytes.
  ASSERT_EQ(greeting->body.size(), 24u);
  EXPECT_EQ(greeting->body.substr(0, 16), Hex("00 16 04 43 00 05 00000000 00000001  2A 01"));
  // Bytes 16 and 17 are the server's FLAP sequence number and are not checked.
  EXPECT_EQ(greeting->body.substr(18), Hex("00 04 00 00 00 01"));

  // The login request, its HTTP request split at every byte.
  const std::string data = LoginRequestData("1001", "secret");
  const std::string flap = Hex("2A 01 47 11") + U16(static_cast<std::uint16_t>(data.size())) + data;
  // Sequence 2 in the envelope; the gateway must reassemble the head and body from one-byte pieces
  // before it forwards the FLAP unchanged.
  EXPECT_EQ(postStatus(sid, 2, Tunnel(5, flap), /*bytewise=*/true), kOk);
  const std::optional<server::Packet> arrived = server_.waitForPacket(kUin, server::OnChannel(1));
  ASSERT_TRUE(arrived);
  EXPECT_EQ(arrived->bytes, flap);

  // The login reply comes back the same way.
  const std::vector<Received> reply = monitorPackets(sid);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].type, 5);
  const std::string_view replyFlap = reply[0].payload;
  ASSERT_GE(replyFlap.size(), 6u);
  EXPECT_EQ(replyFlap.substr(0, 2), Hex("2A 04"));
  const auto tlvs = Tlvs(replyFlap.substr(6));
  ASSERT_FALSE(tlvs.empty());
  EXPECT_EQ(tlvs[0], (std::pair<std::uint16_t, std::string>{0x0001, "1001"}));

  // What a test through a proxy looks at: every request as it arrived.
  ASSERT_TRUE(gateway_->waitForRequests(5));
  const std::vector<server::GatewayRequest> requests = gateway_->requests();
  // Five requests in order: hello, data 1, monitor, data 2, monitor; index 3 is the bytewise login
  // post.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_TRUE(requests[0].head.starts_with("GET http://" + authority_ + "/hello HTTP/1.0\r\n"));
  EXPECT_TRUE(requests[0].head.ends_with("\r\n\r\n"));
  EXPECT_EQ(requests[0].body, "");
  const std::string loginRequest = postData(sid, 1, login);
  EXPECT_EQ(requests[1].head, loginRequest.substr(0, loginRequest.size() - login.size()));
  EXPECT_EQ(requests[1].body, login);
  EXPECT_EQ(requests[3].body, Tunnel(5, flap));
}

// A 200 ms hold with nothing from a server; the second round shows an empty answer leaves the
// session usable.
TEST_F(HttpGatewayTest, MonitorWithNothingToSayAnswersEmptyWhenItsTimeIsUp) {
  HttpGatewayOptions options;
  options.monitorHoldTime = 200ms;
  ASSERT_NO_FATAL_FAILURE(startGateway(options));
  const std::string sid = hello();
  for (int round = 0; round < 2; ++round) {
    const std::optional<HttpReply> reply = monitor(sid);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusLine, kOk);
    EXPECT_EQ(reply->body, "");
  }
}

TEST_F(HttpGatewayTest, NewMonitorReleasesTheOneHeld) {
  HttpGatewayOptions options;
  // The hold is long enough that only a second monitor can end the first.
  options.monitorHoldTime = 10min;
  options.recordRequests = 2;
  ASSERT_NO_FATAL_FAILURE(startGateway(options));
  const std::string sid = hello();
  TestClient first(port_);
  ASSERT_TRUE(first.sendRaw(get("/monitor?sid=" + sid)));
  // Waits until hello and the first monitor have both reached the gateway, so the silence checked
  // next is a hold and not a request still in flight.
  ASSERT_TRUE(gateway_->waitForRequests(2));
  EXPECT_TRUE(first.expectNothing(100ms)) << "a monitor with nothing to say is held";

  TestClient second(port_);
  ASSERT_TRUE(second.sendRaw(get("/monitor?sid=" + sid)));
  // Reading to the end shows the released reply also closes its connection.
  const std::optional<std::string> bytes = first.readToEnd();
  ASSERT_TRUE(bytes);
  const std::optional<HttpReply> released = ParseReply(*bytes);
  ASSERT_TRUE(released);
  EXPECT_EQ(released->statusLine, kOk);
  EXPECT_EQ(released->body, "");
  EXPECT_TRUE(second.expectNothing(100ms)) << "the new one is held in its place";
}

// One gateway serves every row in turn, so each refusal must leave it able to answer the next
// request.
TEST_F(HttpGatewayTest, RefusesWhatItCannotServeAndCarriesOn) {
  ASSERT_NO_FATAL_FAILURE(startGateway());
  struct Row {
    const char* name;
    std::string request;
    std::string_view status;
  };
  // 32 zeros have the shape of a session id but name no session.
  const std::string unknownSid(32, '0');
  const Row rows[] = {
      {"unknown sid", get("/monitor?sid=" + unknownSid), kNotFound},
      {"no sid", get("/monitor"), kNotFound},
      {"data for an unknown sid", postData("deadbeef", 1, LoginPacket("127.0.0.1", 5190)),
       kNotFound},
      {"unknown path", get("/favicon.ico"), kNotFound},
      {"hello posted", "POST /hello HTTP/1.0\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.0 405 Method Not Allowed"},
      {"no request line", "GARBAGE\r\n\r\n", kBadRequest},
      {"HTTP/0.9", "GET /hello\r\n\r\n", kBadRequest},
      {"HTTP/2.0", "GET /hello HTTP/2.0\r\n\r\n", kBadRequest},
      {"other scheme", "GET ftp://gw/hello HTTP/1.0\r\n\r\n", kBadRequest},
      {"URL without host", "GET http:///hello HTTP/1.0\r\n\r\n", kBadRequest},
      {"header line without colon", "GET /hello HTTP/1.0\r\nHost gw\r\n\r\n", kBadRequest},
      {"folded header line", "GET /hello HTTP/1.0\r\nHost: gw\r\n  more\r\n\r\n", kBadRequest},
      {"length not a number", "POST /data?sid=x HTTP/1.0\r\nContent-Length: 1x\r\n\r\nab",
       kBadRequest},
      {"two different lengths",
       "POST /data?sid=x HTTP/1.0\r\nContent-Length: 1\r\ncontent-length: 2\r\n\r\nab",
       kBadRequest},
      {"chunked body", "POST /data?sid=x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       kBadRequest},
      {"body over 64 KiB",
       "POST /data?sid=x HTTP/1.0\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'x'),
       "HTTP/1.0 413 Payload Too Large"},
      {"head that never ends", "GET /hello HTTP/1.0\r\nX: " + std::string(20000, 'x'), kBadRequest},
      {"binary noise", Hex("00 16 04 43 00 05 FF FF 0A 0D 0A 0D 0A"), kBadRequest},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<HttpReply> reply = Exchange(port_, row.request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusLine, row.status);
  }
  {
    // A client that gives up half way through its head.
    TestClient quitter(port_);
    // The client is destroyed at the end of this block with its head unfinished; the hello that
    // follows must still be served.
    ASSERT_TRUE(quitter.sendRaw("GET /hel"));
  }
  EXPECT_EQ(hello().size(), 32u);
}

// Each bad body gets 400, yet the session stays open: later posts on the same sid still reach the
// scripted server.
TEST_F(HttpGatewayTest, RefusesMalformedDataBodiesAndKeepsTheSession) {
  ASSERT_NO_FATAL_FAILURE(startGateway());
  testsupport::ScriptedServer icq;
  ASSERT_TRUE(gateway_->allowTarget("127.0.0.1", icq.port()));
  const std::string sid = hello();
  const std::string data = Tunnel(5, "abc");
  struct Row {
    const char* name;
    std::string body;
  };
  // Bodies with a declared length that is too small, too large or followed by a stray byte, a
  // login body missing its port, host or end, and a second login in one body.
  const Row rows[] = {
      {"length below 12", U16(11) + Hex("04 43 00 05 00000000 000000")},
      {"length past the end", data.substr(0, data.size() - 1)},
      {"a stray byte after a packet", data + Hex("00")},
      {"login without a port", Tunnel(3, U16(9) + "127.0.0.1")},
      {"login with a byte too many", Tunnel(3, U16(9) + "127.0.0.1" + U16(icq.port()) + "x")},
      {"login without a host", Tunnel(3, U16(0) + U16(icq.port()))},
      {"two logins", LoginPacket("127.0.0.1", icq.port()) + LoginPacket("127.0.0.1", icq.port())},
  };
  // Each post takes the next sequence number, including the refused ones.
  int seq = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(postStatus(sid, ++seq, row.body), kBadRequest);
  }
  // FLAP bytes posted before the login wait for the connection.
  EXPECT_EQ(postStatus(sid, ++seq, Tunnel(5, "early") + LoginPacket("127.0.0.1", icq.port())), kOk);
  // The login follows the early packet in the same body; the peer must still receive "early" first
  // on the new connection.
  const std::unique_ptr<testsupport::ScriptedPeer> peer = icq.accept();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->readExactly(5), "early");
  EXPECT_EQ(postStatus(sid, ++seq, LoginPacket("127.0.0.1", icq.port())), kBadRequest)
      << "one server connection per session";
  // The type 9 packet is dropped unforwarded, so the peer reads "late" and "!" back to back as
  // five bytes.
  EXPECT_EQ(postStatus(sid, ++seq, Tunnel(5, "late") + Tunnel(9, "unknown type") + Tunnel(5, "!")),
            kOk);
  EXPECT_EQ(peer->readExactly(5), "late!");
}

TEST_F(HttpGatewayTest, ServerBytesComeInBoundedPacketsThenTheCloseAsType7) {
  ASSERT_NO_FATAL_FAILURE(startGateway());
  testsupport::ScriptedServer icq;
  ASSERT_TRUE(gateway_->allowTarget("127.0.0.1", icq.port()));
  const std::string sid = hello();
  ASSERT_EQ(postStatus(sid, 1, LoginPacket("127.0.0.1", icq.port())), kOk);
  const std::unique_ptr<testsupport::ScriptedPeer> peer = icq.accept();
  ASSERT_TRUE(peer);
  std::string sent;
  // A byte pattern with a period of 251, which does not divide the 8000-byte packet limit, so
  // out-of-order or repeated packets would show in the comparison.
  for (int i = 0; sent.size() < 70'000; ++i) sent += static_cast<char>(i * 7 % 251);
  ASSERT_TRUE(peer->write(sent));
  peer->close();

  std::string delivered;
  bool closed = false;
  // Up to 40 monitors gather the 70,000 bytes, which need at least nine packets of up to 8000
  // bytes, followed by the type 7 close.
  for (int round = 0; round < 40 && !closed; ++round) {
    const std::optional<HttpReply> reply = monitor(sid);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->statusLine, kOk);
    // The client takes at most 65,535 bytes of header and body, and a proxy
    // adds header lines of its own.
    EXPECT_LE(reply->head.size() + reply->body.size(), 65'535u - 8'192u);
    for (const Received& packet : Packets(reply->body)) {
      ASSERT_FALSE(closed) << "nothing after the type 7";
      if (packet.type == 7) {
        EXPECT_EQ(packet.payload, "");
        closed = true;
        continue;
      }
      ASSERT_EQ(packet.type, 5);
      EXPECT_LE(packet.payload.size(), 8000u);
      delivered += packet.payload;
    }
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(delivered.size(), sent.size());
  // Compared with EXPECT_TRUE so that a mismatch does not print two 70,000-byte strings.
  EXPECT_TRUE(delivered == sent);
  const std::optional<HttpReply> after = monitor(sid);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->statusLine, kNotFound) << "the session is gone with its connection";
}

// The target is allowed but nothing listens on it; the login still gets 200 because the connect
// happens afterwards.
TEST_F(HttpGatewayTest, UnreachableServerEndsTheSessionWithType7) {
  ASSERT_NO_FATAL_FAILURE(startGateway());
  const std::uint16_t unused = testsupport::ScriptedServer::UnusedPort();
  ASSERT_TRUE(gateway_->allowTarget("127.0.0.1", unused));
  const std::string sid = hello();
  ASSERT_EQ(postStatus(sid, 1, LoginPacket("127.0.0.1", unused)), kOk);
  const std::optional<HttpReply> reply = monitor(sid);
  ASSERT_TRUE(reply);
  // A bare type 7 packet with sequence 1 and no payload: 12 bytes after the length word.
  EXPECT_EQ(reply->body, Hex("00 0C 04 43 00 07 00000000 00000001"));
}

TEST_F(HttpGatewayTest, IdleSessionIsDroppedWithItsServerConnection) {
  HttpGatewayOptions options;
  // After the login post no request arrives, so the session outlives this 1 s timeout and is
  // dropped.
  options.sessionTimeout = 1s;
  ASSERT_NO_FATAL_FAILURE(startGateway(options));
  testsupport::ScriptedServer icq;
  ASSERT_TRUE(gateway_->allowTarget("127.0.0.1", icq.port()));
  const std::string sid = hello();
  ASSERT_EQ(postStatus(sid, 1, LoginPacket("127.0.0.1", icq.port())), kOk);
  const std::unique_ptr<testsupport::ScriptedPeer> peer = icq.accept();
  ASSERT_TRUE(peer);
  // The session's server connection is closed when the session is dropped, before the monitor
  // below finds no session.
  EXPECT_TRUE(peer->waitForClose()) << "the gateway keeps the server connection of an idle session";
  const std::optional<HttpReply> reply = monitor(sid);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->statusLine, kNotFound);
}

}  // namespace
}  // namespace servertest
