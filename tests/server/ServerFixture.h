// A running local server with four accounts, and the client's side of the
// login and the handshake, step by step, as the client sends them. Each
// step checks the server's answers in the order the client relies on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/LocalServer.h"

#include "LogLines.h"
#include "TestClient.h"

namespace servertest {

inline std::string PasswordOf(std::uint32_t uin) {
  return "pw" + std::to_string(uin);
}

// The 37-byte direct-connection block of the client's status SNAC, with a
// port that tells the users apart.
inline std::string DcBlock(std::uint32_t uin) {
  return Hex("C0 A8 01 0A") + U32(uin % 60000 + 1024) + Hex("04") + Hex("00 08") +
         Hex("12 34 56 78") + Hex("00 00 00 50") + Hex("00 00 00 03") + std::string(14, '\0');
}

// The four identifiers the fixture's clients announce in SNAC(2,0x04).
inline std::string AnnouncedCapabilities() {
  return Hex("09 46 13 49 4C 7F 11 D1 82 22 44 45 53 54 00 00"
             "97 B1 27 51 24 3C 43 34 AD 22 D6 AB F7 3F 14 92"
             "2E 7A 64 75 FA DF 4D C8 88 6F EA 35 95 FD B6 DF"
             "09 46 13 44 4C 7F 11 D1 82 22 44 45 53 54 00 00");
}

// Checks a SNAC(3,0x0B) body: UIN, warning 0, the TLVs in the order
// status, direct-connection block, external address (loopback), sign-on
// time (between `from` and `to`), idle 0, and the capability identifiers
// when the user announced some.
inline void ExpectUserOnline(const Flap& flap, std::uint32_t uin, std::uint32_t status, std::time_t from,
                      std::time_t to, const std::string& capabilities = AnnouncedCapabilities()) {
  ASSERT_TRUE(flap.isSnac(0x0003, 0x000B));
  const std::string tail =
      Hex("00 04 00 02 00 00") + (capabilities.empty() ? "" : Tlv(0x000D, capabilities));
  const std::string head = ByteText(std::to_string(uin)) + U16(0) +
                           U16(capabilities.empty() ? 5 : 6) +
                           Tlv(0x0006, U32(status)) + Tlv(0x000C, DcBlock(uin)) +
                           Tlv(0x000A, Hex("7F 00 00 01")) + Hex("00 03 00 04");
  const std::string_view body = flap.body();
  ASSERT_EQ(body.size(), head.size() + 4 + tail.size());
  EXPECT_EQ(body.substr(0, head.size()), head);
  const std::uint32_t signOn = ReadU32(body, head.size());
  EXPECT_GE(signOn, static_cast<std::uint32_t>(from));
  EXPECT_LE(signOn, static_cast<std::uint32_t>(to));
  EXPECT_EQ(body.substr(head.size() + 4), tail);
}

struct Redirect {
  std::string address;
  std::string cookie;
};

class ServerTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kAnn = 1001;
  static constexpr std::uint32_t kBob = 1002;
  static constexpr std::uint32_t kCid = 1003;

  ServerTest() = default;
  explicit ServerTest(server::ServerOptions options)
      : options_(std::move(options)), server_(options_) {}

  void SetUp() override {
    port_ = server_.start();
    ASSERT_NE(port_, 0) << server_.error();
    for (const std::uint32_t uin : {kAnn, kBob, kCid}) server_.addAccount(uin, PasswordOf(uin));
  }

  // Connects and takes the hello: channel 1, the 4 bytes 00 00 00 01.
  std::unique_ptr<TestClient> connect() {
    auto client = std::make_unique<TestClient>(port_);
    const std::optional<Flap> hello = client->readFlap();
    if (!hello || hello->channel() != 1 || hello->data() != Hex("00 00 00 01")) {
      ADD_FAILURE() << "no 4-byte channel-1 hello";
      return nullptr;
    }
    return client;
  }

  // A good login: the reply names this server and carries a 256-byte
  // cookie; the client then signs off and closes, as a client does.
  std::optional<Redirect> login(std::uint32_t uin) {
    std::unique_ptr<TestClient> client = connect();
    if (!client) return std::nullopt;
    client->sendFlap(1, LoginRequestData(std::to_string(uin), PasswordOf(uin)));
    const std::optional<Flap> reply = client->readFlap();
    if (!reply) return std::nullopt;
    const auto tlvs = Tlvs(reply->data());
    if (reply->channel() != 4 || tlvs.size() != 3 || tlvs[0].first != 0x0001 ||
        tlvs[0].second != std::to_string(uin) || tlvs[1].first != 0x0005 ||
        tlvs[2].first != 0x0006 || tlvs[2].second.size() != 256) {
      ADD_FAILURE() << "not a good login reply: channel " << int{reply->channel()} << ", "
                    << tlvs.size() << " TLVs";
      return std::nullopt;
    }
    EXPECT_EQ(tlvs[1].second, "127.0.0.1:" + std::to_string(port_));
    client->sendFlap(4, "");
    loginSent_[uin] = client->sent();
    return Redirect{tlvs[1].second, tlvs[2].second};
  }

