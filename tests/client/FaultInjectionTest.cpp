// Faults at every step, end to end: a login server, main server, proxy,
// tunnelling gateway or peer that closes, resets, stalls or cuts its answer
// short where the client waits for it. One table of steps, every step met
// with every fault; for each cell the client must raise exactly the events
// its rules give for that state, keep no timer that could raise more, and
// then log in again, the same object, through the same way to a healthy
// network (a peer's fault must leave it online and reachable by the next
// peer).
//
//   stage of the step   close, reset, cut          stall
//   login server        nothing                    timeout error, failed
//   main server         nothing                    nothing
//   online              failed                     nothing
//   peer connection     nothing, connection gone   nothing (idle timeout)
//
// The servers are scripted byte for byte (ScriptedLogin.h). Behind a proxy
// or the tunnel the proxy is a stand-in of ours (FaultyProxy.h) in front
// of the local server and its gateway, so that the healthy login after the
// fault runs the whole way.
#include "client/ICQClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "FaultSteps.h"
#include "FaultyProxy.h"
#include "ScriptedLogin.h"
#include "ScriptedPeerSteps.h"
#include "platform/Dispatcher.h"
#include "server/HttpGateway.h"
#include "server/LocalServer.h"
#include "support/PeerAnnouncement.h"
#include "support/RunUntilPolling.h"

