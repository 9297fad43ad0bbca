/*
 * Drives the login port through TestClient over a real socket: a channel-1 login request goes in
 * and a channel-4 reply comes back, which Tlvs splits into type and value pairs for checking. The
 * ServerTest fixture supplies server_, port_ and the connect, login and handshake helpers. The
 * too-often, leading 0x008E, scripted-reply, delay and silent switches are set on server_ before a
 * client connects, and they decide the reply's shape. A cookie from a good login is checked for
 * single use, and two tests build their own LocalServer to check options and a failed start.
 */
#include "server/LocalServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ServerFixture.h"
#include "TestClient.h"

namespace servertest {
namespace {

using std::chrono::milliseconds;

// Keeps the TLV types in their order, so one EXPECT_EQ checks both which TLVs came and in what
// sequence.
std::vector<std::uint16_t> TypesOf(const std::vector<std::pair<std::uint16_t, std::string>>& tlvs) {
  std::vector<std::uint16_t> types;
  for (const auto& tlv : tlvs) types.push_back(tlv.first);
  return types;
}

using LoginServerTest = ServerTest;

TEST_F(LoginServerTest, AcceptsTheClientsLoginRequestByteForByte) {
  server_.addAccount(123456, "pass");
  auto client = connect();
  ASSERT_TRUE(client);
  // The whole request of the client's table; "pass" scrambled is 83 47 F2 B7.
  ASSERT_TRUE(client->sendRaw(
      Hex("2A 01 00 07 00 7F  00 00 00 01  00 01 00 06") + "123456" +
      Hex("00 02 00 04 83 47 F2 B7") + Hex("00 03 00 33") +
      "ICQ Inc. - Product of ICQ (TM).2003b.5.56.1.3916.85" +
      Hex("00 16 00 02 01 0A  00 17 00 02 00 05  00 18 00 02 00 25  00 19 00 02 00 01"
          "00 1A 00 02 0E 90  00 14 00 04 00 00 00 55  00 0F 00 02") +
      "en" + Hex("00 0E 00 02") + "us"));

  const std::optional<Flap> reply = client->readFlap();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->channel(), 4);
  // An accepted login gets exactly three TLVs: the UIN as sent, the address to go on to and a
  // 256-byte value. With no main server configured, the address is the loopback address with this
  // server's own port_.
  const auto tlvs = Tlvs(reply->data());
  EXPECT_EQ(TypesOf(tlvs), (std::vector<std::uint16_t>{0x0001, 0x0005, 0x0006}));
  ASSERT_EQ(tlvs.size(), 3u);
  EXPECT_EQ(tlvs[0].second, "123456");
  EXPECT_EQ(tlvs[1].second, "127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(tlvs[2].second.size(), 256u);
}

TEST_F(LoginServerTest, ChecksUinAndPassword) {
  struct Row {
    const char* name;
    std::string account;  // the password the server knows for 5000
    std::string uin;      // as the client sends it
    std::string password;
    bool accepted;
  };
  const Row rows[] = {
      {"right password", "secret", "5000", "secret", true},
      {"empty password", "", "5000", "", true},
      // Beyond the 16 bytes of the table the server cycles through it again.
      {"26-byte password", "abcdefghijklmnopqrstuvwxyz", "5000", "abcdefghijklmnopqrstuvwxyz",
       true},
      {"wrong case", "secret", "5000", "Secret", false},
      {"too short", "secret", "5000", "secre", false},
      {"empty for a password", "secret", "5000", "", false},
      {"unknown UIN", "secret", "5001", "secret", false},
      {"UIN not a number", "secret", "50x0", "secret", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row adds 5000 again with its own password. The rows rely on this replacing the previous
    // row's password, since "empty password" comes straight after "right password".
    server_.addAccount(5000, row.account);
    auto client = connect();
    ASSERT_TRUE(client);
    client->sendFlap(1, LoginRequestData(row.uin, row.password));
    const std::optional<Flap> reply = client->readFlap();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->channel(), 4);
    const auto tlvs = Tlvs(reply->data());
    ASSERT_GE(tlvs.size(), 2u);
    // The first TLV echoes the UIN text exactly as the client sent it, even when that UIN is
    // unknown or not a number.
    EXPECT_EQ(tlvs[0].first, 0x0001);
    EXPECT_EQ(tlvs[0].second, row.uin);
    if (row.accepted) {
      // When the login is accepted, the second TLV is 0x0005, the address, and the connection
      // stays open.
      EXPECT_EQ(tlvs[1].first, 0x0005);
    } else {
      // Bad password; the server then hangs up.
      EXPECT_EQ(tlvs[1].first, 0x0004);
      EXPECT_TRUE(client->expectClosed());
    }
  }
}

TEST_F(LoginServerTest, SwitchesShapeTheReply) {
  struct Row {
    const char* name;
    bool tooOften;
    bool leading8E;
    std::uint32_t uin;
    std::string password;
    std::vector<std::uint16_t> types;
    bool closes;
  };
  const Row rows[] = {
      {"too often", true, false, kAnn, PasswordOf(kAnn), {0x0001, 0x0008}, true},
      {"leading 0x8E, good",
       false,
       true,
       kAnn,
       PasswordOf(kAnn),
       {0x008E, 0x0001, 0x0005, 0x0006},
       false},
      {"leading 0x8E, bad password",
       false,
       true,
       kAnn,
       "nope",
       {0x008E, 0x0001, 0x0004, 0x0008},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both switches are set on every row, so no setting carries over from the row before.
    server_.setTooOften(row.tooOften);
    server_.setLeading8E(row.leading8E);
    auto client = connect();
    ASSERT_TRUE(client);
    client->sendFlap(1, LoginRequestData(std::to_string(row.uin), row.password));
    const std::optional<Flap> reply = client->readFlap();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->channel(), 4);
    // Too often gives only 0x0001 and 0x0008. Leading 0x8E puts 0x008E before the usual accepted
    // or refused TLVs, and a refusal then carries both 0x0004 and 0x0008.
    EXPECT_EQ(TypesOf(Tlvs(reply->data())), row.types);
    if (row.closes) {
      EXPECT_TRUE(client->expectClosed());
    }
  }
}

TEST_F(LoginServerTest, ScriptedReplyGoesOutAsGivenAndLeavesTheConnectionOpen) {
  const std::string script = Tlv(0x0001, "1001") + Tlv(0x0005, "example.org:0");
  // The reply is the script as given, whatever password the request holds.
  server_.scriptLoginReply(script);
  auto client = connect();
  ASSERT_TRUE(client);
  client->sendFlap(1, LoginRequestData("1001", "whatever"));
  const std::optional<Flap> reply = client->readFlap();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->channel(), 4);
  EXPECT_EQ(reply->data(), script);
  // Unlike a refusal, a scripted reply does not end the connection: nothing more arrives within
  // 200 ms.
  EXPECT_TRUE(client->expectNothing(milliseconds(200)));