  // The main server from the hello to SNAC(9,0x03).
  std::unique_ptr<TestClient> handshake(const std::string& cookie) {
    std::unique_ptr<TestClient> client = connect();
    if (!client) return nullptr;
    client->sendFlap(1, CookieData(cookie));
    const std::optional<Flap> families = client->expectSnac(0x0001, 0x0003);
    if (!families) return nullptr;
    EXPECT_EQ(families->body(), Hex("0001 0002 0003 0004 0009 0013 0015 0017"));

    client->sendSnac(0x0001, 0x0017,
                     Hex("0001 0003 0013 0002 0002 0001 0003 0001 0015 0001 0004 0001 0006 0001 "
                         "0009 0001 000A 0001 000B 0001"));
    const std::optional<Flap> versions = client->expectSnac(0x0001, 0x0018);
    if (!versions || !client->expectSnac(0x0001, 0x0013)) return nullptr;
    // The pairs of the families this server serves, in the client's order.
    EXPECT_EQ(versions->body(),
              Hex("0001 0003 0013 0002 0002 0001 0003 0001 0015 0001 0004 0001 0009 0001"));

    client->sendSnac(0x0001, 0x0006);
    const std::optional<Flap> rates = client->expectSnac(0x0001, 0x0007);
    if (!rates) return nullptr;
    rateInfo_ = std::string(rates->body());

    client->sendSnac(0x0001, 0x0008, Hex("0001 0002 0003 0004 0005"));
    client->sendSnac(0x0004, 0x0002, Hex("0000 00000003 1F40 03E7 03E7 00000000"));
    client->sendSnac(0x0001, 0x000E);
    client->sendSnac(0x0002, 0x0002);
    client->sendSnac(0x0003, 0x0002);
    client->sendSnac(0x0004, 0x0004);
    client->sendSnac(0x0009, 0x0002);
    for (const auto& [family, subtype] : {std::pair<std::uint16_t, std::uint16_t>{0x0001, 0x000F},
                                          {0x0002, 0x0003},
                                          {0x0003, 0x0003},
                                          {0x0004, 0x0005},
                                          {0x0009, 0x0003}}) {
      if (!client->expectSnac(family, subtype)) return nullptr;
    }
    return client;
  }

  // The client's last handshake step, ending with client ready; without
  // `capabilities` the client sends no SNAC(2,0x04).
  static void complete(TestClient& client, const std::vector<std::uint32_t>& contacts,
                       std::uint32_t status, const std::string& dcBlock,
                       const std::optional<std::string>& capabilities = AnnouncedCapabilities()) {
    if (capabilities) client.sendSnac(0x0002, 0x0004, Tlv(0x0005, *capabilities));
    if (!contacts.empty()) {
      std::string list;
      for (const std::uint32_t uin : contacts) list += ByteText(std::to_string(uin));
      client.sendSnac(0x0003, 0x0004, list);
    }
    client.sendSnac(0x0009, 0x0007);
    client.sendSnac(0x0001, 0x0011, U32(0));
    client.sendSnac(0x0001, 0x001E,
                    Tlv(0x0006, U32(status)) + Tlv(0x0008, U16(0)) + Tlv(0x000C, dcBlock));
    std::string ready;
    for (const std::uint16_t family :
         {0x0001, 0x0013, 0x0002, 0x0003, 0x0015, 0x0004, 0x0006, 0x0009, 0x000A, 0x000B}) {
      const std::uint16_t version = family == 0x0001 ? 3 : family == 0x0013 ? 2 : 1;
      ready += U16(family) + U16(version) + U16(family == 0x0002 ? 0x0101 : 0x0110) + U16(0x047B);
    }
    client.sendSnac(0x0001, 0x0002, ready);
  }

  // Login, handshake and completion; the server has the user online.
  std::unique_ptr<TestClient> goOnline(
      std::uint32_t uin, const std::vector<std::uint32_t>& contacts, std::uint32_t status = 0,
      const std::optional<std::string>& capabilities = AnnouncedCapabilities()) {
    const std::optional<Redirect> redirect = login(uin);
    if (!redirect) return nullptr;
    std::unique_ptr<TestClient> client = handshake(redirect->cookie);
    if (!client) return nullptr;
    complete(*client, contacts, status, DcBlock(uin), capabilities);
    if (!server_.waitOnline(uin)) {
      ADD_FAILURE() << uin << " is not online";
      return nullptr;
    }
    return client;
  }

  // What server_ was made with, for a test that starts another like it.
  const server::ServerOptions options_{};
  server::LocalServer server_;
  std::uint16_t port_ = 0;
  // What each login connection sent, by UIN.
  std::map<std::uint32_t, std::vector<std::string>> loginSent_;
  // The body of the last SNAC(1,0x07) a handshake got.
  std::string rateInfo_;
};

// A ServerTest whose server's log lines are kept in log_.
class LoggedServerTest : public ServerTest {
 protected:
  LoggedServerTest() : LoggedServerTest(server::ServerOptions{}) {}
  explicit LoggedServerTest(server::ServerOptions options)
      : LoggedServerTest(std::move(options), std::make_shared<LogLines>()) {}

  std::shared_ptr<LogLines> log_;

 private:
  LoggedServerTest(server::ServerOptions options, std::shared_ptr<LogLines> log)
      : ServerTest(LoggedTo(std::move(options), log)), log_(std::move(log)) {}

  static server::ServerOptions LoggedTo(server::ServerOptions options,
                                        const std::shared_ptr<LogLines>& log) {
    options.log = [log](const std::string& line) { log->add(line); };
    return options;
  }
};

}  // namespace servertest