namespace faults {
namespace {

using namespace std::chrono_literals;
using Answer = FaultyProxy::Answer;
using Events = std::vector<std::string>;

constexpr auto kDeadline = 15'000ms;
// The connection timeout, in seconds, of a cell that stalls the login: it
// fires, and the script must have reached the stall before, however loaded
// the machine. Every other cell and every healthy login gets one that no
// wait of the test comes near; it must still be switched off by then.
constexpr std::uint8_t kStallTimeout = 2;
constexpr std::uint8_t kLongTimeout = 60;

enum class Route { Direct, Socks4, Socks5, Socks5Auth, Https, Tunnel, Peer };

// One step of the table: the answer that a fault takes the place of.
struct Row {
  const char* name;
  Route route;
  Stage stage;
  ServerStep server = ServerStep::None;  // Direct
  Answer answer = Answer::Socks4Reply;   // through a proxy or the tunnel
  int skip = 0;                          // answers of that kind that pass first
  PeerStep peer = PeerStep::None;        // Peer
};

constexpr Row Served(const char* name, Stage stage, ServerStep step) {
  return {.name = name, .route = Route::Direct, .stage = stage, .server = step};
}
constexpr Row Proxied(const char* name, Route route, Stage stage, Answer answer, int skip = 0) {
  return {.name = name, .route = route, .stage = stage, .answer = answer, .skip = skip};
}
constexpr Row FromPeer(const char* name, PeerStep step) {
  return {.name = name, .route = Route::Peer, .stage = Stage::PeerConnection, .peer = step};
}

const Row kRows[] = {
    Served("LoginHello", Stage::LoginServer, ServerStep::LoginHello),
    Served("LoginReply", Stage::LoginServer, ServerStep::LoginReply),
    Served("MainHello", Stage::MainServer, ServerStep::MainHello),
    Served("ServerFamilies", Stage::MainServer, ServerStep::ServerFamilies),
    Served("Motd", Stage::MainServer, ServerStep::Motd),
    Served("RateInfo", Stage::MainServer, ServerStep::RateInfo),
    Served("PrivacyRights", Stage::MainServer, ServerStep::PrivacyRights),
    Served("Online", Stage::Online, ServerStep::Online),
    Proxied("Socks4Reply", Route::Socks4, Stage::LoginServer, Answer::Socks4Reply),
    Proxied("Socks5Method", Route::Socks5, Stage::LoginServer, Answer::Socks5Method),
    Proxied("Socks5Connect", Route::Socks5, Stage::LoginServer, Answer::Socks5Connect),
    Proxied("Socks5AuthMethod", Route::Socks5Auth, Stage::LoginServer, Answer::Socks5Method),
    Proxied("Socks5AuthResult", Route::Socks5Auth, Stage::LoginServer, Answer::Socks5Auth),
    Proxied("Socks5AuthConnect", Route::Socks5Auth, Stage::LoginServer, Answer::Socks5Connect),
    Proxied("HttpsConnect", Route::Https, Stage::LoginServer, Answer::HttpsConnect),
    // The second CONNECT: the way to the main server.
    Proxied("HttpsConnectToMain", Route::Https, Stage::MainServer, Answer::HttpsConnect, 1),
    Proxied("TunnelHello", Route::Tunnel, Stage::LoginServer, Answer::TunnelHello),
    Proxied("TunnelMonitor", Route::Tunnel, Stage::LoginServer, Answer::TunnelMonitor),
    Proxied("TunnelData", Route::Tunnel, Stage::LoginServer, Answer::TunnelData),
    Proxied("TunnelMonitorOnline", Route::Tunnel, Stage::Online, Answer::TunnelMonitor),
    Proxied("TunnelDataOnline", Route::Tunnel, Stage::Online, Answer::TunnelData),
    FromPeer("PeerInit", PeerStep::Init),
    FromPeer("PeerInitAck", PeerStep::InitAck),
    FromPeer("PeerInit2", PeerStep::Init2),
    FromPeer("PeerMessage", PeerStep::Message),
};

// For gtest's messages: a cell by its names.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

FaultyProxy::Kind ProxyKind(Route route) {
  switch (route) {
    case Route::Socks4:
      return FaultyProxy::Kind::Socks4;
    case Route::Socks5:
      return FaultyProxy::Kind::Socks5;
    case Route::Socks5Auth:
      return FaultyProxy::Kind::Socks5Auth;
    case Route::Https:
      return FaultyProxy::Kind::HttpsConnect;
    default:
      return FaultyProxy::Kind::HttpForward;
  }
}

class FaultInjectionTest : public ::testing::TestWithParam<std::tuple<Row, Fault>> {
 protected:
  void SetUp() override {
    dispatcher.reset();
    dispatcher.bindToCurrentThread();
    client.UIN = kClientUIN;
    client.Password = "secret1";
    client.ConnectionTimeout = kLongTimeout;
    client.DisableDirectConnections = true;
    client.OnLogin = [this](icq::TICQClient*) { events.push_back("login"); };
    client.OnConnectionFailed = [this](icq::TICQClient*) { events.push_back("failed"); };
    client.OnError = [this](icq::TICQClient*, icq::TErrorType type, const std::string& text) {
      events.push_back("error " + std::to_string(int{type}) + " " + text);
    };
    client.OnMessageRecv = [this](icq::TICQClient*, const std::string& text,
                                  const std::string& uin) {
      events.push_back("message " + uin + " " + text);
    };
    // Counts every end of the connection, before the client hears of it:
    // the moment after which a close has had all its consequences.
    icq::TICQNet& net = client.Net();
    net.OnDisconnect = [this, inner = net.OnDisconnect](icq::TICQNet* sender) {
      ++ends;
      inner(sender);
    };
    net.OnConnectError = [this, inner = net.OnConnectError](icq::TICQNet* sender) {
      ++ends;
      inner(sender);
    };
  }

  void TearDown() override { dispatcher.reset(); }

  static bool Run(const std::function<bool()>& condition) {
    return testsupport::RunUntilPolling(condition, kDeadline);
  }

  // Plays `script` on a thread of its own while the dispatcher runs here.
  static void Script(const std::function<void()>& script) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
      script();
      done = true;
      platform::Dispatcher::instance().wake();
    });
    const bool finished = Run([&] { return done.load(); });
    thread.join();
    ASSERT_TRUE(finished) << "the script did not end";
  }

  // The client's events once the fault has had all its consequences:
  // `endsBefore` ends of the connection came before the fault's own.
  void ExpectOutcome(Stage stage, Fault fault, int endsBefore) {
    const Events expected = Expected(stage, fault);
    if (fault == Fault::Stall) {
      ASSERT_TRUE(Run([&] { return events.size() >= expected.size(); }))
          << ::testing::PrintToString(events);
    } else {
      ASSERT_TRUE(Run([&] { return ends > endsBefore; })) << "the connection did not end";
    }
    EXPECT_EQ(events, expected);
    // Nothing can follow: no timer of the client runs, and a stalled
    // connection stays silent.
    EXPECT_FALSE(dispatcher.timeUntilNextTimer()) << "a timer still runs";
  }

  // For the login that meets the fault.
  void ArmTimeout(Fault fault) {
    client.ConnectionTimeout = fault == Fault::Stall ? kStallTimeout : kLongTimeout;
  }

  void ExpectHealthyLogin() {
    ASSERT_TRUE(Run([&] { return !events.empty() && client.LoggedIn(); }))
        << ::testing::PrintToString(events);
    EXPECT_EQ(events, Events{"login"});
  }

  void RunDirect(const Row& row, Fault fault);
  void RunProxied(const Row& row, Fault fault);
  void RunPeer(const Row& row, Fault fault);

  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
  icq::TICQClient client;
  Events events;
  int ends = 0;
};

