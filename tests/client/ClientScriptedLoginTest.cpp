// The client's whole login against scripted login and main servers: every
// byte it sends, in order, compared with bytes written out by hand.
#include "client/ICQClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dispatcher.h"
#include "support/ScriptedServer.h"

namespace icq {
namespace {

using namespace std::chrono_literals;
using testsupport::ScriptedPeer;
using testsupport::ScriptedServer;

std::string Hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

std::string Flap(std::uint8_t channel, std::uint16_t seq, const std::string& data) {
  std::string out = {'\x2A',
                     static_cast<char>(channel),
                     static_cast<char>(seq >> 8),
                     static_cast<char>(seq & 0xFF),
                     static_cast<char>(data.size() >> 8),
                     static_cast<char>(data.size() & 0xFF)};
  return out + data;
}

std::string Snac(std::uint16_t family, std::uint16_t subtype, const std::string& body = {}) {
  std::string out = {static_cast<char>(family >> 8),
                     static_cast<char>(family & 0xFF),
                     static_cast<char>(subtype >> 8),
                     static_cast<char>(subtype & 0xFF),
                     0,
                     0,
                     0,
                     0,
                     0,
                     0};
  return out + body;
}

struct Received {
  std::uint8_t channel = 0;
  std::uint16_t seq = 0;
  std::string data;
};

Received ReadFlap(ScriptedPeer& peer) {
  const std::string header = peer.readExactly(6);
  Received flap;
  if (header.size() != 6) return flap;
  flap.channel = static_cast<std::uint8_t>(header[1]);
  flap.seq = static_cast<std::uint16_t>(static_cast<std::uint8_t>(header[2]) << 8 |
                                        static_cast<std::uint8_t>(header[3]));
  const std::size_t length =
      static_cast<std::uint8_t>(header[4]) << 8 | static_cast<std::uint8_t>(header[5]);
  EXPECT_EQ(header[0], '\x2A');
  flap.data = peer.readExactly(length);
  return flap;
}

class ClientScriptedLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Dispatcher::instance().reset();
    platform::Dispatcher::instance().bindToCurrentThread();
    client.OnLogin = [this](TICQClient*) { events.push_back("login"); };
    client.OnConnectionFailed = [this](TICQClient*) { events.push_back("failed"); };
    client.OnError = [this](TICQClient*, TErrorType type, const std::string& text) {
      events.push_back("error " + std::to_string(type) + " " + text);
    };
  }
  void TearDown() override { platform::Dispatcher::instance().reset(); }

