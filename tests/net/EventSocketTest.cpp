#include "net/EventSocket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dispatcher.h"
#include "support/ScriptedServer.h"

#include "DescriptorLimit.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using testsupport::EchoServer;
using testsupport::ScriptedPeer;
using testsupport::ScriptedServer;

constexpr auto kDeadline = 10'000ms;

// Everything a socket reported, in order, and whether each report came on
// the main thread.
struct Events {
  std::vector<std::string> names;
  std::string data;
  std::string errorText;
  icq::TErrorType errorType = icq::ERR_INTERNAL;
  bool offMainThread = false;

  void Wire(TEventSocket& socket) {
    auto note = [this](const char* name) {
      if (!platform::Dispatcher::instance().isMainThread()) offMainThread = true;
      names.emplace_back(name);
    };
    socket.OnConnect = [note](TEventSocket*) { note("connect"); };
    socket.OnConnectError = [note](TEventSocket*) { note("connect-error"); };
    socket.OnDisconnect = [note](TEventSocket*) { note("disconnect"); };
    socket.OnDataSent = [note](TEventSocket*) { note("sent"); };
    socket.OnError = [this, note](TEventSocket*, icq::TErrorType type, const std::string& text) {
      note("error");
      errorType = type;
      errorText = text;
    };
    socket.OnDataAvailable = [this, note](TEventSocket*, const void* buffer, std::uint32_t length) {
      note("data");
      data.append(static_cast<const char*>(buffer), length);
    };
  }

  std::size_t count(const std::string& name) const {
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
  }
};

class EventSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
  }
  void TearDown() override { platform::Dispatcher::instance().reset(); }

  // A direct connection to 127.0.0.1:port whose events land in `events`.
  std::shared_ptr<TEventSocket> Direct(std::uint16_t port, const std::string& host = "127.0.0.1") {
    auto socket = std::make_shared<TEventSocket>();
    socket->Host = host;
    socket->Port = port;
    socket->ProxyReady = true;
    events.Wire(*socket);
    return socket;
  }

  bool RunUntil(const std::function<bool()>& condition) {
    return platform::Dispatcher::instance().runUntil(condition, kDeadline);
  }

  Events events;
};

TEST_F(EventSocketTest, EchoesBothWaysWithEveryEventOnTheMainThread) {
  EchoServer echo;
  auto socket = Direct(echo.port());
  socket->Connect();
  ASSERT_TRUE(RunUntil([&] { return events.count("connect") == 1; }));
  EXPECT_TRUE(socket->Connected);
  EXPECT_NE(socket->Sock, -1);

  socket->SendStr("hello, ");
  socket->SendStr("world");
  ASSERT_TRUE(RunUntil([&] { return events.data == "hello, world"; })) << events.data;
  EXPECT_FALSE(events.offMainThread);
  EXPECT_EQ(events.names.front(), "connect");
  EXPECT_EQ(events.count("error") + events.count("disconnect"), 0u);
}