void FaultInjectionTest::RunDirect(const Row& row, Fault fault) {
  ScriptedLogin servers;
  client.ICQServer = "127.0.0.1";
  client.ICQPort = servers.loginPort();
  ArmTimeout(fault);
  client.Login();
  ASSERT_NO_FATAL_FAILURE(Script([&] { servers.Play(row.server, fault); }));
  ExpectOutcome(row.stage, fault, row.stage == Stage::LoginServer ? 0 : 1);

  events.clear();
  client.ConnectionTimeout = kLongTimeout;
  client.Login();
  ASSERT_NO_FATAL_FAILURE(Script([&] { servers.Play(ServerStep::None, fault); }));
  ExpectHealthyLogin();
}

void FaultInjectionTest::RunProxied(const Row& row, Fault fault) {
  server::LocalServer server;
  server.addAccount(kClientUIN, "secret1");
  server.addAccount(1002, "secret2");
  ASSERT_NE(server.start(), 0) << server.error();
  // An idle tunnel polls twice a second: a monitor answer comes soon.
  server::HttpGatewayOptions options;
  options.monitorHoldTime = 500ms;
  options.targets = {{"127.0.0.1", server.port()}};
  server::HttpGateway gateway(options);
  FaultyProxy proxy(ProxyKind(row.route));
  ASSERT_NE(proxy.port(), 0);

  client.ICQServer = "127.0.0.1";
  client.ICQPort = server.port();
  client.Proxy.Host = "127.0.0.1";
  client.Proxy.Port = proxy.port();
  switch (row.route) {
    case Route::Socks4:
      client.Proxy.Type = icq::P_SOCKS4;
      break;
    case Route::Socks5:
      client.Proxy.Type = icq::P_SOCKS5;
      break;
    case Route::Socks5Auth:
      client.Proxy.Type = icq::P_SOCKS5;
      client.Proxy.Auth = true;
      client.Proxy.UserID = FaultyProxy::kUser;
      client.Proxy.Pass = FaultyProxy::kPassword;
      break;
    case Route::Https:
      client.Proxy.Type = icq::P_HTTPS;
      break;
    default:
      ASSERT_NE(gateway.start(), 0) << gateway.error();
      client.Proxy.Type = icq::P_HTTP;
      client.Net().HTTPGatewayHost = "127.0.0.1";
      client.Net().HTTPGatewayPort = gateway.port();
      break;
  }

  int endsBefore = 0;
  if (row.stage == Stage::Online) {
    client.Login();
    ASSERT_TRUE(Run([&] { return client.LoggedIn() && server.isOnline(kClientUIN); }));
    endsBefore = ends;
    proxy.Arm(row.answer, fault, row.skip);
    if (row.answer == Answer::TunnelData) {
      client.SendMessage(1002, "into the fault");
    } else {
      // Something for the monitor to carry, so that its answer is due now.
      ASSERT_TRUE(server.inject(kClientUIN, 5, "wake up"));
    }
  } else {
    proxy.Arm(row.answer, fault, row.skip);
    ArmTimeout(fault);
    client.Login();
    // The way to the main server passes the login server first.
    if (row.stage == Stage::MainServer) endsBefore = 1;
  }
  ASSERT_TRUE(Run([&] { return proxy.Struck(); })) << ::testing::PrintToString(events);
  ExpectOutcome(row.stage, fault, endsBefore);

  events.clear();
  client.ConnectionTimeout = kLongTimeout;
  client.Login();
  ExpectHealthyLogin();
  EXPECT_TRUE(Run([&] { return server.isOnline(kClientUIN); }));
  EXPECT_EQ(proxy.Complaints(), std::vector<std::string>{});
}