  bool Run(const std::function<bool()>& condition) {
    return platform::Dispatcher::instance().runUntil(condition, 30'000ms);
  }

  // Plays the servers' side on a thread of its own with blocking reads,
  // while this thread runs the dispatcher for the client.
  void Script(const std::function<void()>& body) {
    std::atomic<bool> done{false};
    std::thread server([&] {
      body();
      done = true;
      platform::Dispatcher::instance().wake();
    });
    EXPECT_TRUE(Run([&] { return done.load(); }));
    server.join();
  }

  TICQClient client;
  std::vector<std::string> events;
};

// The login request for UIN 12345678 and the password "secret", with the
// password XORed with the sign-on table F3 26 81 C4 39 86.
const std::string kLoginRequest =
    Hex("00 00 00 01"
        " 00 01 00 08 31 32 33 34 35 36 37 38"
        " 00 02 00 06 80 43 E2 B6 5C F2"
        " 00 03 00 33"
        " 49 43 51 20 49 6E 63 2E 20 2D 20 50 72 6F 64 75 63 74 20 6F 66 20 49 43 51 20 28 54 4D 29"
        " 2E 32 30 30 33 62 2E 35 2E 35 36 2E 31 2E 33 39 31 36 2E 38 35"
        " 00 16 00 02 01 0A 00 17 00 02 00 05 00 18 00 02 00 25 00 19 00 02 00 01"
        " 00 1A 00 02 0E 90 00 14 00 04 00 00 00 55 00 0F 00 02 65 6E 00 0E 00 02 75 73");

TEST_F(ClientScriptedLoginTest, SendsEveryLoginPacketByteForByte) {
  ScriptedServer login;
  ScriptedServer main;
  client.ICQServer = "127.0.0.1";
  client.ICQPort = login.port();
  client.UIN = 12345678;
  client.Password = "secret";
  // Without a direct-connection manager the status block is all known
  // bytes; the manager's own announcement is tested against the server.
  client.DisableDirectConnections = true;
  client.ContactList = {"0042", "not a number"};
  const std::uint16_t first = client.Seq();
  client.Login();

  // Kept open after the script: the client stays online.
  std::unique_ptr<ScriptedPeer> loginPeer;
  std::unique_ptr<ScriptedPeer> mainPeer;
  Script([&] {
    loginPeer = login.accept();
    if (!loginPeer) return ADD_FAILURE();
    loginPeer->write(Flap(1, 0x1111, Hex("00 00 00 01")));
    Received request = ReadFlap(*loginPeer);
    EXPECT_EQ(request.channel, 1);
    EXPECT_EQ(request.seq, first);
    EXPECT_EQ(request.data, kLoginRequest);

    // The reply names the main server; the client signs off and goes there.
    const std::string address = "127.0.0.1:" + std::to_string(main.port());
    const std::string cookie = "COOKIE-BYTES";
    std::string reply = Hex("00 01 00 08") + "12345678";
    reply += Hex("00 05") + std::string{0, static_cast<char>(address.size())} + address;
    reply += Hex("00 06") + std::string{0, static_cast<char>(cookie.size())} + cookie;
    loginPeer->write(Flap(4, 0x1112, reply));
    Received signOff = ReadFlap(*loginPeer);
    EXPECT_EQ(signOff.channel, 4);
    EXPECT_EQ(signOff.seq, static_cast<std::uint16_t>(first + 1));
    EXPECT_EQ(signOff.data, "");
    EXPECT_TRUE(loginPeer->waitForClose());

    mainPeer = main.accept();
    if (!mainPeer) return ADD_FAILURE();
    mainPeer->write(Flap(1, 0x2000, Hex("00 00 00 01")));
    Received cookiePacket = ReadFlap(*mainPeer);
    EXPECT_EQ(cookiePacket.channel, 1);
    EXPECT_EQ(cookiePacket.data, Hex("00 00 00 01 00 06 00 0C") + cookie);

    mainPeer->write(Flap(2, 0x2001, Snac(1, 3, Hex("00 01 00 02 00 03 00 04"))));
    EXPECT_EQ(ReadFlap(*mainPeer).data,
              Snac(1, 0x17,
                   Hex("00 01 00 03 00 13 00 02 00 02 00 01 00 03 00 01 00 15 00 01"
                       " 00 04 00 01 00 06 00 01 00 09 00 01 00 0A 00 01 00 0B 00 01")));
    mainPeer->write(Flap(2, 0x2002, Snac(1, 0x13, Hex("00 04"))));
    EXPECT_EQ(ReadFlap(*mainPeer).data, Snac(1, 6));
    mainPeer->write(Flap(2, 0x2003, Snac(1, 7, Hex("00 00"))));
    const std::vector<std::string> afterRates = {
        Snac(1, 8, Hex("00 01 00 02 00 03 00 04 00 05")),
        Snac(4, 2, Hex("00 00 00 00 00 03 1F 40 03 E7 03 E7 00 00 00 00")),
        Snac(1, 0x0E),
        Snac(2, 2),
        Snac(3, 2),
        Snac(4, 4),
        Snac(9, 2)};
    for (const std::string& expected : afterRates) EXPECT_EQ(ReadFlap(*mainPeer).data, expected);

    mainPeer->write(Flap(2, 0x2004, Snac(9, 3)));
    EXPECT_EQ(ReadFlap(*mainPeer).data,
              Snac(2, 4,
                   Hex("00 05 00 40"
                       " 09 46 13 49 4C 7F 11 D1 82 22 44 45 53 54 00 00"
                       " 97 B1 27 51 24 3C 43 34 AD 22 D6 AB F7 3F 14 92"
                       " 2E 7A 64 75 FA DF 4D C8 88 6F EA 35 95 FD B6 DF"
                       " 09 46 13 44 4C 7F 11 D1 82 22 44 45 53 54 00 00")));
    // The contact "0042" goes up as "42"; the line that is no UIN is left out.
    EXPECT_EQ(ReadFlap(*mainPeer).data, Snac(3, 4, Hex("02 34 32")));
    EXPECT_EQ(ReadFlap(*mainPeer).data, Snac(9, 7));
    EXPECT_EQ(ReadFlap(*mainPeer).data, Snac(1, 0x11, Hex("00 00 00 00")));
    EXPECT_EQ(ReadFlap(*mainPeer).data,
              Snac(1, 0x1E,
                   Hex("00 06 00 04 00 00 00 00 00 08 00 02 00 00 00 0C 00 25"
                       " 00 00 00 00 00 00 00 00 04 00 08 00 00 00 00 00 00 00 50"
                       " 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00")));
    Received ready = ReadFlap(*mainPeer);
    std::string readyBody;
    for (const std::uint16_t family : {1, 0x13, 2, 3, 0x15, 4, 6, 9, 0x0A, 0x0B}) {
      const std::uint16_t version = family == 1 ? 3 : family == 0x13 ? 2 : 1;
      const std::uint16_t tool = family == 2 ? 0x0101 : 0x0110;
      for (const std::uint16_t value : {family, version, tool, std::uint16_t{0x047B}}) {
        readyBody.push_back(static_cast<char>(value >> 8));
        readyBody.push_back(static_cast<char>(value & 0xFF));
      }
    }
    EXPECT_EQ(ready.data, Snac(1, 2, readyBody));
  });
  ASSERT_TRUE(Run([&] { return !events.empty(); }));
  EXPECT_EQ(events, std::vector<std::string>{"login"});
  EXPECT_TRUE(client.LoggedIn());
}

TEST_F(ClientScriptedLoginTest, AHelloOfAnotherLengthEndsTheLoginStage) {
  ScriptedServer login;
  client.ICQServer = "127.0.0.1";
  client.ICQPort = login.port();
  client.UIN = 1001;
  client.Password = "pw";
  client.Login();
  std::unique_ptr<ScriptedPeer> peer;
  Script([&] {
    peer = login.accept();
    if (!peer) return ADD_FAILURE();
    // Six data bytes: nothing is sent back, but the next hello counts as the
    // main server's and gets the (still empty) cookie.
    peer->write(Flap(1, 1, Hex("00 00 00 01 00 00")));
    peer->write(Flap(1, 2, Hex("00 00 00 01")));
    EXPECT_EQ(ReadFlap(*peer).data, Hex("00 00 00 01 00 06 00 00"));
  });
}

TEST_F(ClientScriptedLoginTest, MalformedAndRefusedReplies) {
  struct Row {
    const char* what;
    std::string reply;
    std::vector<std::string> events;
    bool closes;
  };
  const Row rows[] = {
      {"bad password keeps the socket",
       Hex("00 01 00 02 31 30 00 04 00 01 58"),
       {"error 6 Bad password", "failed"},
       false},
      {"cookie of the wrong type",
       Hex("00 01 00 02 31 30 00 05 00 03 61 3A 31 00 07 00 01 43"),
       {"error 4 Received malformed login packet", "failed"},
       true},
      {"no UIN first",
       Hex("00 05 00 03 61 3A 31"),
       {"error 4 Received malformed login packet", "failed"},
       true},
      {"unknown second TLV",
       Hex("00 01 00 02 31 30 00 09 00 00"),
       {"error 4 Received malformed login packet", "failed"},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    events.clear();
    ScriptedServer login;
    client.ICQServer = "127.0.0.1";
    client.ICQPort = login.port();
    client.UIN = 10;
    client.Password = "pw";
    client.Login();
    std::unique_ptr<ScriptedPeer> peer;
    Script([&] {
      peer = login.accept();
      if (!peer) return ADD_FAILURE();
      peer->write(Flap(1, 1, Hex("00 00 00 01")));
      EXPECT_EQ(ReadFlap(*peer).channel, 1);
      peer->write(Flap(4, 2, row.reply));
    });
    ASSERT_TRUE(Run([&] { return events.size() >= row.events.size(); }));
    EXPECT_EQ(events, row.events);
    if (row.closes) {
      EXPECT_TRUE(peer->waitForClose());
    } else {
      // Still open both ways: another hello on it is answered, with the
      // cookie packet (empty, as no cookie came).
      Script([&] {
        peer->write(Flap(1, 3, Hex("00 00 00 01")));
        const Received answer = ReadFlap(*peer);
        EXPECT_EQ(answer.channel, 1);
        EXPECT_EQ(answer.data, Hex("00 00 00 01 00 06 00 00"));
      });
    }
  }
}

}  // namespace
}  // namespace icq