// Small packets in a row must not wait for the peer's delayed
// acknowledgement of the first.
TEST_F(EventSocketTest, ConnectionsSendWithoutNagleDelay) {
  EchoServer echo;
  auto socket = Direct(echo.port());
  socket->Connect();
  ASSERT_TRUE(RunUntil([&] { return events.count("connect") == 1; }));
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  ASSERT_EQ(::getsockopt(socket->Sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
  EXPECT_NE(noDelay, 0);
}

TEST_F(EventSocketTest, LargeBlocksArriveWholeAndInOrder) {
  EchoServer echo;
  auto socket = Direct(echo.port());
  socket->Connect();
  ASSERT_TRUE(RunUntil([&] { return events.count("connect") == 1; }));

  // More than the socket buffers hold, so that sends meet a full socket.
  std::string expected;
  for (int block = 0; block < 40; ++block) {
    std::string bytes(TNetBuffer::kMaxChunk, static_cast<char>('A' + block % 26));
    bytes[0] = static_cast<char>(block);
    socket->SendData(bytes.data(), bytes.size());
    expected += bytes;
  }
  ASSERT_TRUE(RunUntil([&] { return events.data.size() >= expected.size(); }));
  EXPECT_TRUE(events.data == expected);
}

TEST_F(EventSocketTest, ASendOfMoreThan65535BytesQueuesTheFirst65535) {
  ScriptedServer server;
  auto socket = Direct(server.port());
  socket->Connect();
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  // The worker reports the connection, and its empty queue, before it
  // sends anything; it waits for the main thread to take each report.
  ASSERT_TRUE(RunUntil([&] { return events.count("sent") == 1; }));
  EXPECT_EQ(events.names, (std::vector<std::string>{"connect", "sent"}));
  const std::string big(100000, 'x');
  socket->SendData(big.data(), big.size());
  socket->SendStr("END");
  // Read on a thread of its own: between the two sends the worker may
  // report a drained queue and wait for the main thread.
  std::atomic<std::size_t> received{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    received = peer->readUntil("END").size();
    done = true;
    platform::Dispatcher::instance().wake();
  });
  EXPECT_TRUE(RunUntil([&] { return done.load(); }));
  reader.join();
  EXPECT_EQ(received.load(), 65535u + 3u);
}

TEST_F(EventSocketTest, DataSentComesOnceForEachDrainedQueue) {
  ScriptedServer server;
  auto socket = Direct(server.port());
  // Queued before the worker runs: both leave, in order, each whole.
  socket->SendStr("one.");
  socket->SendStr("two.");
  socket->Connect();
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(RunUntil([&] { return events.count("connect") == 1; }));
  EXPECT_EQ(peer->readExactly(8), "one.two.");
  ASSERT_TRUE(RunUntil([&] { return events.count("sent") == 1; }));

  // An idle worker raises nothing more; a new send drains and reports once.
  socket->SendStr("three");
  EXPECT_EQ(peer->readExactly(5), "three");
  ASSERT_TRUE(RunUntil([&] { return events.count("sent") == 2; }));
  peer->write("ping");
  ASSERT_TRUE(RunUntil([&] { return events.data == "ping"; }));
  EXPECT_EQ(events.count("sent"), 2u);
  EXPECT_EQ(events.names.front(), "connect");
}

TEST_F(EventSocketTest, ConnectWhileActiveDoesNothing) {
  ScriptedServer server;
  auto socket = Direct(server.port());
  socket->Connect();
  socket->Connect();
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(RunUntil([&] { return events.count("connect") == 1; }));
  // A second connection would have reached the server by now: the socket
  // has talked over the first one meanwhile.
  peer->write("x");
  ASSERT_TRUE(RunUntil([&] { return events.data == "x"; }));
  EXPECT_EQ(events.count("connect"), 1u);
}

TEST_F(EventSocketTest, DisconnectWithoutAHandleOnlyClearsActive) {
  auto socket = Direct(1);
  socket->Active = true;
  socket->Disconnect();
  EXPECT_FALSE(socket->Active);
  EXPECT_EQ(socket->Sock, -1);
  EXPECT_TRUE(platform::Dispatcher::instance().processPending() == 0);
  EXPECT_TRUE(events.names.empty());
}

TEST_F(EventSocketTest, AnUnresolvableHostIsAnErrorInTheSocketsLanguage) {
  auto socket = Direct(5190, "no-such-host.invalid");
  socket->ErrLang = icq::LANG_DE;
  socket->Connect();
  ASSERT_TRUE(RunUntil([&] { return !events.names.empty(); }));
  EXPECT_EQ(events.names, std::vector<std::string>{"error"});
  EXPECT_EQ(events.errorType, icq::ERR_SOCKET);
  EXPECT_EQ(events.errorText, icq::GetErrorText(icq::LANG_DE, icq::ERRMSG_RESOLVE));
  EXPECT_EQ(socket->RemoteIP, 0xFFFFFFFFu);
  EXPECT_FALSE(socket->Active);
}

TEST_F(EventSocketTest, ARefusedConnectionIsAConnectErrorOnly) {
  auto socket = Direct(ScriptedServer::UnusedPort());
  socket->Connect();
  ASSERT_TRUE(RunUntil([&] { return !events.names.empty(); }));
  EXPECT_EQ(events.names, std::vector<std::string>{"connect-error"});
  EXPECT_EQ(socket->ErrorText, "Could not connect");
  EXPECT_NE(socket->LastError, 0);
  EXPECT_FALSE(socket->Active);
}

TEST_F(EventSocketTest, APeerThatClosesOrResetsIsADisconnectNotAnError) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    events = {};
    ScriptedServer server;
    auto socket = Direct(server.port());
    socket->Connect();
    auto peer = server.accept();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(RunUntil([&] { return events.count("connect") == 1; }));
    peer->write("bye");
    ASSERT_TRUE(RunUntil([&] { return events.data == "bye"; }));
    reset ? peer->reset() : peer->close();
    ASSERT_TRUE(RunUntil([&] { return events.count("disconnect") == 1; }));
    EXPECT_EQ(events.count("error"), 0u);
    EXPECT_FALSE(socket->Active);
    EXPECT_EQ(socket->Sock, -1);
  }
}

