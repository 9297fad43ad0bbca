/*
 * Tests the MD5 login on channel 2. A client asks for a key with SNAC(0x17,0x06) and gets
 * SNAC(0x17,0x07) holding ten digits. It answers with SNAC(0x17,0x02), which holds LoginDigest of
 * that key and a password. SNAC(0x17,0x03) then comes back either accepting, with UIN, address and
 * a 256-byte cookie, or refusing, with UIN, error code and error address, after which the server
 * closes the connection. The helpers follow that order: askKey, then md5Login, then acceptedCookie
 * on the reply. LoggedServerTest adds log_, which the tests use to wait for the server's log lines
 * and to check that a refused attempt's key stays out of the log.
 */
#include "server/LocalServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ServerFixture.h"
#include "TestClient.h"

namespace servertest {
namespace {

using std::chrono::milliseconds;

// Every request SNAC here carries this id, and each reply is expected to echo it. askKey checks
// its bytes as a literal, so the constant and that literal must change together.
constexpr std::uint32_t kReqId = 0x00010203;
// Each refusal is expected to carry exactly this address in TLV 0x0004.
const std::string kErrorUrl = "http://127.0.0.1/errors/login";

// SNAC(0x17,0x06) as a client of today sends it: the UIN and two empty TLVs.
std::string KeyRequest(std::string_view uin) {
  return SnacData(0x0017, 0x0006, Tlv(0x0001, uin) + Hex("00 4B 00 00  00 5A 00 00"), kReqId);
}

// SNAC(0x17,0x02) with the digest and the identification TLVs a client adds.
std::string Md5Request(std::string_view uin, std::string_view digest, bool prehashed) {
  // The empty TLV 0x004C is added only for the prehashed form, and that form must match how
  // LoginDigest built the digest.
  return SnacData(0x0017, 0x0002,
                  Tlv(0x0001, uin) + Tlv(0x0003, "A client/1.0") + Tlv(0x0025, digest) +
                      (prehashed ? Hex("00 4C 00 00") : "") + Hex("00 16 00 02 01 09") +
                      Hex("00 17 00 02 00 02") + Hex("00 0F 00 02") + "en",
                  kReqId);
}

// SNAC(0x17,0x03) refusing the login: UIN, error code, error address.
std::string RefusalData(std::string_view uin, std::uint16_t code, std::uint32_t reqId = kReqId) {
  // The flags are zero. Callers pass reqId 0 where the request was too short to hold an id.
  return Hex("0017 0003 0000") + U32(reqId) + Tlv(0x0001, uin) + Tlv(0x0008, U16(code)) +
         Tlv(0x0004, kErrorUrl);
}

// Adds helpers for the key and digest exchange on a client from connect. A reply that cannot be
// read or checked makes a helper return empty, so the caller's next assertion fails.
class Md5LoginTest : public LoggedServerTest {
 protected:
  // The key from SNAC(0x17,0x07): ten decimal digits behind their length.
  std::string askKey(TestClient& client, std::string_view uin) {
    client.sendFlap(2, KeyRequest(uin));
    const std::optional<Flap> reply = client.readFlap();
    if (!reply) return {};
    EXPECT_EQ(reply->channel(), 2);
    // The first 12 bytes are the 10-byte SNAC head echoing kReqId, followed by the key's 2-byte
    // length 0x000A, which is 10.
    EXPECT_EQ(reply->data().substr(0, 12), Hex("0017 0007 0000 00010203 000A"));
    const std::string key(reply->data().substr(12));
    EXPECT_EQ(key.size(), 10u);
    EXPECT_EQ(key.find_first_not_of("0123456789"), std::string::npos) << key;
    return key;
  }

  // Hello, key, digest for `password`: the reply to SNAC(0x17,0x02).
  std::optional<Flap> md5Login(TestClient& client, std::uint32_t uin, std::string_view password,
                               bool prehashed = false) {
    const std::string uinText = std::to_string(uin);
    const std::string key = askKey(client, uinText);
    // The key is asked for with the same UIN text that the login request then names.
    client.sendFlap(2, Md5Request(uinText, LoginDigest(key, password, prehashed), prehashed));
    return client.readFlap();
  }

