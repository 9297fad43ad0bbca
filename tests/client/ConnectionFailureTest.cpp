// Why a login failed or a connection was lost, as the client tells it
// through OnFailure and LastFailure: the server's refusals with its codes,
// the socket's errors, a proxy's refusal, the server's close and sign-off,
// the program's own Disconnect, and the message the server would not
// deliver. Everything runs against the local server, real sockets and real
// proxies.
#include "client/ConnectionFailure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LocalServerLogin.h"
#include "client/ICQClient.h"
#include "platform/Dispatcher.h"
#include "server/LocalServer.h"
#include "support/ProxyServer.h"
#include "support/RunUntilPolling.h"
#include "support/ScriptedServer.h"

namespace icq {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;


// The login reply's TLV: type, 16-bit length, value.
std::string Tlv(std::uint16_t type, const std::string& value) {
  // Writes the type and then the length as two bytes each, high byte first, so Tlv(0x0008,
  // Code(0x0011)) gives 00 08 00 02 00 11; a value longer than 0xFFFF bytes keeps only the low 16
  // bits of its length.
  std::string tlv;
  tlv += static_cast<char>(type >> 8);
  tlv += static_cast<char>(type & 0xFF);
  tlv += static_cast<char>(value.size() >> 8);
  tlv += static_cast<char>(value.size() & 0xFF);
  return tlv + value;
}
// Two bytes, high first: Code(0x001C) is 00 1C, the value the scripted replies put in TLV 0x0008.
std::string Code(std::uint16_t code) {
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// A client whose failure reports, errors and losses are written down.
struct FailingClient {
  FailingClient(const std::string& host, std::uint16_t port, const std::string& password) {
    client.ICQServer = host;
    client.ICQPort = port;
    client.UIN = 1001;
    client.Password = password;
    client.DisableDirectConnections = true;
    // Each callback appends one string in the exact form the expected lists use ("login", "error
    // <type> <text>", "failure <kind name> <text>", "failed"), so the vector records the order in
    // which the client raises them.
    client.OnLogin = [this](TICQClient*) { events.push_back("login"); };
    client.OnError = [this](TICQClient*, TErrorType type, const std::string& text) {
      events.push_back("error " + std::to_string(type) + " " + text);
    };
    // Checking LastFailure inside the callback proves the client has stored the failure before it
    // raises OnFailure.
    client.OnFailure = [this](TICQClient* sender, const TFailure& failure) {
      // Already what the client tells anyone who asks.
      EXPECT_EQ(sender->LastFailure().Text, failure.Text);
      events.push_back(std::string("failure ") + FailureKindName(failure.Kind) + " " +
                       failure.Text);
    };
    client.OnConnectionFailed = [this](TICQClient*) { events.push_back("failed"); };
  }

  // True only while "failed" is the latest event; the Run loops wait on this as the end of an
  // attempt.
  bool Failed() const { return !events.empty() && events.back() == "failed"; }

  TICQClient client;
  Events events;
};

// Account 1001 is the one every FailingClient logs in as; 1002 exists so that a message to it is
// kept offline rather than refused.
class ConnectionFailureTest : public LocalServerTest {
 protected:
  void SetUp() override {
    LocalServerTest::SetUp();
    server.addAccount(1001, "secret1");
    server.addAccount(1002, "secret2");
    StartServer();
    port = server.port();
  }

  // Waits until the client and the server both see the session, then clears the events so that
  // "login" is in none of the expected lists; EXPECT rather than ASSERT, so the client is returned
  // even if the wait fails.
  std::unique_ptr<FailingClient> Online(const std::string& password = "secret1") {
    auto recorded = std::make_unique<FailingClient>("127.0.0.1", port, password);
    recorded->client.Login();
    EXPECT_TRUE(Run([&] { return recorded->client.LoggedIn() && server.isOnline(1001); }));
    recorded->events.clear();
    return recorded;
  }

  std::uint16_t port = 0;
};

// The refusal's error code decides, while OnError keeps the text that the
// TLV after the UIN chooses.
TEST_F(ConnectionFailureTest, TheServersRefusalSaysWhy) {
  // Reused by the scripted rows; the TLV 0x0004 text is what those rows expect in ServerText.
  const std::string uin = Tlv(0x0001, "1001");
  const std::string url = Tlv(0x0004, "http://127.0.0.1/why");
  struct Row {
    const char* what;
    std::optional<std::string> script;  // nullopt: the server's own reply
    bool tooOften;
    const char* password;
    Events expected;
    std::uint32_t code;
    std::string serverText;
    const char* line;
  };
  // Rows that differ only in TLV order show that order does not matter: "suspended, code first"
  // still takes the URL as ServerText, and "no code at all" falls back to bad-password with Code
  // 0.
  const Row rows[] = {
      {"wrong password",
       std::nullopt,
       false,
       "wrong",
       {"error 6 Bad password", "failure bad-password bad password", "failed"},
       5,
       "Incorrect UIN or password.",
       "login refused: bad password"},
      {"unknown UIN",
       uin + url + Tlv(0x0008, Code(0x0001)),
       false,
       "secret1",
       {"error 6 Bad password", "failure unknown-uin unknown UIN", "failed"},
       1,
       "http://127.0.0.1/why",
       "login refused: unknown UIN"},
      {"too often",
       std::nullopt,
       true,
       "secret1",
       {"error 6 Too often logins",
        "failure rate-limited logins too frequent, wait a few minutes", "failed"},
       0x18,
       "",
       "login refused: logins too frequent, wait a few minutes"},
      {"suspended, code first",
       uin + Tlv(0x0008, Code(0x0011)) + url,
       false,
       "secret1",
       {"error 6 Too often logins", "failure suspended the account is suspended", "failed"},
       0x11,
       "http://127.0.0.1/why",
       "login refused: the account is suspended"},
      {"a code of no known meaning",
       uin + url + Tlv(0x0008, Code(0x001C)),
       false,
       "secret1",
       {"error 6 Bad password", "failure login-refused error code 0x001C", "failed"},
       0x1C,
       "http://127.0.0.1/why",
       "login refused: error code 0x001C"},
      {"no code at all",
       uin + url,
       false,
       "secret1",
       {"error 6 Bad password", "failure bad-password bad password", "failed"},
       0,
       "http://127.0.0.1/why",
       "login refused: bad password"},
      {"a reply that makes no sense",
       uin + Tlv(0x0009, "x"),
       false,
       "secret1",
       {"error 4 Received malformed login packet",
        "failure protocol-error malformed login reply", "failed"},
       0,
       "",
       "login failed: malformed login reply"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The server is shared by all rows, so both settings are set again on each row; a nullopt
    // script gives back the server's own reply.
    server.setTooOften(row.tooOften);
    server.scriptLoginReply(row.script);
    FailingClient recorded("127.0.0.1", port, row.password);
    recorded.client.Login();
    // Stops the whole test at the first row whose attempt never ends, printing what was recorded
    // so far.
    ASSERT_TRUE(Run([&] { return recorded.Failed(); })) << ::testing::PrintToString(recorded.events);
    EXPECT_EQ(recorded.events, row.expected);
    const TFailure& failure = recorded.client.LastFailure();
    EXPECT_EQ(failure.Code, row.code);
    EXPECT_EQ(failure.ServerText, row.serverText);
    EXPECT_EQ(FailureLine(failure), row.line);
    // Every kind except RateLimited, OtherLoginRefusal and ProtocolError must count as refusing
    // the credentials, checked for whatever kind the row produced.
    EXPECT_EQ(RefusesCredentials(failure),
              failure.Kind != TFailureKind::RateLimited &&
                  failure.Kind != TFailureKind::OtherLoginRefusal &&
                  failure.Kind != TFailureKind::ProtocolError);
  }
}

// A port nobody listens on and a name that does not resolve: the socket's
// reason reaches the client, though the events stay as they were (no
// OnError for a refused connection, so LastError stays empty).
TEST_F(ConnectionFailureTest, TheSocketsReasonReachesTheClient) {
  // A port with no listener, so the connect is refused; its number also goes into the expected
  // line.
  const std::uint16_t closed = testsupport::ScriptedServer::UnusedPort();
  struct Row {
    std::string host;
    std::uint16_t port;
    Events expected;
    std::string lastError;
    std::string line;
  };
  // A refused connection raises no OnError, so LastError stays empty; an unresolved name raises
  // error 0 and LastError keeps its text.
  const Row rows[] = {
      {"127.0.0.1",
       closed,
       {"failure connection-refused connection refused", "failed"},
       "",
       "cannot connect to 127.0.0.1:" + std::to_string(closed) + ": connection refused"},
      {"nosuchhost.invalid",
       5190,
       {"error 0 Could not resolve host", "failure host-not-found host not found: nosuchhost.invalid",
        "failed"},
       "Could not resolve host",
       "host not found: nosuchhost.invalid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    FailingClient recorded(row.host, row.port, "secret1");
    recorded.client.Login();
    ASSERT_TRUE(Run([&] { return recorded.Failed(); }));
    EXPECT_EQ(recorded.events, row.expected);
    // A refused connection raises no OnError, so LastError stays empty; an unresolved name raises
    // error 0 and LastError keeps its text.
    EXPECT_EQ(recorded.client.LastError(), row.lastError);
    EXPECT_EQ(FailureLine(recorded.client.LastFailure()), row.line);
  }
}

TEST_F(ConnectionFailureTest, AProxysRefusalIsTheProxys) {
  const std::uint16_t closed = testsupport::ScriptedServer::UnusedPort();
  struct Row {
    testsupport::ProxyKind kind;
    TProxyType type;
    std::string host;
    std::string textStart;
  };
  const Row rows[] = {
      {testsupport::ProxyKind::Socks5, P_SOCKS5, "127.0.0.1",
       "proxy refused: the SOCKS5 proxy cannot connect to the server"},
      {testsupport::ProxyKind::HttpConnect, P_HTTPS, "127.0.0.1",
       "proxy refused: the HTTP proxy answered 5"},
      // Resolved here, not by the proxy: the name is the fault.
      {testsupport::ProxyKind::Socks5, P_SOCKS5, "nosuchhost.invalid",
       "host not found: nosuchhost.invalid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(testsupport::ProxyKindName(row.kind)) + " to " + row.host);
    ZORVEL_START_PROXY(proxy, row.kind);
    FailingClient recorded(row.host, closed, "secret1");
    // The proxy is always on the loopback address; row.host is the target passed through it, so
    // the third row's unresolved name yields host-not-found instead of the proxy's refusal.
    recorded.client.Proxy.Type = row.type;
    recorded.client.Proxy.Host = "127.0.0.1";
    recorded.client.Proxy.Port = proxy->port();
    recorded.client.Login();
    ASSERT_TRUE(Run([&] { return recorded.Failed(); })) << proxy->log();
    const TFailure& failure = recorded.client.LastFailure();
    // rfind starting at position 0 can match only at the very start, so this is a prefix check on
    // the text.
    EXPECT_EQ(failure.Text.rfind(row.textStart, 0), 0u) << failure.Text;
    // For a proxy's failure the line is the text itself, with no prefix added.
    EXPECT_EQ(FailureLine(failure), failure.Text);
    EXPECT_FALSE(RefusesCredentials(failure));
  }
}

TEST_F(ConnectionFailureTest, ALostConnectionSaysHowItWasLost) {
  struct Row {
    const char* what;
    std::function<void()> lose;
    std::string expected;
  };
  // Declared outside the rows so the "another login" lambda can keep the second client alive past
  // the call; reset after each row logs it off.
  std::unique_ptr<FailingClient> second;
  const Row rows[] = {
      {"the server closes", [&] { ASSERT_TRUE(server.dropConnection(1001)); },
       "failure connection-lost the server closed the connection"},
      {"the server signs off", [&] { ASSERT_TRUE(server.kick(1001)); },
       "failure signed-off signed off by the server"},
      {"another login", [&] { second = Online(); },
       "failure signed-off signed off by the server: the UIN logged in elsewhere"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto recorded = Online();
    row.lose();
    ASSERT_TRUE(Run([&] { return recorded->Failed(); }));
    EXPECT_EQ(recorded->events, (Events{row.expected, "failed"}));
    EXPECT_EQ(FailureLine(recorded->client.LastFailure()),
              "connection lost: " + row.expected.substr(row.expected.find(' ', 8) + 1));
    second.reset();
    // Ensures the next row's wait on isOnline(1001) cannot be met by this row's session.
    ASSERT_TRUE(server.waitOffline(1001));
  }
}

// The operator's own Disconnect: the loss is reported twice while online
// (as ever), its reason once, and nothing for an operator to read.
TEST_F(ConnectionFailureTest, DisconnectIsNoFailureToExplain) {
  auto recorded = Online();
  // Disconnect reports at once: the events are checked with no Run in between.
  recorded->client.Disconnect();
  EXPECT_EQ(recorded->events,
            (Events{"failure disconnected disconnected", "failed", "failed"}));
  EXPECT_EQ(FailureLine(recorded->client.LastFailure()), "");
  recorded->events.clear();
  // Already offline: failure and "failed" come once each.
  recorded->client.Disconnect();
  EXPECT_EQ(recorded->events, (Events{"failure disconnected disconnected", "failed"}));
}

TEST_F(ConnectionFailureTest, ALoginServerThatNeverAnswersTimesOut) {
  server.setSilent(true);
  FailingClient recorded("127.0.0.1", port, "secret1");
  // The smallest whole timeout, against a server set to stay silent.
  recorded.client.ConnectionTimeout = 1;
  recorded.client.Login();
  ASSERT_TRUE(Run([&] { return recorded.Failed(); }));
  EXPECT_EQ(recorded.events, (Events{"error 5 Connection timed out", "failure timed-out timed out",
                                     "failed"}));
  EXPECT_EQ(FailureLine(recorded.client.LastFailure()),
            "cannot connect to 127.0.0.1:" + std::to_string(port) + ": timed out");
  // A new login forgets the old reason.
  server.setSilent(false);
  // Login clears the stored failure straight away, before any reply, as the check right after it
  // shows.
  recorded.client.Login();
  EXPECT_EQ(recorded.client.LastFailure().Kind, TFailureKind::None);
}

// The server answers a message it can neither deliver nor keep with
// SNAC(4,0x01); one it keeps for a known user who is offline, not.
TEST_F(ConnectionFailureTest, AnUndeliverableMessageIsReported) {
  auto recorded = Online();
  std::vector<std::uint16_t> codes;
  recorded->client.OnMessageError = [&](TICQClient*, std::uint16_t code) {
    codes.push_back(code);
  };
  // 1002 is a known account, so the server keeps this one; 4242 has no account and draws the only
  // error.
  recorded->client.SendMessage(1002, "kept for later");
  recorded->client.SendMessage(4242, "nobody");
  // Both messages were sent before the wait, so an error for the kept message would have shown up
  // in codes as well.
  ASSERT_TRUE(Run([&] { return !codes.empty(); }));
  EXPECT_EQ(codes, std::vector<std::uint16_t>{4});
  EXPECT_EQ(server.offlineMessages(1002).size(), 1u);
  // An undeliverable message leaves the session up and raises none of the failure events.
  EXPECT_TRUE(recorded->client.LoggedIn());
  EXPECT_TRUE(recorded->events.empty());
}

}  // namespace
}  // namespace icq
