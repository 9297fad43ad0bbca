#include "net/TCPServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DispatcherFixture.h"
#include "support/ScriptedServer.h"

#include "DescriptorLimit.h"
#include "ThreadWatch.h"

namespace net {
namespace {

using net::testing::DescriptorLimit;
using net::testing::HighestOpenFd;
using net::testing::RunUntilPolling;
using net::testing::SleepingThreads;

using platform::Dispatcher;
using platform::testing::kTimeout;
using testsupport::ScriptedPeer;

bool RunUntil(const std::function<bool()>& condition) {
  return RunUntilPolling(condition, kTimeout);
}

sockaddr_in Address(std::uint32_t hostOrderIp, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(hostOrderIp);
  address.sin_port = htons(port);
  return address;
}

std::uint16_t LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

std::uint16_t PeerPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// A port that was free a moment ago: the kernel's choice for a socket bound
// to port 0, released again. Nothing was connected on it, so it is not left
// in TIME_WAIT.
std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Address(INADDR_ANY, 0);
  std::uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    port = LocalPort(fd);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

// A client of the server under test; nullptr (and a failure) if it cannot
// connect. The handshake completes in the kernel, whether or not the
// server has accepted yet.
std::unique_ptr<ScriptedPeer> ConnectClient(std::uint16_t port,
                                            std::uint16_t* localPort = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Address(INADDR_LOOPBACK, port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot connect to port " << port << ": " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  if (localPort) *localPort = LocalPort(fd);
  return std::make_unique<ScriptedPeer>(fd);
}

// Client ends of connections, closed together.
class Flood {
 public:
  Flood() = default;
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  ~Flood() { closeAll(); }

  // Opens connections to `port` without waiting for them until the process
  // has no descriptor left; false when something else stops it.
  bool fillDescriptorTable(std::uint16_t port) {
    const sockaddr_in address = Address(INADDR_LOOPBACK, port);
    // Bounded in case the limit did not take.
    for (int i = 0; i < 10'000; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) return errno == EMFILE;
      fds_.push_back(fd);
      // A connection the full backlog turns away stays in progress.
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
          errno != EINPROGRESS) {
        return false;
      }
    }
    return false;
  }

  void closeAll() {
    for (const int fd : fds_) ::close(fd);
    fds_.clear();
  }

 private:
  std::vector<int> fds_;
};

class TCPServerTest : public platform::testing::DispatcherFixture {};

struct Accepted {
  std::unique_ptr<TMySocket> socket;
  int clientSock = -1;  // the server's ClientSock during the event
  std::string received;
  std::vector<int> handlesSeen;
};

TEST_F(TCPServerTest, AcceptedConnectionsBecomeSocketsOnTheAcceptedHandles) {
  const std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  TSrvSocket server;
  std::vector<std::unique_ptr<Accepted>> accepted;
  server.OnClientConnect = [&](TSrvSocket* sender, std::unique_ptr<TMySocket> socket) {
    EXPECT_EQ(sender, &server);
    EXPECT_TRUE(dispatcher.isMainThread());
    auto entry = std::make_unique<Accepted>();
    entry->clientSock = server.Server->ClientSock;
    Accepted* raw = entry.get();
    socket->OnDataAvailable = [raw](TMySocket*, int handle, const void* buffer, std::uint32_t len) {
      raw->handlesSeen.push_back(handle);
      raw->received.append(static_cast<const char*>(buffer), len);
    };
    entry->socket = std::move(socket);
    accepted.push_back(std::move(entry));
  };
  ASSERT_TRUE(server.Listen(port));
  EXPECT_TRUE(server.Listening);
  EXPECT_EQ(server.Port, port);
  EXPECT_NE(server.Server->ListenSock, -1);

  std::uint16_t firstPort = 0;
  std::uint16_t secondPort = 0;
  auto first = ConnectClient(port, &firstPort);
  ASSERT_TRUE(first);
  ASSERT_TRUE(RunUntil([&] { return accepted.size() == 1; }));
  auto second = ConnectClient(port, &secondPort);
  ASSERT_TRUE(second);
  ASSERT_TRUE(RunUntil([&] { return accepted.size() == 2; }));

  ASSERT_NE(accepted[0]->socket.get(), accepted[1]->socket.get());
  const int firstHandle = accepted[0]->socket->GetHandle();
  const int secondHandle = accepted[1]->socket->GetHandle();
  EXPECT_NE(firstHandle, secondHandle);
  EXPECT_EQ(firstHandle, accepted[0]->clientSock);
  EXPECT_EQ(secondHandle, accepted[1]->clientSock);
  // Each handle is the server's end of the matching client's connection.
  EXPECT_EQ(PeerPort(firstHandle), firstPort);
  EXPECT_EQ(PeerPort(secondHandle), secondPort);

  ASSERT_TRUE(first->write("from first"));
  ASSERT_TRUE(second->write("from second"));
  ASSERT_TRUE(RunUntil([&] {
    return accepted[0]->received == "from first" && accepted[1]->received == "from second";
  }));
  for (const auto& entry : accepted) {
    for (const int handle : entry->handlesSeen) EXPECT_EQ(handle, entry->socket->GetHandle());
  }

  accepted[1]->socket->SendData("to second", 9);
  accepted[0]->socket->SendData("to first", 8);
  EXPECT_EQ(second->readExactly(9), "to second");
  EXPECT_EQ(first->readExactly(8), "to first");
}

TEST_F(TCPServerTest, TakenPortFailsWithBindErrorAndLeavesNoThread) {
  // Someone else's listener on the port.
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  const sockaddr_in address = Address(INADDR_ANY, 0);
  ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  const std::uint16_t port = LocalPort(other);

  auto server = std::make_unique<TSrvSocket>();
  int errors = 0;
  server->OnError = [&](TTCPServer* sender, icq::TErrorType type, const std::string& message) {
    ++errors;
    EXPECT_EQ(sender, server->Server.get());
    EXPECT_EQ(type, icq::ERR_SOCKET);
    EXPECT_EQ(message, "Could not bind server");
    // Listening has already stopped when the error is reported.
    EXPECT_EQ(sender->ListenSock, -1);
  };
  EXPECT_FALSE(server->Listen(port));
  EXPECT_EQ(errors, 1);
  EXPECT_FALSE(server->Listening);
  EXPECT_EQ(server->Server->LastError, EADDRINUSE);
  EXPECT_EQ(server->Server->ListenSock, -1);

  // The server's thread never started, so nothing but its owner holds it.
  const std::weak_ptr<TServerSocket> weak = server->Server;
  server.reset();
  EXPECT_TRUE(weak.expired());
  ::close(other);
}

TEST_F(TCPServerTest, DestroyedByTheErrorOfItsOwnListen) {
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  const sockaddr_in address = Address(INADDR_ANY, 0);
  ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  auto server = std::make_unique<TSrvSocket>();
  const std::weak_ptr<TServerSocket> weak = server->Server;
  server->OnError = [&](TTCPServer*, icq::TErrorType, const std::string&) { server.reset(); };
  TSrvSocket* const raw = server.get();
  EXPECT_FALSE(raw->Listen(LocalPort(other)));
  EXPECT_FALSE(server);
  EXPECT_TRUE(weak.expired());
  ::close(other);
}

TEST_F(TCPServerTest, ServerThatNeverListenedIsFreedWithItsOwner) {
  auto server = std::make_unique<TSrvSocket>();
  EXPECT_FALSE(server->Listening);
  EXPECT_EQ(server->Server->ListenSock, -1);
  EXPECT_TRUE(server->Close());
  const std::weak_ptr<TServerSocket> weak = server->Server;
  server.reset();
  EXPECT_TRUE(weak.expired());
}

TEST_F(TCPServerTest, CloseWakesTheBlockedThreadWhichReleasesThePort) {
  const std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  TSrvSocket server;
  ASSERT_TRUE(RunUntil([] { return SleepingThreads(kAcceptThreadName) == 0; }));
  ASSERT_TRUE(server.Listen(port));
  // Blocked in its wait for connections before it is stopped.
  ASSERT_TRUE(RunUntil([] { return SleepingThreads(kAcceptThreadName) == 1; }));
  EXPECT_TRUE(server.Close());
  EXPECT_FALSE(server.Listening);
  EXPECT_EQ(server.Server->ListenSock, -1);
  EXPECT_TRUE(server.Server->Terminated());
  // The thread lets go of the server when it ends.
  ASSERT_TRUE(RunUntil([&] { return server.Server.use_count() == 1; }));
  // And it has closed the listening socket: the port binds again.
  const int again = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Address(INADDR_ANY, port);
  EXPECT_EQ(::bind(again, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  ::close(again);
  // Closing again changes nothing.
  EXPECT_TRUE(server.Close());
}

TEST_F(TCPServerTest, DestroyingAListeningServerEndsItsThread) {
  const std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  auto server = std::make_unique<TSrvSocket>();
  ASSERT_TRUE(RunUntil([] { return SleepingThreads(kAcceptThreadName) == 0; }));
  ASSERT_TRUE(server->Listen(port));
  ASSERT_TRUE(RunUntil([] { return SleepingThreads(kAcceptThreadName) == 1; }));
  const std::weak_ptr<TServerSocket> weak = server->Server;
  server.reset();
  EXPECT_TRUE(RunUntil([&] { return weak.expired(); }));
}

TEST_F(TCPServerTest, DestroyingTheServerInsideOnClientConnectKeepsTheNewSocket) {
  const std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  auto server = std::make_unique<TSrvSocket>();
  const std::weak_ptr<TServerSocket> weak = server->Server;
  std::unique_ptr<TMySocket> kept;
  int connects = 0;
  server->OnClientConnect = [&](TSrvSocket*, std::unique_ptr<TMySocket> socket) {
    ++connects;
    kept = std::move(socket);
    server.reset();
  };
  ASSERT_TRUE(server->Listen(port));
  auto client = ConnectClient(port);
  ASSERT_TRUE(client);
  ASSERT_TRUE(RunUntil([&] { return connects == 1; }));
  EXPECT_FALSE(server);
  EXPECT_TRUE(RunUntil([&] { return weak.expired(); }));

  ASSERT_TRUE(kept);
  std::string received;
  kept->OnDataAvailable = [&](TMySocket*, int, const void* buffer, std::uint32_t len) {
    received.append(static_cast<const char*>(buffer), len);
  };
  ASSERT_TRUE(client->write("still here"));
  EXPECT_TRUE(RunUntil([&] { return received == "still here"; }));
  EXPECT_EQ(connects, 1);
}

TEST_F(TCPServerTest, ConnectionWithoutAHandlerIsClosed) {
  const std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  TSrvSocket server;
  ASSERT_TRUE(server.Listen(port));
  auto client = ConnectClient(port);
  ASSERT_TRUE(client);
  // The accepted end is closed on the main thread, so the dispatcher must
  // run while the client waits for the close.
  EXPECT_TRUE(RunUntil([&] { return client->waitForClose(std::chrono::milliseconds(0)); }));
}

TEST_F(TCPServerTest, PlainServerWithoutOnAcceptClosesTheHandle) {
  const std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  auto server = std::make_shared<TTCPServer>();
  server->ListenPort = port;
  ASSERT_TRUE(server->Listen());
  // A server listens once; asking again only tells that it does.
  EXPECT_TRUE(server->Listen());
  auto client = ConnectClient(port);
  ASSERT_TRUE(client);
  EXPECT_TRUE(RunUntil([&] { return client->waitForClose(std::chrono::milliseconds(0)); }));
  server->StopListening();
  EXPECT_FALSE(server->Listen());
}

TEST_F(TCPServerTest, AcceptFailureIsReportedAndEndsTheThread) {
  const std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  TSrvSocket server;
  std::vector<std::string> errors;
  server.OnError = [&](TTCPServer* sender, icq::TErrorType type, const std::string& message) {
    EXPECT_EQ(sender, server.Server.get());
    EXPECT_EQ(type, icq::ERR_SOCKET);
    errors.push_back(message);
  };
  ASSERT_TRUE(server.Listen(port));
  // Breaks the listening socket behind the server's back: it stops
  // listening, and accept() fails for good.
  ASSERT_EQ(::shutdown(server.Server->ListenSock, SHUT_RDWR), 0) << std::strerror(errno);
  ASSERT_TRUE(RunUntil([&] { return !errors.empty(); }));
  EXPECT_EQ(errors, std::vector<std::string>{"Could not accept incoming client"});
  EXPECT_NE(server.Server->LastError, 0);
  EXPECT_TRUE(server.Server->Terminated());
  // The failed accept is not retried: the thread has ended.
  EXPECT_TRUE(RunUntil([&] { return server.Server.use_count() == 1; }));
  EXPECT_EQ(errors.size(), 1u);
}

// A flood that leaves the process without descriptors: accept() fails with
// EMFILE while connections wait. The listener pauses instead of giving up,
// reports nothing, and takes connections again once descriptors are free.
TEST_F(TCPServerTest, RunningOutOfDescriptorsPausesTheListenerUntilSomeAreFree) {
  if (net::testing::kTypeChecksNeedDescriptors) {
    GTEST_SKIP() << "the type checks of this build need descriptors themselves";
  }
  const std::uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  TSrvSocket server;
  // By the client's port, read at once: a handle's number is reused once
  // its connection has ended.
  std::map<std::uint16_t, std::unique_ptr<TMySocket>> accepted;
  server.OnClientConnect = [&](TSrvSocket*, std::unique_ptr<TMySocket> socket) {
    const std::uint16_t clientPort = PeerPort(socket->GetHandle());
    accepted[clientPort] = std::move(socket);
  };
  std::vector<std::string> errors;
  server.OnError = [&](TTCPServer*, icq::TErrorType, const std::string& message) {
    errors.push_back(message);
  };
  ASSERT_TRUE(server.Listen(port));

  Flood flood;
  const DescriptorLimit limit(static_cast<rlim_t>(HighestOpenFd()) + 1 + 32);
  ASSERT_TRUE(limit.lowered()) << std::strerror(errno);
  // Nobody runs the dispatcher meanwhile, so the listener holds at most one
  // accepted handle (waiting for the main thread) and the rest of the flood
  // waits in its backlog for descriptors that are gone.
  ASSERT_TRUE(flood.fillDescriptorTable(port)) << std::strerror(errno);
  ASSERT_TRUE(RunUntil([&] { return server.Server->AcceptPauses() > 0 || !errors.empty(); }));
  EXPECT_EQ(errors, std::vector<std::string>{});
  EXPECT_TRUE(server.Listening);
  EXPECT_FALSE(server.Server->Terminated());
  EXPECT_NE(server.Server->ListenSock, -1);

  // The flood ends: its sockets go, and a newcomer is accepted and
  // reported, under the same limit.
  flood.closeAll();
  accepted.clear();
  // Connected without blocking: the listener may be waiting for this thread
  // to take a connection of the flood before it empties its backlog.
  const int newcomerFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(newcomerFd, 0) << std::strerror(errno);
  ScriptedPeer newcomer(newcomerFd);
  const sockaddr_in address = Address(INADDR_LOOPBACK, port);
  ASSERT_TRUE(::connect(newcomerFd, reinterpret_cast<const sockaddr*>(&address),
                        sizeof address) == 0 ||
              errno == EINPROGRESS)
      << std::strerror(errno);
  const std::uint16_t newcomerPort = LocalPort(newcomerFd);
  ASSERT_TRUE(RunUntil([&] { return accepted.count(newcomerPort) == 1; }));
  ASSERT_EQ(::fcntl(newcomerFd, F_SETFL, 0), 0);
  EXPECT_EQ(errors, std::vector<std::string>{});
  // One pause for the whole flood, however often it looked again.
  EXPECT_EQ(server.Server->AcceptPauses(), 1u);

  // And the connection works.
  std::string received;
  accepted[newcomerPort]->OnDataAvailable = [&](TMySocket*, int, const void* buffer,
                                                std::uint32_t len) {
    received.append(static_cast<const char*>(buffer), len);
  };
  ASSERT_TRUE(newcomer.write("after the flood"));
  EXPECT_TRUE(RunUntil([&] { return received == "after the flood"; }));
}

}  // namespace
}  // namespace net
