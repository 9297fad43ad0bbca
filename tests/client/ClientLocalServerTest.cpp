// The client against the local server: login, presence, the server's
// sign-off, login errors, the timeout and framing errors, directly and
// through real proxies.
#include "client/ICQClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/HttpText.h"
#include "platform/Dispatcher.h"
#include "server/LocalServer.h"
#include "support/ProxyServer.h"
#include "support/RunUntilPolling.h"

namespace icq {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

constexpr auto kDeadline = 15'000ms;

// A client whose events are written down as short lines.
struct RecordedClient {
  explicit RecordedClient(std::uint32_t uin, const std::string& password,
                          std::uint16_t serverPort) {
    client.ICQServer = "127.0.0.1";
    client.ICQPort = serverPort;
    client.UIN = uin;
    client.Password = password;
    client.OnLogin = [this](TICQClient*) { events.push_back("login"); };
    client.OnConnectionFailed = [this](TICQClient*) { events.push_back("failed"); };
    client.OnError = [this](TICQClient*, TErrorType type, const std::string& text) {
      events.push_back("error " + std::to_string(type) + " " + text);
    };
    client.OnStatusChange = [this](TICQClient*, const std::string& who, std::uint32_t status) {
      events.push_back("status " + who + " " + std::to_string(status));
    };
    client.OnUserOffline = [this](TICQClient*, const std::string& who) {
      events.push_back("offline " + who);
    };
    client.OnOnlineInfo = [this](TICQClient*, const std::string& who, std::uint16_t port,
                                 const std::string& internalIP, const std::string& externalIP,
                                 TDateTime, std::uint16_t idle, std::uint32_t, std::uint32_t,
                                 std::uint8_t protoVer, std::uint8_t caps) {
      events.push_back("info " + who + " " + std::to_string(port) + " " + internalIP + " " +
                       externalIP + " " + std::to_string(idle) + " " + std::to_string(protoVer) +
                       " " + std::to_string(caps));
    };
  }

  bool has(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  TICQClient client;
  Events events;
};

class ClientLocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
    server.addAccount(1001, "secret1");
    server.addAccount(1002, "secret2");
    port = server.start();
    ASSERT_NE(port, 0) << server.error();
  }
  void TearDown() override { platform::Dispatcher::instance().reset(); }

  static bool Run(const std::function<bool()>& condition) {
    return testsupport::RunUntilPolling(condition, kDeadline);
  }

  std::unique_ptr<RecordedClient> Online(std::uint32_t uin, const std::string& password,
                                         std::vector<std::string> contacts = {}) {
    auto recorded = std::make_unique<RecordedClient>(uin, password, port);
    recorded->client.ContactList = std::move(contacts);
    recorded->client.Login();
    EXPECT_TRUE(Run([&] { return recorded->has("login") && server.isOnline(uin); }))
        << ::testing::PrintToString(recorded->events);
    return recorded;
  }

  server::LocalServer server;
  std::uint16_t port = 0;
};

TEST_F(ClientLocalServerTest, TwoClientsSeeEachOtherComeAndGo) {
  auto first = Online(1001, "secret1", {"1002"});
  auto second = Online(1002, "secret2", {"1001"});
  ASSERT_TRUE(Run([&] { return first->has("status 1002 0") && second->has("status 1001 0"); }));
  // The status announced the direct-connection manager: this host's
  // address, the listening port, connection type 4, protocol 8; and the
  // four capabilities the client announces reach the other side (0x0F).
  const direct::TicqDCM* manager = second->client.DirectManager();
  ASSERT_NE(manager, nullptr);
  ASSERT_NE(manager->ListenPort, 0);
  EXPECT_TRUE(first->has("info 1002 " + std::to_string(manager->ListenPort) + " " +
                         net::IPToStr(manager->OwnInfo.InternalIP) + " 127.0.0.1 0 8 15"))
      << ::testing::PrintToString(first->events);

  // Disconnect while online reports the loss twice, and the other side
  // hears that the user left.
  second->client.Disconnect();
  EXPECT_EQ(std::count(second->events.begin(), second->events.end(), "failed"), 2);
  ASSERT_TRUE(Run([&] { return first->has("offline 1002"); }));
  EXPECT_FALSE(first->has("failed"));
}

