/*
 * Tests TMySocket, a wrapper over an inner TEventSocket reached as socket.Socket, with the main
 * loop supplied by DispatcherFixture. Each test binds a Recorder to a socket, drives a scripted
 * peer from a ScriptedServer or one end of a socketpair, and spins the dispatcher with runUntil
 * until the expected event arrives or kTimeout passes. Together the tests cover connecting,
 * exchanging data and the peer's close, a silent Disconnect, connect and resolve failures,
 * adopting a handle with Attach, and destroying the wrapper inside its own data event.
 */
#include "net/MySocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/DispatcherFixture.h"
#include "support/ScriptedServer.h"

namespace net {
namespace {

using platform::testing::kTimeout;
using testsupport::ScriptedPeer;
using testsupport::ScriptedServer;

// What a socket's owner has heard, in order.
struct Recorder {
  // Holds connect, error and disconnect reports in order; data goes to received and sent reports
  // to the counter, so these stay comparable as short lists.
  std::vector<std::string> events;
  std::string received;
  // The handle passed with each data event, checked later against GetHandle.
  std::vector<int> dataHandles;
  // Kept apart: the socket also reports its empty queue once connected.
  int sent = 0;

  // The lambdas capture this and the socket by reference, so both must outlive any event the
  // dispatcher still delivers.
  void bind(TMySocket& socket) {
    socket.OnConnect = [this, &socket](TMySocket* sender) {
      EXPECT_EQ(sender, &socket);
      events.push_back("connect");
    };
    socket.OnConnectError = [this](TMySocket*) { events.push_back("connect error"); };
    socket.OnDisconnect = [this](TMySocket*) { events.push_back("disconnect"); };
    socket.OnError = [this](TMySocket*, icq::TErrorType type, const std::string& message) {
      // Every error event must be ERR_SOCKET.
      EXPECT_EQ(type, icq::ERR_SOCKET);
      events.push_back("error: " + message);
    };
    socket.OnDataAvailable = [this, &socket](TMySocket* sender, int handle, const void* buffer,
                                             std::uint32_t len) {
      EXPECT_EQ(sender, &socket);
      dataHandles.push_back(handle);
      received.append(static_cast<const char*>(buffer), len);
    };
    socket.OnDataSent = [this](TMySocket*) { ++sent; };
  }
};

class MySocketTest : public platform::testing::DispatcherFixture {
 protected:
  // Returns false once kTimeout passes, so wrapping it in ASSERT_TRUE turns a missing event into a
  // failure rather than a hang.
  bool runUntil(const std::function<bool()>& condition) {
    return dispatcher.runUntil(condition, kTimeout);
  }
};

TEST_F(MySocketTest, ConnectsExchangesDataAndReportsThePeersClose) {
  ScriptedServer server;
  TMySocket socket;
  Recorder recorder;
  recorder.bind(socket);
  EXPECT_EQ(socket.GetHandle(), -1);
  socket.Host = "127.0.0.1";
  socket.Port = server.port();
  socket.Connect();
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(runUntil([&] { return !recorder.events.empty(); }));
  EXPECT_EQ(recorder.events, std::vector<std::string>{"connect"});
  EXPECT_TRUE(socket.IsConnected());
  // Connected already: a second Connect starts nothing.
  socket.Connect();

  const int handle = socket.GetHandle();
  EXPECT_NE(handle, -1);
  // The wrapper's handle is the inner event socket's descriptor.
  EXPECT_EQ(handle, socket.Socket->Sock);
  ASSERT_TRUE(peer->write("ping"));
  ASSERT_TRUE(runUntil([&] { return recorder.received == "ping"; }));
  for (const int seen : recorder.dataHandles) EXPECT_EQ(seen, handle);

  // Counted relative to the current value because the report of the empty queue after connecting
  // may already have been counted.
  const int sentBefore = recorder.sent;
  socket.SendData("pong", 4);
  EXPECT_EQ(peer->readExactly(4), "pong");
  ASSERT_TRUE(runUntil([&] { return recorder.sent == sentBefore + 1; }));

  peer->close();
  // events is never empty here, since connect was recorded first.
  ASSERT_TRUE(runUntil([&] { return recorder.events.back() == "disconnect"; }));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"connect", "disconnect"}));
  // The socket has been disconnected after the event.
  EXPECT_EQ(socket.GetHandle(), -1);
  EXPECT_FALSE(socket.Socket->Active);
}