void FaultInjectionTest::RunPeer(const Row& row, Fault fault) {
  server::LocalServer server;
  server.addAccount(kClientUIN, "secret1");
  ASSERT_NE(server.start(), 0) << server.error();
  client.ICQServer = "127.0.0.1";
  client.ICQPort = server.port();
  client.DisableDirectConnections = false;
  // Where the test peer reaches it, whatever the host name resolves to.
  client.DirectAddress = "127.0.0.1";
  client.Login();
  ASSERT_TRUE(Run([&] { return client.LoggedIn() && server.isOnline(kClientUIN); }));
  direct::TicqDCM* manager = client.DirectManager();
  ASSERT_NE(manager, nullptr);
  // The idle clock stands still unless the test moves it.
  std::uint32_t now = 1'000'000;
  manager->TickSource = [&] { return now; };
  ASSERT_TRUE(
      server.injectSnac(kClientUIN, 3, 0x0B, 0, 0,
                        testsupport::PeerOnlineNotification(kPeerUIN, 4, kPeerCookie, kPeerPort)));
  ASSERT_TRUE(Run([&] { return manager->FindPeer(kPeerUIN) != nullptr; }));
  events.clear();
  const std::uint16_t port = manager->ListenPort;

  std::unique_ptr<testsupport::TestPeer> faulty;
  ASSERT_NO_FATAL_FAILURE(Script([&] {
    faulty = ConnectPeer(port, fault == Fault::Rst);
    if (faulty) PlayPeer(*faulty, row.peer, fault);
  }));
  ASSERT_TRUE(faulty) << "cannot connect to the client's listening port";
  if (fault != Fault::Stall) {
    // The connection is closed and gone from the manager, without a word.
    ASSERT_TRUE(Run([&] { return manager->Connections.empty(); }));
  } else if (row.peer == PeerStep::Init) {
    // A peer that never says who it is waits, and the client with it.
    ASSERT_TRUE(Run([&] { return manager->Connections.size() == 1; }));
  } else {
    // Once known, the peer's connection goes when it has been idle too long.
    ASSERT_EQ(manager->Connections.size(), 1u);
    now += 324'001;
    manager->CheckTimeouts();
    bool closed = false;
    ASSERT_NO_FATAL_FAILURE(Script([&] { closed = faulty->WaitClosed(kPeerDeadline); }));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Run([&] { return manager->Connections.empty(); }));
  }
  EXPECT_EQ(events, Expected(row.stage, fault));
  EXPECT_TRUE(client.LoggedIn());
  // The peer has no message connection left. Its Ready flag falls with a
  // closed socket; the idle timeout leaves it as it was.
  const direct::TDCPeerInfo* info = manager->FindPeer(kPeerUIN);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Conn[0], nullptr);
  if (fault != Fault::Stall) {
    EXPECT_EQ(info->Ready, 0);
  }

  // The next peer gets through, the stalled one still waiting or not.
  std::unique_ptr<testsupport::TestPeer> healthy;
  ASSERT_NO_FATAL_FAILURE(Script([&] {
    healthy = ConnectPeer(port, false);
    if (healthy) PlayPeer(*healthy, PeerStep::None, fault);
  }));
  ASSERT_TRUE(healthy);
  EXPECT_EQ(events, Events{"message " + std::to_string(kPeerUIN) + " " + kPeerText});
  EXPECT_TRUE(client.LoggedIn());
}

TEST_P(FaultInjectionTest, RaisesWhatItsStateCallsForThenLogsInAgain) {
  const auto& [row, fault] = GetParam();
  switch (row.route) {
    case Route::Direct:
      RunDirect(row, fault);
      break;
    case Route::Peer:
      RunPeer(row, fault);
      break;
    default:
      RunProxied(row, fault);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(StepsTimesFaults, FaultInjectionTest,
                         ::testing::Combine(::testing::ValuesIn(kRows),
                                            ::testing::ValuesIn(kAllFaults)),
                         [](const auto& cell) {
                           return std::string(std::get<0>(cell.param).name) + "_" +
                                  FaultName(std::get<1>(cell.param));
                         });

}  // namespace
}  // namespace faults