  // A good login's SNAC(0x17,0x03); the cookie in it.
  std::optional<std::string> acceptedCookie(const Flap& reply, std::uint32_t uin) {
    // The expected head ends in TLV 0x0006 with length 0x0100, which is 256, so a good reply is
    // exactly the head plus a 256-byte cookie. The address uses this server's own port_.
    const std::string head = Hex("0017 0003 0000") + U32(kReqId) +
                             Tlv(0x0001, std::to_string(uin)) +
                             Tlv(0x0005, "127.0.0.1:" + std::to_string(port_)) + Hex("0006 0100");
    if (reply.channel() != 2 || reply.data().size() != head.size() + 256 ||
        reply.data().substr(0, head.size()) != head) {
      ADD_FAILURE() << "not a good MD5 login reply";
      return std::nullopt;
    }
    return std::string(reply.data().substr(head.size()));
  }
};

// Checks the Md5 helper against a known digest, so a failure in another test cannot come from the
// helper.
TEST(LoginDigestHelperTest, IsMd5) {
  // RFC 1321's test suite.
  EXPECT_EQ(Md5("abc"), Hex("90 01 50 98 3C D2 4F B0 D6 96 3F 7D 28 E1 7F 72"));
}

TEST_F(Md5LoginTest, BothDigestFormsLogInAndTheMainServerTakesTheCookie) {
  // Both digest forms log in to the same account. Each round ends with Ann offline again, so the
  // next round starts clean.
  for (const bool prehashed : {false, true}) {
    SCOPED_TRACE(prehashed ? "MD5 of the password" : "password as it stands");
    auto client = connect();
    ASSERT_TRUE(client);
    const std::optional<Flap> reply = md5Login(*client, kAnn, PasswordOf(kAnn), prehashed);
    ASSERT_TRUE(reply);
    const std::optional<std::string> cookie = acceptedCookie(*reply, kAnn);
    ASSERT_TRUE(cookie);
    // The log line confirms the acceptance before the login connection is signed off with empty
    // channel-4 data and closed.
    ASSERT_TRUE(log_->waitFor("login 1001: accepted"));
    client->sendFlap(4, "");
    client->closeSocket();

    // The main server takes the cookie from the MD5 reply just as it takes a channel-1 cookie.
    auto main = handshake(*cookie);
    ASSERT_TRUE(main);
    complete(*main, {}, 0, DcBlock(kAnn));
    ASSERT_TRUE(server_.waitOnline(kAnn));
    main->sendFlap(4, "");
    EXPECT_TRUE(main->expectClosed());
    ASSERT_TRUE(server_.waitOffline(kAnn));
  }
}

TEST_F(Md5LoginTest, RefusedAttemptsGetTheirCodeAndTheConnectionCloses) {
  enum class Digest { AsMade, LastBitFlipped, CutShort };
  struct Row {
    const char* name;
    std::optional<std::string> keyFor;  // the UIN of the key request, if any
    std::string uin;                    // the UIN of the login request
    std::string password;               // what the digest is made from
    Digest digest;
    std::uint16_t code;
    const char* logLine;
  };
  const Row rows[] = {
      {"wrong password", "1001", "1001", "pw1002", Digest::AsMade, 0x0005,
       "login 1001: bad password"},
      {"last bit of the digest wrong", "1001", "1001", "pw1001", Digest::LastBitFlipped, 0x0005,
       "login 1001: bad password"},
      {"digest cut short", "1001", "1001", "pw1001", Digest::CutShort, 0x0005,
       "login 1001: bad password"},
      {"unknown UIN", "4242", "4242", "pw4242", Digest::AsMade, 0x0001, "login 4242: unknown UIN"},
      {"UIN not a number", "10x1", "10x1", "pw1001", Digest::AsMade, 0x0001,
       "login 10x1: unknown UIN"},
      {"no key asked for", std::nullopt, "1002", "pw1002", Digest::AsMade, 0x0005,
       "login 1002: bad password"},
      // Bob's right password, with the key Ann asked for.
      {"key of another UIN", "1001", "1002", "pw1002", Digest::AsMade, 0x0005,
       "login 1002: bad password"},
  };
  // Unknown or non-numeric UINs get code 0x0001. Every other failure gets 0x0005, including a
  // missing key or a key issued for another UIN, even when the password itself is right.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = connect();
    ASSERT_TRUE(client);
    // With no key asked for, the digest is made from an empty key.
    const std::string key = row.keyFor ? askKey(*client, *row.keyFor) : "";
    std::string digest = LoginDigest(key, row.password, false);
    // The digest either has the low bit of its last byte flipped or loses its last byte.
    if (row.digest == Digest::LastBitFlipped) digest.back() ^= 1;
    if (row.digest == Digest::CutShort) digest.pop_back();
    client->sendFlap(2, Md5Request(row.uin, digest, false));
    const std::optional<Flap> reply = client->readFlap();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->channel(), 2);
    EXPECT_EQ(reply->data(), RefusalData(row.uin, row.code));
    EXPECT_TRUE(client->expectClosed());
    EXPECT_TRUE(log_->waitFor(row.logLine));
    // A refused attempt must not write its key to the log.
    if (!key.empty()) {
      EXPECT_EQ(log_->count(key), 0u);
    }
  }
}

