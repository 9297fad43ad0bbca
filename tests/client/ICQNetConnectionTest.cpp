// TICQNet over real loopback sockets: a scripted server plays the ICQ
// server (and, in one test, a SOCKS5 proxy), real proxy servers carry the
// proxied connections. Every event must come on the main thread, with the
// TICQNet as its sender (the recorder marks any that do not).
#include "client/ICQNet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ICQNetRecorder.h"
#include "platform/Dispatcher.h"
#include "support/ProxyServer.h"
#include "support/ScriptedServer.h"

namespace icq {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testclient::DumpIn;
using testclient::DumpOut;
using testclient::Flap;
using testclient::Header;
using testclient::kConnectError;
using testclient::kDisconnect;
using testclient::Pkt;
using testclient::ProtocolError;
using testclient::Recorder;
using testclient::SocketError;
using testsupport::ProxyKind;
using testsupport::ProxyServer;
using testsupport::ScriptedPeer;
using testsupport::ScriptedServer;

using Events = std::vector<std::string>;

constexpr auto kDeadline = 20'000ms;

// The server's first FLAP: channel 1, protocol version 1.
const std::string kVersion = "\x00\x00\x00\x01"s;
const std::string kHello = Flap(1, 1, kVersion);

class ICQNetConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher.reset();
    dispatcher.bindToCurrentThread();
  }
  void TearDown() override { dispatcher.reset(); }

  bool RunUntil(const std::function<bool()>& condition) {
    return dispatcher.runUntil(condition, kDeadline);
  }
  bool RunUntilEvents(const Recorder& log, std::size_t count) {
    return RunUntil([&] { return log.events.size() >= count; });
  }

  // A direct connection to the scripted server, accepted.
  std::unique_ptr<ScriptedPeer> ConnectDirect(TICQNet& net, ScriptedServer& server) {
    net.Host = "127.0.0.1";
    net.Port = server.port();
    net.Connect();
    EXPECT_TRUE(net.HasSocket());
    return server.accept();
  }

  // Runs a blocking call of a scripted server or peer on a thread of its
  // own while the main thread serves the sockets' events (which the other
  // side may be waiting for), and returns its result.
  template <class Call>
  auto WhileServing(Call call) -> decltype(call()) {
    std::atomic<bool> done{false};
    auto result = std::async(std::launch::async, [&] {
      auto value = call();
      done = true;
      dispatcher.wake();
      return value;
    });
    EXPECT_TRUE(RunUntil([&] { return done.load(); }));
    return result.get();
  }

  platform::Dispatcher& dispatcher = platform::Dispatcher::instance();
};

TEST_F(ICQNetConnection, FlapsArriveTheSameWholeOrOneBytePerSegment) {
  const std::string a = Flap(1, 0x0102, "\x00\x00\x00\x01"s);
  const std::string b = Flap(2, 0xFFFF, std::string(300, 'z'));
  const Events expected = {DumpIn(a), Pkt(1, 0x0102, "\x00\x00\x00\x01"s), DumpIn(b),
                           Pkt(2, 0xFFFF, std::string(300, 'z'))};
  for (const bool bytewise : {false, true}) {
    SCOPED_TRACE(bytewise ? "one byte per segment" : "one write");
    ScriptedServer server;
    TICQNet net;
    Recorder log(net);
    auto peer = ConnectDirect(net, server);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(bytewise ? peer->writeBytewise(a + b) : peer->write(a + b));
    ASSERT_TRUE(RunUntilEvents(log, expected.size())) << testing::PrintToString(log.events);
    EXPECT_EQ(log.events, expected);
  }
}

TEST_F(ICQNetConnection, AFramingErrorReleasesTheConnection) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const Row rows[] = {
      // Refused at its header: the server's data bytes are never awaited.
      {"TooLong", Header(0x2A, 2, 1, 8193),
       "Length of incoming packet exceeds maximum supported by protocol"},
      {"BadStart", "\x2B\x02\x00\x01\x00\x02hi"s, "Received malformed packet"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server;
    TICQNet net;
    Recorder log(net);
    auto peer = ConnectDirect(net, server);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->write(row.bytes));
    ASSERT_TRUE(RunUntilEvents(log, 1));
    EXPECT_EQ(log.events, Events{ProtocolError(row.error)});
    EXPECT_FALSE(net.HasSocket());
    EXPECT_TRUE(peer->waitForClose());
  }
}

