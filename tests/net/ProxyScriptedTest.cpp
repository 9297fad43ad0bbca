// The proxy negotiations against a scripted proxy: the test reads exactly
// what the socket sends and answers with chosen bytes, whole or one byte
// per receive. Request bytes are written out by hand from the protocols'
// layouts.
#include "net/ProxySockets.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ProxyTestHarness.h"
#include "net/HttpText.h"
#include "support/ScriptedServer.h"

namespace net::testing {
namespace {

using testsupport::ScriptedPeer;
using testsupport::ScriptedServer;

using namespace std::string_literals;

// One exchange with the proxy: what the socket must have sent by now, and
// what the proxy answers.
struct Step {
  std::string expect;
  std::string reply;
};

struct ScriptCase {
  const char* name;
  SocketSetup setup;
  std::vector<Step> steps;
  // What the owner hears, in order. A case whose first event is "connect"
  // and that holds no failure also checks that data then passes both ways.
  std::vector<std::string> events;
  // The proxy closes the connection after its last reply.
  bool closeAfter = false;
  // The replies may also be fed one byte per receive with the same outcome.
  bool splitToo = true;
};

// The owner's request of the HTTP reader cases.
const std::string kHttpRequest = "GET /monitor HTTP/1.0\r\n\r\n";
// The request lines of every HTTPS case but the first.
const std::string kUserAgentLine = "User-Agent: Mozilla/4.08 [en] (WinNT; U ;Nav)\r\n";

// Destination 192.0.2.7:5190 as the SOCKS requests carry it.
const std::string kPort5190 = "\x14\x46"s;
const std::string kIP192027 = "\xC0\x00\x02\x07"s;
const std::string kSocks4Granted = "\x00\x5A\x00\x00\x00\x00\x00\x00"s;
const std::string kSocks5Connected = "\x05\x00\x00\x01\x7F\x00\x00\x01\x12\x34"s;
const std::string kTrailing = "0123456789ABCDEFGHIJ";  // 20 bytes from the server

const std::string kSocks4Refused = "SOCKS4 server cannot connect to remote server";
const std::string kSocks5Methods = "Auth methods are not supported by SOCKS5 server";
const std::string kSocks5Auth = "SOCKS5 server cannot authenticate";
const std::string kSocks5Connect = "SOCKS5 server cannot connect to remote server";
const std::string kHttpStatus = "Http proxy returned invalid status: ";
const std::string kHttpOverflow = "Http proxy buffer overflow";

SocketSetup Socks4(std::string host = "192.0.2.7", bool resolve = false) {
  return MakeSetup(SocketKind::Socks4, std::move(host), resolve);
}
SocketSetup Socks4User(std::string user, bool auth, bool resolve = false,
                       std::string host = "192.0.2.7") {
  return MakeSetup(SocketKind::Socks4, std::move(host), resolve, auth, std::move(user));
}
SocketSetup Socks5(bool auth = false, std::string user = "tester", std::string pass = "s3cret") {
  return MakeSetup(SocketKind::Socks5, "192.0.2.7", false, auth, std::move(user), std::move(pass));
}
SocketSetup Socks5Name(std::string host) {
  return MakeSetup(SocketKind::Socks5, std::move(host), true);
}
SocketSetup Https(bool resolve = false, std::string host = "192.0.2.7", bool auth = false) {
  return MakeSetup(SocketKind::Https, std::move(host), resolve, auth, "tester", "s3cret");
}
SocketSetup Http() {
  return MakeSetup(SocketKind::Http, "", false);
}

const std::string kHttpsRequestIP = "CONNECT 192.0.2.7:5190 HTTP/1.0\r\n" + kUserAgentLine + "\r\n";

std::string HttpHeader(std::size_t length, std::string_view contentLength) {
  // Padded with one header line to exactly `length` bytes.
  const std::string head =
      "HTTP/1.0 200 OK\r\nContent-Length: " + std::string(contentLength) + "\r\n";
  const std::string padName = "X-Pad: ";
  const std::size_t pad = length - head.size() - padName.size() - 4;
  std::string header = head + padName + std::string(pad, 'p') + "\r\n\r\n";
  EXPECT_EQ(header.size(), length);
  return header;
}

std::string Body(std::size_t n) {
  std::string body(n, '\0');
  for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

std::vector<ScriptCase> Cases() {
  const std::string user247(247, 'u');
  const std::string host255(255, 'h');
  const std::string host249(249, 'h');
  const std::string user200(200, 'u');
  return {
      // ---- SOCKS4 / SOCKS4A ------------------------------------------------
      {"Socks4Address",
       Socks4(),
       {{"\x04\x01"s + kPort5190 + kIP192027 + "\x00"s, kSocks4Granted}},
       {kConnectEvent}},
      {"Socks4UserIdWithAuth",
       Socks4User("tester", true),
       {{"\x04\x01"s + kPort5190 + kIP192027 + "tester\x00"s, kSocks4Granted}},
       {kConnectEvent}},
      // Without ProxyAuth the user id stays out: 9 bytes.
      {"Socks4UserIdWithoutAuth",
       Socks4User("tester", false),
       {{"\x04\x01"s + kPort5190 + kIP192027 + "\x00"s, kSocks4Granted}},
       {kConnectEvent}},
      {"Socks4aHostName",
       Socks4("icq.example", true),
       {{"\x04\x01"s + kPort5190 + "\x00\x00\x00\x01\x00"s + "icq.example\x00"s, kSocks4Granted}},
       {kConnectEvent}},
      {"Socks4aUserAndHostName",
       Socks4User("tester", true, true, "icq.example"),
       {{"\x04\x01"s + kPort5190 + "\x00\x00\x00\x01"s + "tester\x00"s + "icq.example\x00"s,
         kSocks4Granted}},
       {kConnectEvent}},
      // A destination that was not resolved goes out as 255.255.255.255.
      {"Socks4UnresolvedDestination",
       Socks4(""),
       {{"\x04\x01"s + kPort5190 + "\xFF\xFF\xFF\xFF\x00"s, kSocks4Granted}},
       {kConnectEvent}},
      // Only byte 1 of the reply counts.
      {"Socks4OtherReplyBytesIgnored",
       Socks4(),
       {{"\x04\x01"s + kPort5190 + kIP192027 + "\x00"s, "\x04\x5A\xFF\xFF\xFF\xFF\xFF\xFF"s}},
       {kConnectEvent}},
      {"Socks4Refused",
       Socks4(),
       {{"\x04\x01"s + kPort5190 + kIP192027 + "\x00"s, "\x00\x5B\x00\x00\x00\x00\x00\x00"s}},
       {ConnectErrorEvent(kSocks4Refused)}},
      {"Socks4ReplyThenServerData",
       Socks4(),
       {{"\x04\x01"s + kPort5190 + kIP192027 + "\x00"s, kSocks4Granted + kTrailing}},
       {kConnectEvent, DataEvent(kTrailing)},
       false,
       false},
      {"Socks4ProxyClosesMidReply",
       Socks4(),
       {{"\x04\x01"s + kPort5190 + kIP192027 + "\x00"s, "\x00\x5A\x00"s}},
       {kDisconnectEvent},
       true},
      // The longest values that fit the 256-byte request areas.
      {"Socks4LongestUserId",
       Socks4User(user247, true),
       {{"\x04\x01"s + kPort5190 + kIP192027 + user247 + "\x00"s, kSocks4Granted}},
       {kConnectEvent}},
      {"Socks4aLongestHostName",
       Socks4(host255, true),
       {{"\x04\x01"s + kPort5190 + "\x00\x00\x00\x01\x00"s + host255 + "\x00"s, kSocks4Granted}},
       {kConnectEvent}},
      // One byte more is refused before anything is sent.
      {"Socks4UserIdTooLong",
       Socks4User(std::string(248, 'u'), true),
       {},
       {ConnectErrorEvent(kSocks4Refused)}},
      {"Socks4aHostNameTooLong",
       Socks4(std::string(256, 'h'), true),
       {},
       {ConnectErrorEvent(kSocks4Refused)}},

      // ---- SOCKS5 -----------------------------------------------------------
      {"Socks5NoAuthAddress",
       Socks5(),
       {{"\x05\x01\x00"s, "\x05\x00"s},
        {"\x05\x01\x00\x01"s + kIP192027 + kPort5190, kSocks5Connected}},
       {kConnectEvent}},
      {"Socks5UserPassword",
       Socks5(true),
       {{"\x05\x01\x02"s, "\x05\x02"s},
        {"\x01\x06tester\x06s3cret"s, "\x01\x00"s},
        {"\x05\x01\x00\x01"s + kIP192027 + kPort5190, kSocks5Connected}},
       {kConnectEvent}},
      // Offered user/password, the server takes no authentication: the
      // connect request follows at once.
      {"Socks5ServerChoosesNoAuth",
       Socks5(true),
       {{"\x05\x01\x02"s, "\x05\x00"s},
        {"\x05\x01\x00\x01"s + kIP192027 + kPort5190, kSocks5Connected}},
       {kConnectEvent}},
      {"Socks5HostName",
       Socks5Name("icq.example"),
       {{"\x05\x01\x00"s, "\x05\x00"s},
        {"\x05\x01\x00\x03\x0B"s + "icq.example" + kPort5190, kSocks5Connected}},
       {kConnectEvent}},
      {"Socks5MethodsRefused",
       Socks5(true),
       {{"\x05\x01\x02"s, "\x05\xFF"s}},
       {ConnectErrorEvent(kSocks5Methods)}},
      {"Socks5AuthRefused",
       Socks5(true),
       {{"\x05\x01\x02"s, "\x05\x02"s}, {"\x01\x06tester\x06s3cret"s, "\x01\x01"s}},
       {ConnectErrorEvent(kSocks5Auth)}},
      {"Socks5ConnectRefused",
       Socks5(),
       {{"\x05\x01\x00"s, "\x05\x00"s},
        {"\x05\x01\x00\x01"s + kIP192027 + kPort5190, "\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00"s}},
       {ConnectErrorEvent(kSocks5Connect)}},
      {"Socks5ConnectReplyWrongVersion",
       Socks5(),
       {{"\x05\x01\x00"s, "\x05\x00"s},
        {"\x05\x01\x00\x01"s + kIP192027 + kPort5190, "\x04\x00\x00\x01\x00\x00\x00\x00\x00\x00"s}},
       {ConnectErrorEvent(kSocks5Connect)}},
      {"Socks5ReplyThenServerData",
       Socks5(),
       {{"\x05\x01\x00"s, "\x05\x00"s},
        {"\x05\x01\x00\x01"s + kIP192027 + kPort5190, kSocks5Connected + kTrailing}},
       {kConnectEvent, DataEvent(kTrailing)},
       false,
       false},
      {"Socks5ProxyClosesAfterMethod",
       Socks5(true),
       {{"\x05\x01\x02"s, "\x05"s}},
       {kDisconnectEvent},
       true},
      {"Socks5LongestHostName",
       Socks5Name(host249),
       {{"\x05\x01\x00"s, "\x05\x00"s},
        {"\x05\x01\x00\x03\xF9"s + host249 + kPort5190, kSocks5Connected}},
       {kConnectEvent}},
      {"Socks5LongestCredentials",
       Socks5(true, user200, std::string(53, 'p')),
       {{"\x05\x01\x02"s, "\x05\x02"s},
        {"\x01\xC8"s + user200 + "\x35"s + std::string(53, 'p'), "\x01\x00"s},
        {"\x05\x01\x00\x01"s + kIP192027 + kPort5190, kSocks5Connected}},
       {kConnectEvent}},
      {"Socks5HostNameTooLong",
       Socks5Name(std::string(250, 'h')),
       {},
       {ConnectErrorEvent(kSocks5Connect)}},
      {"Socks5CredentialsTooLong",
       Socks5(true, user200, std::string(54, 'p')),
       {},
       {ConnectErrorEvent(kSocks5Auth)}},
      {"Socks5PasswordAloneTooLong",
       Socks5(true, "", std::string(300, 'p')),
       {},
       {ConnectErrorEvent(kSocks5Auth)}},

      // Not offered, but the server asks: what does not fit is still refused.
      {"Socks5ServerAsksForCredentialsTooLong",
       Socks5(false, std::string(300, 'u'), "p"),
       {{"\x05\x01\x00"s, "\x05\x02"s}},
       {ConnectErrorEvent(kSocks5Auth)}},

      // ---- HTTPS CONNECT ----------------------------------------------------
      {"HttpsAddress",
       Https(),
       {{kHttpsRequestIP, "HTTP/1.0 200 Connection established\r\nProxy-agent: t/1.0\r\n\r\n"}},
       {kConnectEvent}},
      {"HttpsHostNameWithAuth",
       Https(true, "icq.example", true),
       {{"CONNECT icq.example:5190 HTTP/1.0\r\n" + kUserAgentLine +
             "Proxy-Authorization: Basic dGVzdGVyOnMzY3JldA==\r\n\r\n",
         "HTTP/1.1 200 Connection Established\r\n\r\n"}},
       {kConnectEvent}},
      {"HttpsStatusInCapitals",
       Https(),
       {{kHttpsRequestIP, "HTTP/1.0 200 CONNECTION ESTABLISHED\r\n\r\n"}},
       {kConnectEvent}},
      {"Https200OKRefused",
       Https(),
       {{kHttpsRequestIP, "HTTP/1.0 200 OK\r\n\r\n"}},
       {ErrorEvent(kHttpStatus + "200 ok")}},
      {"HttpsProxyAuthRequired",
       Https(),
       {{kHttpsRequestIP, "HTTP/1.0 407 Proxy Authentication Required\r\nX: y\r\n\r\n"}},
       {ErrorEvent(kHttpStatus + "407 proxy authentication required")}},
      {"HttpsErrorInRussian",
       [] {
         SocketSetup setup = Https();
         setup.lang = icq::LANG_RU;
         return setup;
       }(),
       {{kHttpsRequestIP, "HTTP/1.0 403 Forbidden\r\n\r\n"}},
       {ErrorEvent(icq::GetErrorText(icq::LANG_RU, icq::ERRMSG_HTTP_STATUS) + "403 forbidden")}},
      {"HttpsReplyThenServerData",
       Https(),
       {{kHttpsRequestIP, "HTTP/1.0 200 Connection established\r\n\r\n" + kTrailing}},
       {kConnectEvent, DataEvent(kTrailing)},
       false,
       false},
      {"HttpsProxyClosesMidHeader",
       Https(),
       {{kHttpsRequestIP, "HTTP/1.0 200 Conn"}},
       {kDisconnectEvent},
       true},
      // 8,191 bytes without the header's end are held; the 8,192nd fills
      // the buffer.
      {"HttpsHeaderTooLong",
       Https(),
       {{kHttpsRequestIP, "HTTP/1.0 200 Connection established\r\n" + std::string(8191 - 37, 'x')},
        {"", "x"}},
       {ErrorEvent(kHttpOverflow)},
       false,
       false},
      {"HttpsRequestLineTooLong",
       Https(true, std::string(70'000, 'h')),
       {},
       {ErrorEvent(kHttpOverflow)}},

      // ---- HTTP response reader --------------------------------------------
      {"HttpBodyInTwoBlocks",
       Http(),
       {{kHttpRequest, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nab"}, {"", "cde"}},
       {kConnectEvent, DataEvent("abcde")}},
      // The name is matched in this letter case only: no length, so the
      // empty body is delivered at once.
      {"HttpLowerCaseContentLength",
       Http(),
       {{kHttpRequest, "HTTP/1.0 200 OK\r\ncontent-length: 5\r\n\r\n"}},
       {kConnectEvent, DataEvent("")}},
      {"HttpBytesAfterBodyDropped",
       Http(),
       {{kHttpRequest, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabEXTRA"}},
       {kConnectEvent, DataEvent("ab")},
       false,
       false},
      {"HttpStatusNotOK",
       Http(),
       {{kHttpRequest, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"}},
       {kConnectEvent, ErrorEvent(kHttpStatus + "404 Not Found")}},
      {"HttpStatusCaseMatters",
       Http(),
       {{kHttpRequest, "HTTP/1.1 200 ok\r\n\r\n"}},
       {kConnectEvent, ErrorEvent(kHttpStatus + "200 ok")}},
      {"HttpHeaderAndBodyTooLong",
       Http(),
       {{kHttpRequest, HttpHeader(200, "65336")}},
       {kConnectEvent, ErrorEvent(kHttpOverflow)}},
      {"HttpContentLengthBeyond32Bits",
       Http(),
       {{kHttpRequest, "HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n"}},
       {kConnectEvent, ErrorEvent(kHttpOverflow)}},
      {"HttpLongestBody",
       Http(),
       {{kHttpRequest, HttpHeader(200, "65335") + Body(65335)}},
       {kConnectEvent, DataEvent(Body(65335))},
       false,
       false},
      // 65,535 bytes without the header's end are held; the 65,536th fills
      // the buffer.
      {"HttpHeaderNeverEnds",
       Http(),
       {{kHttpRequest, "HTTP/1.0 200 OK\r\n" + std::string(65535 - 17, 'x')}, {"", "x"}},
       {kConnectEvent, ErrorEvent(kHttpOverflow)},
       false,
       false},
  };
}

struct ScriptParam {
  ScriptCase script;
  bool split = false;
};

// Test names stand for the parameter in gtest's messages.
void PrintTo(const ScriptParam& param, std::ostream* out) {
  *out << param.script.name << (param.split ? ", one byte per receive" : ", whole");
}

std::vector<ScriptParam> Params() {
  std::vector<ScriptParam> params;
  for (const ScriptCase& c : Cases()) {
    params.push_back({c, false});
    if (c.splitToo) params.push_back({c, true});
  }
  return params;
}

const ScriptCase& FindCase(std::string_view name) {
  static const std::vector<ScriptCase> cases = Cases();
  for (const ScriptCase& c : cases) {
    if (name == c.name) return c;
  }
  ADD_FAILURE() << "no case " << name;
  return cases.front();
}

bool Succeeds(const ScriptCase& c) {
  for (const std::string& event : c.events) {
    if (event != kConnectEvent && !event.starts_with("data")) return false;
  }
  return !c.events.empty() && c.events.front() == kConnectEvent && !c.closeAfter;
}

class ScriptFixture : protected ProxyFixture {
 protected:
  // Connects a socket for `c` to the scripted proxy and plays the script:
  // checks what the socket sends at each step and answers. The last reply
  // is only written, not waited for.
  void play(const ScriptCase& c, bool split, EventLog& log) {
    made = MakeSocket(c.setup, proxy.port());
    log.attach(*made.socket, c.setup.kind == SocketKind::Http ? kHttpRequest : "");
    made.socket->Connect();
    peer = proxy.accept();
    ASSERT_TRUE(peer);
    const std::shared_ptr<Counters> counters = made.counters;
    ASSERT_TRUE(runUntil([&] { return counters->connects >= 1; }));

    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      if (!step.expect.empty()) {
        EXPECT_EQ(Printable(peer->readExactly(step.expect.size())), Printable(step.expect));
      }
      const bool last = i + 1 == c.steps.size();
      ASSERT_NO_FATAL_FAILURE(feed(step.reply, split, *counters, !last));
      // Every case runs to its last reply before it succeeds or fails.
      if (!last) {
        ASSERT_TRUE(made.socket->Active) << "ended early: " << ::testing::PrintToString(log.events);
      }
    }
    if (c.closeAfter) peer->close();
  }

  // Writes `bytes` as one write (in pieces of 16 KiB, which the socket may
  // receive in any split) or one byte per receive, and waits until the
  // socket has taken in each piece but, unless `waitForLast`, the last.
  void feed(const std::string& bytes, bool split, const Counters& counters, bool waitForLast) {
    const std::size_t piece = split ? 1 : 16384;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::string part = bytes.substr(at, piece);
      const std::uint64_t target = counters.received + part.size();
      ASSERT_TRUE(split ? peer->writeBytewise(part) : peer->write(part));
      if (at + piece >= bytes.size() && !waitForLast) break;
      ASSERT_TRUE(runUntil([&] { return counters.received >= target; }))
          << "the socket took " << counters.received << " of " << target << " bytes";
    }
  }

  ScriptedServer proxy;
  MadeSocket made;
  std::unique_ptr<ScriptedPeer> peer;
};

class ProxyScripted : public ::testing::TestWithParam<ScriptParam>, protected ScriptFixture {
 protected:
  void SetUp() override { bindDispatcher(); }
  void TearDown() override { resetDispatcher(); }
};

TEST_P(ProxyScripted, Negotiates) {
  const ScriptCase& c = GetParam().script;
  EventLog log;
  ASSERT_NO_FATAL_FAILURE(play(c, GetParam().split, log));

  ASSERT_TRUE(runUntilEvents(log, c.events.size())) << ::testing::PrintToString(log.events);
  EXPECT_EQ(log.events, c.events);

  if (Succeeds(c)) {
    EXPECT_TRUE(made.socket->ProxyReady);
    const std::size_t before = log.events.size();
    ASSERT_TRUE(peer->write("from-server"));
    ASSERT_TRUE(runUntilEvents(log, before + 1));
    EXPECT_EQ(log.events.back(), DataEvent("from-server"));
    made.socket->SendStr("from-owner");
    EXPECT_EQ(peer->readExactly(10), "from-owner");
  } else {
    EXPECT_EQ(made.socket->LastError, 0);
    EXPECT_FALSE(made.socket->Active);
    // Nothing was queued after the refusal: no truncated or further request.
    EXPECT_EQ(made.queuedBytes(), 0u);
    if (!c.closeAfter) {
      EXPECT_TRUE(peer->waitForClose());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProxyScripted, ::testing::ValuesIn(Params()),
                         [](const ::testing::TestParamInfo<ScriptParam>& p) {
                           return std::string(p.param.script.name) +
                                  (p.param.split ? "_Bytewise" : "_Whole");
                         });

class ProxyOwner : public ::testing::Test, protected ScriptFixture {
 protected:
  void SetUp() override { bindDispatcher(); }
  void TearDown() override { resetDispatcher(); }
};

// An owner that disconnects and lets go of the socket in OnConnect hears
// nothing of the server's bytes that came with the proxy's reply, and the
// socket goes once the event is over.
TEST_F(ProxyOwner, ReleasingInOnConnectDropsTheRestOfTheBlock) {
  for (const char* name :
       {"Socks4ReplyThenServerData", "Socks5ReplyThenServerData", "HttpsReplyThenServerData"}) {
    SCOPED_TRACE(name);
    EventLog log;
    ASSERT_NO_FATAL_FAILURE(play(FindCase(name), false, log));
    // The last reply is on its way; its event has not run yet.
    std::weak_ptr<TEventSocket> weak = made.socket;
    made.socket->OnConnect = [&log, this](TEventSocket* sender) {
      log.events.push_back(kConnectEvent);
      sender->Disconnect();
      made.socket.reset();
    };
    ASSERT_TRUE(runUntilEvents(log, 1));
    EXPECT_EQ(log.events, std::vector<std::string>{kConnectEvent});
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(peer->waitForClose());
  }
}

}  // namespace
}  // namespace net::testing