TEST_F(Md5LoginTest, SwitchesShapeTheReply) {
  struct Row {
    const char* name;
    bool tooOften;
    bool leading8E;
    std::string password;
    std::vector<std::uint16_t> types;
    std::optional<std::uint16_t> code;
  };
  const Row rows[] = {
      {"too often", true, false, PasswordOf(kAnn), {0x0001, 0x0008, 0x0004}, 0x0018},
      {"leading 0x8E, good", false, true, PasswordOf(kAnn), {0x008E, 0x0001, 0x0005, 0x0006}, {}},
      {"leading 0x8E, bad", false, true, "nope", {0x008E, 0x0001, 0x0008, 0x0004}, 0x0005},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both switches are set on every row, so nothing carries over between rows. Unlike on channel
    // 1, the refusal TLVs come in the order 0x0001, 0x0008, 0x0004, and too often is a refusal
    // with code 0x0018.
    server_.setTooOften(row.tooOften);
    server_.setLeading8E(row.leading8E);
    auto client = connect();
    ASSERT_TRUE(client);
    const std::optional<Flap> reply = md5Login(*client, kAnn, row.password);
    ASSERT_TRUE(reply && reply->isSnac(0x0017, 0x0003));
    std::vector<std::uint16_t> types;
    // Only a refusal has TLV 0x0008, and its value must be the row's code, so value_or(0) is
    // reached only on rows that have a code.
    for (const auto& [type, value] : Tlvs(reply->body())) {
      types.push_back(type);
      if (type == 0x0008) {
        EXPECT_EQ(value, U16(row.code.value_or(0)));
      }
    }
    EXPECT_EQ(types, row.types);
    // Only refused logins close the connection.
    if (row.code) {
      EXPECT_TRUE(client->expectClosed());
    }
  }
}

TEST_F(Md5LoginTest, ScriptedAndDelayedRepliesComeAsTheSnac) {
  const std::string script = Tlv(0x0001, "1001") + Tlv(0x0005, "example.org:0");
  server_.scriptLoginReply(script);
  auto scripted = connect();
  ASSERT_TRUE(scripted);
  // The script still follows a key request and a digest. It goes out behind the SNAC(0x17,0x03)
  // head with kReqId instead of in a bare channel-4 FLAP.
  const std::optional<Flap> reply = md5Login(*scripted, kAnn, "whatever");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->data(), Hex("0017 0003 0000") + U32(kReqId) + script);
  // Nothing more arrives within 200 ms after the scripted reply.
  EXPECT_TRUE(scripted->expectNothing(milliseconds(200)));
  server_.scriptLoginReply(std::nullopt);

  constexpr milliseconds kDelay(300);
  server_.setLoginDelay(kDelay);
  auto delayed = connect();
  ASSERT_TRUE(delayed);
  // The key is fetched before the clock starts, so only the hold-back of the login reply is
  // measured.
  const std::string key = askKey(*delayed, "1001");
  const auto sent = std::chrono::steady_clock::now();
  delayed->sendFlap(2, Md5Request("1001", LoginDigest(key, PasswordOf(kAnn), false), false));
  const std::optional<Flap> late = delayed->readFlap();
  ASSERT_TRUE(late);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, kDelay);
  // Even when held back, the reply is still a full acceptance.
  EXPECT_TRUE(acceptedCookie(*late, kAnn));
}