TEST_F(MySocketTest, DisconnectClosesTheConnectionWithoutEvents) {
  ScriptedServer server;
  TMySocket socket;
  Recorder recorder;
  recorder.bind(socket);
  socket.Host = "127.0.0.1";
  socket.Port = server.port();
  socket.Connect();
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  // Waits on IsConnected, not on the event, so the connect event may or may not have run yet; the
  // loop below allows both.
  ASSERT_TRUE(runUntil([&] { return socket.IsConnected(); }));
  socket.Disconnect();
  EXPECT_TRUE(peer->waitForClose());
  // Only what happened before the Disconnect, if anything: no disconnect.
  dispatcher.processPending();
  for (const std::string& event : recorder.events) EXPECT_EQ(event, "connect");
}

TEST_F(MySocketTest, FailuresPassThroughUnchanged) {
  struct Case {
    const char* host;
    std::uint16_t port;
    const char* expected;
  };
  // An empty host fails resolution and arrives as OnError with its message, not as a connect
  // error.
  const Case cases[] = {
      {"127.0.0.1", ScriptedServer::UnusedPort(), "connect error"},
      {"", 1, "error: Could not resolve host"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.expected);
    TMySocket socket;
    Recorder recorder;
    recorder.bind(socket);
    socket.Host = row.host;
    socket.Port = row.port;
    socket.Connect();
    ASSERT_TRUE(runUntil([&] { return !recorder.events.empty(); }));
    EXPECT_EQ(recorder.events, std::vector<std::string>{row.expected});
    EXPECT_FALSE(socket.IsConnected());
  }
}

TEST_F(MySocketTest, AttachedSocketReportsTheAdoptedHandle) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ScriptedPeer peer(pair[1]);
  TMySocket socket;
  Recorder recorder;
  recorder.bind(socket);
  socket.Attach(pair[0]);
  EXPECT_EQ(socket.GetHandle(), pair[0]);
  ASSERT_TRUE(peer.write("hello"));
  ASSERT_TRUE(runUntil([&] { return recorder.received == "hello"; }));
  EXPECT_EQ(recorder.events, std::vector<std::string>{"connect"});
  for (const int seen : recorder.dataHandles) EXPECT_EQ(seen, pair[0]);
  // Adopted, never connected out: Connect leaves it alone.
  socket.Host = "127.0.0.1";
  socket.Port = 1;
  socket.Connect();
  // The inner socket's Port stays 0, so Connect did not pass the new Port down to it.
  EXPECT_EQ(socket.Socket->Port, 0);
}

TEST_F(MySocketTest, DestroyedInsideItsOwnDataEvent) {
  ScriptedServer server;
  auto socket = std::make_unique<TMySocket>();
  // Observes the inner socket without keeping it alive; it expires only once the wrapper and the
  // worker have both let go.
  const std::weak_ptr<TEventSocket> inner = socket->Socket;
  int calls = 0;
  socket->OnDataAvailable = [&](TMySocket*, int, const void*, std::uint32_t) {
    ++calls;
    // Destroys the wrapper while its own callback is running; calls staying at 1 shows that no
    // further data event reached it.
    socket.reset();
  };
  socket->Host = "127.0.0.1";
  socket->Port = server.port();
  socket->Connect();
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->write("bye"));
  ASSERT_TRUE(runUntil([&] { return calls == 1; }));
  EXPECT_TRUE(peer->waitForClose());
  // The worker lets go of the event socket when it ends.
  const auto tick = dispatcher.startTimer(2, [] {});
  EXPECT_TRUE(runUntil([&] { return inner.expired(); }));
  dispatcher.stopTimer(tick);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace net