TEST_F(ClientLocalServerTest, TheStatusAnnouncesTheManagerOrNothing) {
  auto withManager = Online(1001, "secret1", {});
  ASSERT_TRUE(Run([&] { return server.isOnline(1001); }));
  const direct::TicqDCM* manager = withManager->client.DirectManager();
  ASSERT_NE(manager, nullptr);
  const auto user = server.user(1001);
  ASSERT_TRUE(user && user->dcInfo);
  // Address (network order), port and cookie (both big-endian), type 4.
  const std::string& block = *user->dcInfo;
  ASSERT_GE(block.size(), 15u);
  auto word = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<std::uint8_t>(block[at + i]);
    return value;
  };
  std::uint32_t address = 0;
  std::memcpy(&address, block.data(), 4);
  EXPECT_EQ(address, manager->OwnInfo.InternalIP);
  EXPECT_EQ(word(4), manager->ListenPort);
  EXPECT_EQ(block[8], '\x04');
  EXPECT_EQ(word(11), withManager->client.DCCookie());
  EXPECT_NE(word(11), 0u);

  // Disconnect lets the manager go, and with direct connections disabled
  // the next login creates none and announces zeros.
  withManager->client.Disconnect();
  EXPECT_EQ(withManager->client.DirectManager(), nullptr);
  withManager->client.DisableDirectConnections = true;
  withManager->client.Login();
  ASSERT_TRUE(Run([&] { return server.isOnline(1001) && withManager->client.LoggedIn(); }));
  EXPECT_EQ(withManager->client.DirectManager(), nullptr);
  const auto again = server.user(1001);
  ASSERT_TRUE(again && again->dcInfo);
  EXPECT_EQ(again->dcInfo->substr(0, 9), std::string("\0\0\0\0\0\0\0\0\x04", 9));
}