TEST_F(Md5LoginTest, KeysAreFreshAndGoodForOneAttemptOnTheirConnection) {
  std::vector<std::unique_ptr<TestClient>> clients;
  std::vector<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(connect());
    ASSERT_TRUE(clients.back());
    keys.push_back(askKey(*clients.back(), "1001"));
  }
  // Three connections that ask for the same UIN still get three different keys.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 3u);
  TestClient& first = *clients[0];
  TestClient& second = *clients[1];
  TestClient& third = *clients[2];
  // One request built from the first key is sent on two connections, and then again on the first.
  const std::string request = Md5Request("1001", LoginDigest(keys[0], PasswordOf(kAnn), false), false);

  // The first key is no good on the third connection, and that attempt
  // leaves it good where it was issued.
  third.sendFlap(2, request);
  const std::optional<Flap> wrongConnection = third.readFlap();
  ASSERT_TRUE(wrongConnection);
  // The refusal carries code 0x0005, as for a wrong password.
  EXPECT_EQ(wrongConnection->data(), RefusalData("1001", 0x0005));
  EXPECT_TRUE(third.expectClosed());

  first.sendFlap(2, request);
  const std::optional<Flap> accepted = first.readFlap();
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(acceptedCookie(*accepted, kAnn));
  // The same digest again: the key is spent, the attempt made.
  first.sendFlap(2, request);
  const std::optional<Flap> replayed = first.readFlap();
  ASSERT_TRUE(replayed);
  // The replay gets 0x0001 rather than the 0x0005 of a wrong digest, and the connection closes.
  EXPECT_EQ(replayed->data(), RefusalData("1001", 0x0001));
  EXPECT_TRUE(first.expectClosed());

  // A second key on one connection is refused as well.
  second.sendFlap(2, KeyRequest("1001"));
  const std::optional<Flap> secondKey = second.readFlap();
  ASSERT_TRUE(secondKey);
  // A second key request on the same connection is refused with 0x0001.
  EXPECT_EQ(secondKey->data(), RefusalData("1001", 0x0001));
  EXPECT_TRUE(second.expectClosed());
}

TEST_F(Md5LoginTest, OtherSnacsBeforeLoginAreRefusedAndTheConnectionCloses) {
  struct Row {
    const char* name;
    bool loginFirst;   // a channel-1 login request goes first
    std::string snac;  // the channel-2 data
    std::string refusal;
  };
  const Row rows[] = {
      {"family versions", false, SnacData(0x0001, 0x0017, Hex("0001 0003"), kReqId),
       RefusalData("", 0x0001)},
      {"a message", false, SnacData(0x0004, 0x0006, std::string(20, '\0'), kReqId),
       RefusalData("", 0x0001)},
      {"registration request", false, SnacData(0x0017, 0x0004, "", kReqId),
       RefusalData("", 0x0001)},
      {"a SNAC cut short", false, Hex("00 17 00 06"), RefusalData("", 0x0001, 0)},
      {"key request after a channel-1 login", true, KeyRequest("1001"),
       RefusalData("1001", 0x0001)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = connect();
    ASSERT_TRUE(client);
    // The channel-1 login runs to its channel-4 reply first; the key request that follows is
    // refused and names UIN 1001.
    if (row.loginFirst) {
      client->sendFlap(1, LoginRequestData("1001", PasswordOf(kAnn)));
      const std::optional<Flap> reply = client->readFlap();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->channel(), 4);
    }
    client->sendFlap(2, row.snac);
    const std::optional<Flap> refusal = client->readFlap();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->channel(), 2);
    // The refusal names no UIN when the SNAC carries none. A SNAC holding only family and subtype
    // gets request id 0.
    EXPECT_EQ(refusal->data(), row.refusal);
    EXPECT_TRUE(client->expectClosed());
  }
  // Expects one log line per refused row, counted with std::size(rows).
  EXPECT_TRUE(log_->waitForCount("SNAC before login refused", std::size(rows)));
  // After all the refusals, the server still takes a normal login.
  EXPECT_TRUE(login(kAnn));
}

}  // namespace
}  // namespace servertest