// Only the connection that sent the bad bytes goes: one that the error's
// handler opened stays.
TEST_F(ICQNetConnection, AConnectionOpenedByTheFramingErrorsHandlerStays) {
  ScriptedServer server;
  TICQNet net;
  Recorder log(net);
  const auto error = net.OnError;
  net.OnError = [&](TICQNet* sender, TErrorType type, const std::string& text) {
    error(sender, type, text);
    net.Connect();
  };
  auto first = ConnectDirect(net, server);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->write(Header(0x2A, 2, 1, 9000)));
  ASSERT_TRUE(RunUntilEvents(log, 1));
  EXPECT_TRUE(net.HasSocket());
  EXPECT_TRUE(first->waitForClose());

  auto second = server.accept();
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->write(kHello));
  ASSERT_TRUE(RunUntilEvents(log, 3));
  EXPECT_EQ(log.events, (Events{ProtocolError(GetErrorText(LANG_EN, ERRMSG_PACKET_TOO_LONG)),
                                DumpIn(kHello), Pkt(1, 1, kVersion)}));
}

TEST_F(ICQNetConnection, SocketFailuresReachTheOwner) {
  enum class Setup { UnresolvableHost, RefusedPort, PeerCloses, PeerResets };
  struct Row {
    const char* name;
    Setup setup;
    Events expected;
  };
  // The socket's error texts come in the TICQNet's language.
  const Row rows[] = {
      {"UnresolvableHost",
       Setup::UnresolvableHost,
       {SocketError(GetErrorText(LANG_DE, ERRMSG_RESOLVE)), kConnectError}},
      {"RefusedPort", Setup::RefusedPort, {kConnectError}},
      {"PeerCloses", Setup::PeerCloses, {DumpIn(kHello), Pkt(1, 1, kVersion), kDisconnect}},
      {"PeerResets", Setup::PeerResets, {DumpIn(kHello), Pkt(1, 1, kVersion), kDisconnect}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedServer server;
    TICQNet net;
    net.ErrLang = LANG_DE;
    Recorder log(net);
    net.Host = row.setup == Setup::UnresolvableHost ? "no-such-host.invalid" : "127.0.0.1";
    net.Port = row.setup == Setup::RefusedPort ? ScriptedServer::UnusedPort() : server.port();
    net.Connect();
    if (row.setup == Setup::PeerCloses || row.setup == Setup::PeerResets) {
      auto peer = server.accept();
      ASSERT_TRUE(peer);
      // Closed once the connection surely stands: a reset that overtakes
      // the end of the connect is a failed connect.
      ASSERT_TRUE(peer->write(kHello));
      ASSERT_TRUE(RunUntilEvents(log, 2));
      row.setup == Setup::PeerCloses ? peer->close() : peer->reset();
    }
    ASSERT_TRUE(RunUntilEvents(log, row.expected.size()));
    EXPECT_EQ(log.events, row.expected);
  }
}

TEST_F(ICQNetConnection, DisconnectReportsAlsoWithoutAConnection) {
  TICQNet idle;
  Recorder idleLog(idle);
  idle.Disconnect();
  EXPECT_EQ(idleLog.events, Events{kDisconnect});

  ScriptedServer server;
  TICQNet net;
  Recorder log(net);
  auto peer = ConnectDirect(net, server);
  ASSERT_TRUE(peer);
  net.Disconnect();
  EXPECT_FALSE(net.HasSocket());
  EXPECT_TRUE(peer->waitForClose());
  // The released socket's own end raises nothing more.
  dispatcher.processPending();
  EXPECT_EQ(log.events, Events{kDisconnect});
}

TEST_F(ICQNetConnection, SendDumpsThenSends) {
  const std::string flap = Flap(2, 0x4321, "\x00\x04\x00\x06"s);
  TICQNet unconnected;
  Recorder unconnectedLog(unconnected);
  unconnected.Send(flap.data(), flap.size());
  EXPECT_TRUE(unconnectedLog.events.empty());

  ScriptedServer server;
  TICQNet net;
  Recorder log(net);
  auto peer = ConnectDirect(net, server);
  ASSERT_TRUE(peer);
  net.Send(flap.data(), flap.size());
  EXPECT_EQ(log.events, Events{DumpOut(flap)});
  EXPECT_EQ(WhileServing([&] { return peer->readExactly(flap.size()); }), flap);
}

// The login's redirect: the handler of a packet closes the connection and
// opens the next one while the rest of the block is still being framed.
TEST_F(ICQNetConnection, AHandlerMayReconnectInsideTheSocketsOwnEvent) {
  const std::string a = Flap(1, 1, "\x00\x00\x00\x01"s);
  const std::string b = Flap(4, 2, "");
  const std::string c = Flap(1, 3, "next");
  ScriptedServer server;
  TICQNet net;
  Recorder log(net);
  int packets = 0;
  const auto record = log.OnPacket();
  net.OnHandlePkt = [&](const TFLAPHeader& header, const std::uint8_t* data) {
    record(header, data);
    if (++packets == 1) net.Connect();
  };
  auto first = ConnectDirect(net, server);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->write(a + b));
  ASSERT_TRUE(RunUntilEvents(log, 2));
  auto second = server.accept();
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->waitForClose());

  ASSERT_TRUE(second->write(c));
  ASSERT_TRUE(RunUntil([&] {
    return !log.events.empty() && log.events.back() == Pkt(1, 3, "next");
  })) << testing::PrintToString(log.events);
  // b is framed after the reconnection when it came in a's block, and never
  // seen when the old socket delivered it separately: either way the new
  // connection's FLAP arrives whole.
  Events expected = {DumpIn(a), Pkt(1, 1, "\x00\x00\x00\x01"s), DumpIn(c), Pkt(1, 3, "next")};
  if (log.events.size() == 6) expected.insert(expected.begin() + 2, {DumpIn(b), Pkt(4, 2, "")});
  EXPECT_EQ(log.events, expected);
}