TEST_F(EventSocketTest, WithoutProxyReadyConnectAndDataAreWithheld) {
  ScriptedServer server;
  auto socket = Direct(server.port());
  socket->ProxyReady = false;
  socket->Connect();
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  peer->write("data for the proxy");
  peer->close();
  ASSERT_TRUE(RunUntil([&] { return events.count("disconnect") == 1; }));
  EXPECT_EQ(events.count("connect"), 0u);
  EXPECT_EQ(events.count("data"), 0u);
}

TEST_F(EventSocketTest, AnOwnerMayDisconnectAndDropTheSocketInsideItsEvent) {
  ScriptedServer server;
  auto socket = Direct(server.port());
  std::weak_ptr<TEventSocket> watch = socket;
  bool dropped = false;
  socket->OnDataAvailable = [&](TEventSocket* sender, const void*, std::uint32_t) {
    sender->Disconnect();
    socket.reset();
    dropped = true;
  };
  socket->Connect();
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  peer->write("first");
  ASSERT_TRUE(RunUntil([&] { return dropped; }));
  // The worker lets go once it has seen the disconnect; nothing more comes.
  peer->write("second");
  EXPECT_TRUE(peer->waitForClose());
  ASSERT_TRUE(RunUntil([&] { return watch.expired(); }));
  EXPECT_EQ(events.count("disconnect") + events.count("error"), 0u);
}

TEST_F(EventSocketTest, ShutdownReleasesAWorkerWaitingForTheMainThread) {
  ScriptedServer server;
  auto socket = Direct(server.port());
  std::weak_ptr<TEventSocket> watch = socket;
  socket->Connect();
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  socket.reset();  // only the worker holds it now, waiting to report
  platform::Dispatcher::instance().shutdown();
  EXPECT_TRUE(peer->waitForClose());
  // The worker has gone without any event having run.
  for (auto until = std::chrono::steady_clock::now() + kDeadline;
       !watch.expired() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(events.names.empty());
}

// A socket object made while the process had no descriptor to spare has
// no way to wake its worker: told to end or to send, it would wait on the
// connection for as long as the peer stays silent, holding the handle.
TEST_F(EventSocketTest, ASocketMadeWithoutADescriptorToSpareFailsAndFreesItsHandle) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ScriptedPeer peer(pair[1]);
  std::shared_ptr<TEventSocket> socket;
  // One made with descriptors to spare first, so that a sanitizer's type
  // checks have seen every type involved before none is left.
  std::make_shared<TEventSocket>().reset();
  {
    const testing::DescriptorLimit none(0);
    ASSERT_TRUE(none.lowered());
    socket = std::make_shared<TEventSocket>();
  }
  socket->ProxyReady = true;
  events.Wire(*socket);
  socket->Attach(pair[0]);
  ASSERT_TRUE(RunUntil([&] { return events.count("error") == 1; }));
  EXPECT_EQ(events.names, std::vector<std::string>{"error"});
  EXPECT_EQ(events.errorText, "Could not create stream socket");
  EXPECT_EQ(socket->LastError, EMFILE);
  EXPECT_FALSE(socket->Active);
  EXPECT_TRUE(peer.waitForClose());
}