  // Clearing the script with nullopt brings back normal replies, which a full login of kAnn then
  // shows.
  server_.scriptLoginReply(std::nullopt);
  EXPECT_TRUE(login(kAnn));
}

TEST_F(LoginServerTest, LoginDelayHoldsTheReplyBack) {
  constexpr milliseconds kDelay(300);
  server_.setLoginDelay(kDelay);
  auto client = connect();
  ASSERT_TRUE(client);
  // The time is taken before sending, so the measured span covers the whole hold-back.
  // steady_clock is not moved by changes to the wall clock.
  const auto sent = std::chrono::steady_clock::now();
  client->sendFlap(1, LoginRequestData("1001", PasswordOf(kAnn)));
  const std::optional<Flap> reply = client->readFlap();
  ASSERT_TRUE(reply);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, kDelay);
  EXPECT_EQ(reply->channel(), 4);
}

TEST_F(LoginServerTest, SilentServerSendsNothing) {
  server_.setSilent(true);
  // No opening FLAP is read here, unlike in the options tests, because a silent server sends none.
  TestClient client(port_);
  client.sendFlap(1, LoginRequestData("1001", PasswordOf(kAnn)));
  // The request arrived; a silent server keeps its UIN unknown.
  EXPECT_TRUE(server_.waitForPacket(0, server::OnChannel(1)));
  // Nothing comes back within 300 ms, not even a refusal.
  EXPECT_TRUE(client.expectNothing(milliseconds(300)));
}