TEST_F(ICQNetConnection, TheOwnerMayDestroyItInsideASocketEvent) {
  // In a packet handler, inside the socket's data event.
  {
    ScriptedServer server;
    auto net = std::make_unique<TICQNet>();
    Recorder log(*net);
    const auto record = log.OnPacket();
    net->OnHandlePkt = [&](const TFLAPHeader& header, const std::uint8_t* data) {
      record(header, data);
      net.reset();
    };
    auto peer = ConnectDirect(*net, server);
    ASSERT_TRUE(peer);
    const std::string a = Flap(2, 1, "a");
    ASSERT_TRUE(peer->write(a + Flap(2, 2, "b")));
    ASSERT_TRUE(RunUntil([&] { return !net; }));
    EXPECT_TRUE(peer->waitForClose());
    EXPECT_EQ(log.events, (Events{DumpIn(a), Pkt(2, 1, "a")}));
  }
  // In OnError of a socket error: OnConnectError does not follow.
  {
    auto net = std::make_unique<TICQNet>();
    Recorder log(*net);
    const auto error = net->OnError;
    net->OnError = [&](TICQNet* sender, TErrorType type, const std::string& text) {
      error(sender, type, text);
      net.reset();
    };
    net->Host = "no-such-host.invalid";
    net->Port = 5190;
    net->Connect();
    ASSERT_TRUE(RunUntil([&] { return !net; }));
    dispatcher.processPending();
    EXPECT_EQ(log.events, Events{SocketError("Could not resolve host")});
  }
}

// The proxy handshake against a scripted SOCKS5 proxy: the requests show
// that Connect hands the settings to the socket (destination, credentials,
// resolving by the proxy), and TICQNet raises nothing before the path to
// the server stands. Bytes from the protocol's layout: greeting, method
// choice, user/password request, connect request with a domain name.
TEST_F(ICQNetConnection, Socks5HandshakeRaisesNothingUntilTheServerSpeaks) {
  ScriptedServer proxy;
  TICQNet net;
  Recorder log(net);
  net.Proxy.Type = P_SOCKS5;
  net.Proxy.Host = "127.0.0.1";
  net.Proxy.Port = proxy.port();
  net.Host = "icq.example.net";
  net.Port = 5190;
  net.Proxy.Auth = true;
  net.Proxy.UserID = "tester";
  net.Proxy.Pass = "s3cret";
  net.Proxy.Resolve = true;
  net.Connect();
  auto peer = proxy.accept();
  ASSERT_TRUE(peer);

  EXPECT_EQ(WhileServing([&] { return peer->readExactly(3); }), "\x05\x01\x02"s);
  ASSERT_TRUE(peer->write("\x05\x02"s));
  EXPECT_EQ(WhileServing([&] { return peer->readExactly(15); }), "\x01\x06tester\x06s3cret"s);
  ASSERT_TRUE(peer->write("\x01\x00"s));
  EXPECT_EQ(WhileServing([&] { return peer->readExactly(22); }),
            "\x05\x01\x00\x03\x0Ficq.example.net\x14\x46"s);
  // The connect request went out from the main thread's handling of the
  // previous reply: everything so far has passed through it.
  EXPECT_TRUE(log.events.empty()) << testing::PrintToString(log.events);

  // The reply and the server's first FLAP in one block.
  const std::string hello = Flap(1, 0x2000, "\x00\x00\x00\x01"s);
  ASSERT_TRUE(peer->write("\x05\x00\x00\x01\x7F\x00\x00\x01\x14\x46"s + hello));
  ASSERT_TRUE(RunUntilEvents(log, 2));
  EXPECT_EQ(log.events, (Events{DumpIn(hello), Pkt(1, 0x2000, "\x00\x00\x00\x01"s)}));
  net.Send(hello.data(), hello.size());
  EXPECT_EQ(WhileServing([&] { return peer->readExactly(hello.size()); }), hello);
}