// Packets queued far faster than the peer reads: the worker sends what is
// waiting together, meets a full socket (a partial write, then a wait for
// room) while more is queued behind, and the peer still gets every packet
// once, whole and in order.
TEST_F(EventSocketTest, QueuedPacketsLeaveTogetherWholeAndInOrderThroughAFullSocket) {
  ScriptedServer server;
  auto socket = Direct(server.port());
  socket->Connect();
  // The smallest send buffer the system allows (it rounds 1 up), set before
  // the connection stands: a few kilobytes fill it.
  const int smallest = 1;
  ASSERT_EQ(::setsockopt(socket->Sock, SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest), 0);
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(RunUntil([&] { return events.count("connect") == 1; }));

  std::vector<std::string> packets;
  std::size_t total = 0;
  for (int serial = 0; total < (1u << 20); ++serial) {
    std::string packet = "<" + std::to_string(serial) + ":";
    packet.append(static_cast<std::size_t>(serial * 37 % 601), static_cast<char>('a' + serial % 26));
    packet += ">";
    total += packet.size();
    packets.push_back(std::move(packet));
  }
  // Half before the peer reads anything, far more than the peer's receive
  // buffer and ours hold; the other half while it reads.
  const std::size_t half = packets.size() / 2;
  for (std::size_t i = 0; i < half; ++i) socket->SendStr(packets[i]);

  std::string received;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    received = peer->readExactly(total);
    done = true;
    platform::Dispatcher::instance().wake();
  });
  for (std::size_t i = half; i < packets.size(); ++i) socket->SendStr(packets[i]);
  EXPECT_TRUE(RunUntil([&] { return done.load(); }));
  reader.join();

  std::string expected;
  expected.reserve(total);
  for (const std::string& packet : packets) expected += packet;
  ASSERT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
  EXPECT_EQ(events.count("error") + events.count("disconnect"), 0u);
}


// What one task of the main thread queues (a chat tick: a packet for every
// participant) leaves in one send call once the task has returned; a send
// made outside any task leaves at once, without the main loop's help.
TEST_F(EventSocketTest, WhatATaskQueuesLeavesInOneCallAfterIt) {
  ScriptedServer server;
  auto socket = Direct(server.port());
  socket->Connect();
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  // The empty queue is reported once after the connect.
  ASSERT_TRUE(RunUntil([&] { return events.count("connect") == 1 && events.count("sent") == 1; }));

  std::vector<std::string> packets;
  std::string expected;
  for (int serial = 0; serial < 100; ++serial) {
    packets.push_back("<packet " + std::to_string(serial) + ">");
    expected += packets.back();
  }
  std::uint64_t callsBefore = 0;
  std::uint64_t callsWithinTask = 0;
  bool ran = false;
  platform::Dispatcher::instance().post([&] {
    callsBefore = SocketSendCalls();
    for (const std::string& packet : packets) socket->SendStr(packet);
    // Ample time for a worker signalled now to send; it must not be.
    const auto until = std::chrono::steady_clock::now() + 100ms;
    while (SocketSendCalls() == callsBefore && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    callsWithinTask = SocketSendCalls() - callsBefore;
    ran = true;
  });
  // The worker reports each send to the main thread and waits for it:
  // the main loop keeps running while another thread reads.
  std::string received;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    received = peer->readExactly(expected.size());
    done = true;
    platform::Dispatcher::instance().wake();
  });
  EXPECT_TRUE(RunUntil([&] { return done.load() && events.count("sent") == 2; }))
      << ::testing::PrintToString(events.names);
  reader.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(callsWithinTask, 0u);
  EXPECT_EQ(received, expected);
  EXPECT_EQ(SocketSendCalls() - callsBefore, 1u);

  // The main loop stands still while the peer reads this one.
  socket->SendStr("outside");
  EXPECT_EQ(peer->readExactly(7), "outside");
}

}  // namespace
}  // namespace net