TEST_F(LoginServerTest, CookieIsGoodOnce) {
  const std::optional<Redirect> redirect = login(kAnn);
  ASSERT_TRUE(redirect);

  struct Row {
    const char* name;
    std::string cookie;
  };
  // Flipping the low bit of byte 100 gives a cookie of the right length that differs from the
  // issued one. Index 100 lies inside the 256-byte value a login returns.
  std::string forged = redirect->cookie;
  forged[100] ^= 1;
  // Both bad cookies get a channel-4 refusal and the connection closes. They are tried before the
  // genuine cookie is used, which shows that failed attempts do not spend it.
  for (const Row& row : {Row{"forged cookie", forged}, Row{"empty cookie", ""}}) {
    SCOPED_TRACE(row.name);
    auto client = connect();
    ASSERT_TRUE(client);
    client->sendFlap(1, CookieData(row.cookie));
    const std::optional<Flap> refusal = client->readFlap();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->channel(), 4);
    EXPECT_TRUE(client->expectClosed());
  }

  auto first = handshake(redirect->cookie);
  ASSERT_TRUE(first);
  // Authorised, but not online before client ready.
  ASSERT_TRUE(server_.user(kAnn));
  EXPECT_FALSE(server_.user(kAnn)->online);
  EXPECT_FALSE(server_.isOnline(kAnn));

  // The genuine cookie is refused the second time, even though the session it opened is not yet
  // online.
  auto again = connect();
  ASSERT_TRUE(again);
  again->sendFlap(1, CookieData(redirect->cookie));
  const std::optional<Flap> refusal = again->readFlap();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->channel(), 4);
  EXPECT_TRUE(again->expectClosed());
}

TEST(LoginServerOptionsTest, ReplyNamesTheConfiguredMainServer) {
  // This test builds its own LocalServer instead of using the fixture's, so it can pass
  // ServerOptions before start.
  server::ServerOptions options;
  options.mainServerAddress = "192.0.2.7:7000";
  server::LocalServer server(options);
  const std::uint16_t port = server.start();
  // start returns the listening port, or 0 on failure with the reason in error().
  ASSERT_NE(port, 0) << server.error();
  server.addAccount(42, "x");

  TestClient client(port);
  // The server sends a FLAP as soon as a client connects; it is read and dropped before the login
  // request goes out.
  ASSERT_TRUE(client.readFlap());
  client.sendFlap(1, LoginRequestData("42", "x"));
  const std::optional<Flap> reply = client.readFlap();
  ASSERT_TRUE(reply);
  const auto tlvs = Tlvs(reply->data());
  ASSERT_EQ(tlvs.size(), 3u);
  // The address TLV names the configured main server instead of this server's own port.
  EXPECT_EQ(tlvs[1].second, "192.0.2.7:7000");
}

TEST(LoginServerOptionsTest, StartFailsOnAPortInUse) {
  server::LocalServer first;
  const std::uint16_t port = first.start();
  ASSERT_NE(port, 0) << first.error();
  server::ServerOptions options;
  // The second server asks for the port the first one already holds, so its start fails: it
  // returns 0 and error() names the port.
  options.listenPort = port;
  server::LocalServer second(options);
  EXPECT_EQ(second.start(), 0);
  EXPECT_NE(second.error().find(std::to_string(port)), std::string::npos) << second.error();
}

}  // namespace
}  // namespace servertest