struct ProxyCase {
  const char* name;
  ProxyKind proxy;
  TProxyType type;
  const char* host;
  bool resolve = false;
  bool auth = false;
};

class ICQNetThroughProxy : public ICQNetConnection,
                           public ::testing::WithParamInterface<ProxyCase> {};

// Real proxies: the FLAPs of the server behind them flow both ways, and the
// handshake raises nothing of TICQNet's own.
TEST_P(ICQNetThroughProxy, FlapsFlowOnceTheProxyHasConnected) {
  const ProxyCase& c = GetParam();
  ZORVEL_START_PROXY(proxy, c.proxy);
  ScriptedServer server;
  TICQNet net;
  Recorder log(net);
  net.Proxy.Type = c.type;
  net.Proxy.Host = "127.0.0.1";
  net.Proxy.Port = proxy->port();
  net.Host = c.host;
  net.Port = server.port();
  net.Proxy.Resolve = c.resolve;
  net.Proxy.Auth = c.auth;
  net.Proxy.UserID = ProxyServer::kUser;
  net.Proxy.Pass = ProxyServer::kPassword;
  net.Connect();

  auto peer = WhileServing([&] { return server.accept(); });
  ASSERT_TRUE(peer) << proxy->log();
  const std::string hello = Flap(1, 7, "\x00\x00\x00\x01"s);
  ASSERT_TRUE(peer->write(hello));
  ASSERT_TRUE(RunUntilEvents(log, 2)) << proxy->log();
  EXPECT_EQ(log.events, (Events{DumpIn(hello), Pkt(1, 7, "\x00\x00\x00\x01"s)}));

  const std::string login = Flap(1, 8,
                                 "\x00\x00\x00\x01\x00\x01\x00\x03"
                                 "abc"s);
  net.Send(login.data(), login.size());
  EXPECT_EQ(WhileServing([&] { return peer->readExactly(login.size()); }), login);
}

INSTANTIATE_TEST_SUITE_P(
    Real, ICQNetThroughProxy,
    ::testing::Values(
        ProxyCase{"Socks4", ProxyKind::Socks4, P_SOCKS4, "127.0.0.1"},
        ProxyCase{"Socks5NameResolvedByProxy", ProxyKind::Socks5, P_SOCKS5, "localhost", true},
        ProxyCase{"Socks5Auth", ProxyKind::Socks5Auth, P_SOCKS5, "127.0.0.1", false, true},
        ProxyCase{"Https", ProxyKind::HttpConnect, P_HTTPS, "127.0.0.1"}),
    [](const ::testing::TestParamInfo<ProxyCase>& row) { return std::string(row.param.name); });

TEST_F(ICQNetConnection, AProxyThatCannotReachTheServerIsAConnectError) {
  ZORVEL_START_PROXY(proxy, ProxyKind::Socks5);
  TICQNet net;
  Recorder log(net);
  net.Proxy.Type = P_SOCKS5;
  net.Proxy.Host = "127.0.0.1";
  net.Proxy.Port = proxy->port();
  net.Host = "127.0.0.1";
  net.Port = ScriptedServer::UnusedPort();
  net.Connect();
  ASSERT_TRUE(RunUntilEvents(log, 1)) << proxy->log();
  EXPECT_EQ(log.events, Events{kConnectError});
}

}  // namespace
}  // namespace icq