TEST_F(ClientLocalServerTest, LoginErrorsReportTheirTextThenTheFailure) {
  struct Row {
    const char* what;
    std::function<void()> arrange;
    std::string password;
    Events expected;
  };
  const Row rows[] = {
      {"bad password", [] {}, "wrong", {"error 6 Bad password", "failed"}},
      {"too often",
       [this] { server.setTooOften(true); },
       "secret1",
       {"error 6 Too often logins", "failed"}},
      {"port 0",
       [this] {
         server.scriptLoginReply(
             std::string("\x00\x01\x00\x04"
                         "1001"
                         "\x00\x05\x00\x0B"
                         "127.0.0.1:0"
                         "\x00\x06\x00\x01"
                         "C",
                         27));
       },
       "secret1",
       {"error 4 Received malformed login packet", "failed"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    server.setTooOften(false);
    server.scriptLoginReply(std::nullopt);
    row.arrange();
    RecordedClient recorded(1001, row.password, port);
    recorded.client.Login();
    ASSERT_TRUE(Run([&] { return recorded.events.size() >= row.expected.size(); }));
    EXPECT_EQ(recorded.events, row.expected);
    EXPECT_FALSE(recorded.client.LoggedIn());
  }
}

TEST_F(ClientLocalServerTest, ALeadingTlv8EIsAcceptedLikeAPlainReply) {
  server.setLeading8E(true);
  auto recorded = Online(1001, "secret1");
  EXPECT_TRUE(recorded->client.LoggedIn());
}

TEST_F(ClientLocalServerTest, ALoginServerThatNeverAnswersTimesOut) {
  server.setSilent(true);
  RecordedClient recorded(1001, "secret1", port);
  recorded.client.ConnectionTimeout = 1;
  recorded.client.SetErrorLanguage(LANG_DE);
  recorded.client.Login();
  ASSERT_TRUE(Run([&] { return recorded.events.size() >= 2; }));
  EXPECT_EQ(recorded.events,
            (Events{"error 5 " + GetErrorText(LANG_DE, ERRMSG_CONN_TIMEOUT), "failed"}));
}

TEST_F(ClientLocalServerTest, TheServersSignOffEndsTheSessionOnce) {
  auto recorded = Online(1001, "secret1");
  ASSERT_TRUE(server.kick(1001));
  ASSERT_TRUE(Run([&] { return recorded->has("failed"); }));
  EXPECT_EQ(recorded->events, (Events{"login", "failed"}));
  EXPECT_FALSE(recorded->client.LoggedIn());
  // A later Disconnect reports once: the client is no longer online.
  recorded->client.Disconnect();
  EXPECT_EQ(recorded->events, (Events{"login", "failed", "failed"}));
}

TEST_F(ClientLocalServerTest, ASecondLoginSignsTheFirstOff) {
  auto first = Online(1001, "secret1");
  auto second = Online(1001, "secret1");
  ASSERT_TRUE(Run([&] { return first->has("failed"); }));
  EXPECT_EQ(first->events, (Events{"login", "failed"}));
  EXPECT_TRUE(second->client.LoggedIn());
}

TEST_F(ClientLocalServerTest, AnOverlongFlapIsAFramingErrorOnly) {
  auto recorded = Online(1001, "secret1");
  // A header announcing 8,193 data bytes.
  ASSERT_TRUE(server.injectRaw(1001, std::string("\x2A\x02\x00\x01\x20\x01", 6)));
  ASSERT_TRUE(Run([&] { return recorded->events.size() >= 2; }));
  EXPECT_EQ(recorded->events,
            (Events{"login",
                    "error 4 Length of incoming packet exceeds maximum supported by "
                    "protocol"}));
  // The connection was released without a close event: still "online".
  EXPECT_TRUE(recorded->client.LoggedIn());
  EXPECT_TRUE(server.waitOffline(1001));
}

TEST_F(ClientLocalServerTest, InjectedPresenceIsDecoded) {
  auto recorded = Online(1001, "secret1");
  // UIN "777", warning 0, four TLVs: status 0x00000101, the direct block
  // (internal 10.0.0.7, port 4000, type 4, version 8), external 192.0.2.9,
  // and capabilities 0x02 and 0x08.
  std::string body = std::string(
      "\x03"
      "777"
      "\x00\x00"
      "\x00\x04",
      8);
  body += std::string("\x00\x06\x00\x04\x00\x00\x01\x01", 8);
  body += std::string(
      "\x00\x0C\x00\x25"
      "\x0A\x00\x00\x07"
      "\x00\x00\x0F\xA0"
      "\x04"
      "\x00\x08",
      15);
  body += std::string(26, '\0');
  body += std::string("\x00\x0A\x00\x04\xC0\x00\x02\x09", 8);
  body += std::string("\x00\x0D\x00\x20", 4);
  body += std::string("\x97\xB1\x27\x51\x24\x3C\x43\x34\xAD\x22\xD6\xAB\xF7\x3F\x14\x92", 16);
  body += std::string("\x2E\x7A\x64\x75\xFA\xDF\x4D\xC8\x88\x6F\xEA\x35\x95\xFD\xB6\xDF", 16);
  ASSERT_TRUE(server.injectSnac(1001, 3, 0x0B, 0, 0, body));
  ASSERT_TRUE(Run([&] { return recorded->has("status 777 257"); }));
  EXPECT_TRUE(recorded->has("info 777 4000 10.0.0.7 192.0.2.9 0 8 10"))
      << ::testing::PrintToString(recorded->events);

  ASSERT_TRUE(server.injectSnac(1001, 3, 0x0C, 0, 0,
                                std::string("\x03"
                                            "777"
                                            "\x00\x00\x00\x00",
                                            8)));
  ASSERT_TRUE(Run([&] { return recorded->has("offline 777"); }));
}

TEST_F(ClientLocalServerTest, RegistrationRepliesAndUnknownPacketsWhileOnline) {
  auto recorded = Online(1001, "secret1");
  recorded->client.OnNewUINRegistered = [&](TICQClient*, const std::string& uin) {
    recorded->events.push_back("registered " + uin);
  };
  recorded->client.OnNewUINRefused = [&](TICQClient*) { recorded->events.push_back("refused"); };
  // Ignored: a channel-5 packet, a message error SNAC(4,1) (OnMessageError
  // is not assigned), a first value other than 1.
  ASSERT_TRUE(server.inject(1001, 5, "keep-alive"));
  ASSERT_TRUE(server.injectSnac(1001, 4, 1, 0, 0, std::string("\x00\x04", 2)));
  ASSERT_TRUE(
      server.injectSnac(1001, 0x17, 5, 0, 0, std::string("\x00\x02", 2) + std::string(48, '\x11')));
  // The new UIN is the little-endian value at offset 46 of the SNAC data.
  std::string reply = std::string("\x00\x01", 2) + std::string(44, '\0');
  reply += std::string("\x15\xCD\x5B\x07", 4);  // 123456789
  ASSERT_TRUE(server.injectSnac(1001, 0x17, 5, 0, 0, reply));
  ASSERT_TRUE(server.injectSnac(1001, 0x17, 1, 0, 0, ""));
  ASSERT_TRUE(Run([&] { return recorded->has("refused"); }));
  EXPECT_EQ(recorded->events, (Events{"login", "registered 123456789", "refused"}));
  EXPECT_TRUE(recorded->client.LoggedIn());
}

class ClientThroughProxyTest : public ClientLocalServerTest,
                               public ::testing::WithParamInterface<testsupport::ProxyKind> {};

TEST_P(ClientThroughProxyTest, LogsInThroughARealProxy) {
  ZORVEL_START_PROXY(proxy, GetParam());
  auto recorded = std::make_unique<RecordedClient>(1001, "secret1", port);
  recorded->client.Proxy.Type = GetParam() == testsupport::ProxyKind::Socks5 ? P_SOCKS5 : P_HTTPS;
  recorded->client.Proxy.Host = "127.0.0.1";
  recorded->client.Proxy.Port = proxy->port();
  recorded->client.Login();
  ASSERT_TRUE(Run([&] { return recorded->has("login") && server.isOnline(1001); }))
      << ::testing::PrintToString(recorded->events) << proxy->log();
  // Behind a proxy the status announces connection type 2.
  const auto user = server.user(1001);
  ASSERT_TRUE(user && user->dcInfo);
  EXPECT_EQ(user->dcInfo->at(8), '\x02');
}

INSTANTIATE_TEST_SUITE_P(Proxies, ClientThroughProxyTest,
                         ::testing::Values(testsupport::ProxyKind::Socks5,
                                           testsupport::ProxyKind::HttpConnect),
                         [](const auto& param) {
                           return std::string(testsupport::ProxyKindName(param.param));
                         });

}  // namespace
}  // namespace icq
