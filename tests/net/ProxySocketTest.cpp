// The proxy sockets through real, unmodified proxy servers on loopback:
// dante (SOCKS4), OpenSSH's dynamic forwarding (SOCKS4A), microsocks
// (SOCKS5 with and without user/password) and tinyproxy (CONNECT with and
// without Basic authorisation), to a destination of the test's own.
#include "net/ProxySockets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProxyTestHarness.h"
#include "support/ProxyServer.h"
#include "support/ScriptedServer.h"

namespace net::testing {
namespace {

using testsupport::ProxyKind;
using testsupport::ProxyServer;
using testsupport::ScriptedPeer;
using testsupport::ScriptedServer;

// Listening points the socket at the test's ScriptedServer; Refused uses
// ScriptedServer::UnusedPort(), so the proxy's own connect to the destination fails.
enum class Destination { Listening, Refused };

// One parameter of the suite; `name` becomes the gtest case name, so each must be unique and made
// of identifier characters.
struct RealCase {
  const char* name;
  ProxyKind proxy;
  SocketSetup setup;  // the destination port is filled in at run time
  Destination destination = Destination::Listening;
  // Empty: the path must stand and carry data both ways.
  std::vector<std::string> failure;
};

// Always passes ProxyServer::kUser as the user, even with auth off; wrong-password cases set auth
// and override only `pass`.
SocketSetup Through(SocketKind kind, std::string host, bool resolve, bool auth = false,
                    std::string pass = ProxyServer::kPassword) {
  return MakeSetup(kind, std::move(host), resolve, auth, ProxyServer::kUser, std::move(pass));
}

// An empty failure list sends the test down the success path: connect, then data both ways.
RealCase Ok(const char* name, ProxyKind proxy, SocketSetup setup) {
  return {name, proxy, std::move(setup), Destination::Listening, {}};
}

// Exactly one expected event: the test waits for that many events and then compares the whole log,
// so any extra event logged by then fails the case.
RealCase Fails(const char* name, ProxyKind proxy, SocketSetup setup, Destination destination,
               std::string event) {
  return {name, proxy, std::move(setup), destination, {std::move(event)}};
}

// Prefix of the error text; each case appends the proxy's status code and reason, e.g. "401
// unauthorized".
const std::string kHttpStatus = "Http proxy returned invalid status: ";

// SOCKS4A cases use the SOCKS4 socket kind with resolve set, against the Socks4a proxy; the
// missing-credentials cases keep auth off against a proxy that demands it.
std::vector<RealCase> Cases() {
  using K = SocketKind;
  return {
      Ok("Socks4Address", ProxyKind::Socks4, Through(K::Socks4, "127.0.0.1", false)),
      Ok("Socks4NameResolvedHere", ProxyKind::Socks4, Through(K::Socks4, "localhost", false)),
      Ok("Socks4aName", ProxyKind::Socks4a, Through(K::Socks4, "localhost", true)),
      Ok("Socks4aAddressText", ProxyKind::Socks4a, Through(K::Socks4, "127.0.0.1", true)),
      Ok("Socks5Address", ProxyKind::Socks5, Through(K::Socks5, "127.0.0.1", false)),
      Ok("Socks5Name", ProxyKind::Socks5, Through(K::Socks5, "localhost", true)),
      Ok("Socks5AuthAddress", ProxyKind::Socks5Auth, Through(K::Socks5, "127.0.0.1", false, true)),
      Ok("Socks5AuthName", ProxyKind::Socks5Auth, Through(K::Socks5, "localhost", true, true)),
      Ok("HttpsAddress", ProxyKind::HttpConnect, Through(K::Https, "127.0.0.1", false)),
      Ok("HttpsName", ProxyKind::HttpConnect, Through(K::Https, "localhost", true)),
      Ok("HttpsAuth", ProxyKind::HttpConnectAuth, Through(K::Https, "127.0.0.1", false, true)),

      Fails("Socks4RefusedDestination", ProxyKind::Socks4, Through(K::Socks4, "127.0.0.1", false),
            Destination::Refused,
            ConnectErrorEvent("SOCKS4 server cannot connect to remote server")),
      // OpenSSH closes the SOCKS connection without a reply.
      Fails("Socks4aRefusedDestination", ProxyKind::Socks4a, Through(K::Socks4, "localhost", true),
            Destination::Refused, kDisconnectEvent),
      Fails("Socks5RefusedDestination", ProxyKind::Socks5, Through(K::Socks5, "127.0.0.1", false),
            Destination::Refused,
            ConnectErrorEvent("SOCKS5 server cannot connect to remote server")),
      Fails("Socks5WrongPassword", ProxyKind::Socks5Auth,
            Through(K::Socks5, "127.0.0.1", false, true, "wrong"), Destination::Listening,
            ConnectErrorEvent("SOCKS5 server cannot authenticate")),
      Fails("Socks5NoCredentialsOffered", ProxyKind::Socks5Auth,
            Through(K::Socks5, "127.0.0.1", false), Destination::Listening,
            ConnectErrorEvent("Auth methods are not supported by SOCKS5 server")),
      Fails("HttpsRefusedDestination", ProxyKind::HttpConnect,
            Through(K::Https, "127.0.0.1", false), Destination::Refused,
            ErrorEvent(kHttpStatus + "500 unable to connect")),
      Fails("HttpsWrongPassword", ProxyKind::HttpConnectAuth,
            Through(K::Https, "127.0.0.1", false, true, "wrong"), Destination::Listening,
            ErrorEvent(kHttpStatus + "401 unauthorized")),
      Fails("HttpsMissingCredentials", ProxyKind::HttpConnectAuth,
            Through(K::Https, "127.0.0.1", false), Destination::Listening,
            ErrorEvent(kHttpStatus + "407 proxy authentication required")),
  };
}

class ProxySocket : public ::testing::TestWithParam<RealCase>, protected ProxyFixture {
 protected:
  // Empties the process-wide dispatcher and binds it to this thread; TearDown empties it again so
  // nothing queued by one case runs in the next.
  void SetUp() override { bindDispatcher(); }
  void TearDown() override { resetDispatcher(); }
};

TEST_P(ProxySocket, ReachesDestination) {
  const RealCase& c = GetParam();
  // Declares `proxy`; its log() is streamed into the assertions below so a failing case shows the
  // proxy server's side.
  ZORVEL_START_PROXY(proxy, c.proxy);

  ScriptedServer destination;
  SocketSetup setup = c.setup;
  // The ScriptedServer exists in every case, but a refused case aims at an unused port instead.
  setup.destPort =
      c.destination == Destination::Listening ? destination.port() : ScriptedServer::UnusedPort();
  EventLog log;
  MadeSocket made = MakeSocket(setup, proxy->port());
  log.attach(*made.socket);
  made.socket->Connect();

  if (!c.failure.empty()) {
    ASSERT_TRUE(runUntilEvents(log, c.failure.size())) << proxy->log();
    EXPECT_EQ(log.events, c.failure) << proxy->log();
    // A failed negotiation shows up only as an event; the socket's LastError stays 0.
    EXPECT_EQ(made.socket->LastError, 0);
    return;
  }

  ASSERT_TRUE(runUntilEvents(log, 1)) << proxy->log();
  // Exactly one event, the connect, and no data before it.
  ASSERT_EQ(log.events, std::vector<std::string>{kConnectEvent}) << proxy->log();
  EXPECT_TRUE(made.socket->ProxyReady);
  // Accepted only after the connect event; by then the proxy has reached the destination.
  std::unique_ptr<ScriptedPeer> peer = destination.accept();
  ASSERT_TRUE(peer);

  made.socket->SendStr("hello from the owner");
  // 20 is the length of the string sent just above.
  EXPECT_EQ(peer->readExactly(20), "hello from the owner");

  // Several blocks from the destination, each waited for, so that no buffer
  // on the way has to hold them all.
  std::string sent;
  // Four blocks of 16384 bytes, 65536 in all; each round waits until the owner's data has caught
  // up with everything written so far.
  for (int i = 0; i < 4; ++i) {
    const std::string piece(16384, static_cast<char>('A' + i));
    ASSERT_TRUE(peer->write(piece));
    sent += piece;
    ASSERT_TRUE(runUntil([&] { return log.data.size() >= sent.size(); })) << log.data.size();
  }
  // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print both 64 KiB strings.
  EXPECT_TRUE(log.data == sent);
}

INSTANTIATE_TEST_SUITE_P(Proxies, ProxySocket, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RealCase>& p) {
                           // Case names come straight from RealCase::name.
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace net::testing
