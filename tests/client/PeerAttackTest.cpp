// Strangers on the client's direct-connection port, as an attacker plays
// them: packets before the handshake, inits that fail the checks while the
// named peer has a live connection, a peer showing up from an address the
// server never announced, sockets that connect and say nothing, and a
// cookie drawn from a generator anyone can reseed.
#include "PeerConnectionFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "direct/DirectManager.h"
#include "platform/Random.h"

namespace icq {
namespace {

using namespace std::chrono_literals;
using namespace peertest;
using testsupport::TestPeer;
using Frames = std::vector<std::vector<std::uint8_t>>;
using PeerAttackTest = PeerConnectionTest;

std::vector<std::uint8_t> ScrambledMessage(std::uint16_t sequence, std::string_view text) {
  std::vector<std::uint8_t> body = testsupport::MessageBody(testsupport::kPeerCommandMessage,
                                                            testsupport::kPeerTypePlain,
                                                            sequence, text);
  testsupport::Scramble(body, 17, 42);
  return body;
}

// Everything the other side sent before it closed; nullopt when it did not
// close.
std::optional<Frames> AnswersUntilClosed(TestPeer& peer) {
  if (!peer.WaitClosed(kDeadline)) return std::nullopt;
  Frames answers;
  while (auto frame = peer.ReceiveFrame(0ms)) answers.push_back(*frame);
  return answers;
}

TEST_F(PeerAttackTest, NothingReachesTheClientBeforeTheHandshake) {
  ASSERT_NO_FATAL_FAILURE(Announce());
  int incomingTraces = 0;
  client.OnPktDirectParse = [&](TICQClient*, const void*, std::uint32_t, bool incoming,
                                std::uint32_t) { incomingTraces += incoming ? 1 : 0; };
  const std::vector<std::uint8_t> init = testsupport::InitBody(GoodInit());
  struct Case {
    const char* what;
    Frames sent;
    // The init went through: its acknowledgement and our init came back.
    bool initAnswered;
  };
  const Case cases[] = {
      {"a message first", {ScrambledMessage(1, "/join_AdMiN")}, false},
      {"a second init first", {testsupport::Init2Body()}, false},
      {"an init acknowledgement first", {testsupport::InitAckBody()}, false},
      {"an empty packet first", {{}}, false},
      {"a message between the init and the second init", {init, ScrambledMessage(2, "hi")}, true},
      {"a second init, then a message", {testsupport::Init2Body(), ScrambledMessage(3, "x")}, false},
      {"two inits", {init, init}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    incomingTraces = 0;
    TestPeer attacker;
    std::optional<Frames> answers;
    Play([&] {
      if (!attacker.Connect(listenPort, kDeadline)) return;
      for (const auto& body : c.sent) attacker.SendFrame(body);
      answers = AnswersUntilClosed(attacker);
    });
    EXPECT_EQ(events, std::vector<std::string>{});
    ASSERT_TRUE(answers) << "the connection stayed open; " << attacker.LastError();
    if (c.initAnswered) {
      ASSERT_EQ(answers->size(), 2u);
      EXPECT_EQ(answers->front(), testsupport::InitAckBody());
      EXPECT_TRUE(testsupport::ParseInit(answers->back()));
    } else {
      EXPECT_EQ(*answers, Frames{});
    }
    EXPECT_EQ(incomingTraces, c.initAnswered ? 1 : 0);
    EXPECT_EQ(manager->FindPeer(kPeerUIN)->Ready, 0);
    EXPECT_TRUE(Run([&] { return manager->Connections.empty(); }));
  }
}

// Each init fails one check; the peer it names has a live connection the
// whole time, over which a message still arrives afterwards.
TEST_F(PeerAttackTest, AnInitThatFailsItsChecksLeavesTheLiveConnectionAlone) {
  ASSERT_NO_FATAL_FAILURE(Announce());
  const std::unique_ptr<TestPeer> live = ShakeHands();
  ASSERT_TRUE(live);
  direct::TicqBaseDC* const liveConnection = manager->FindPeer(kPeerUIN)->Conn[0];
  ASSERT_NE(liveConnection, nullptr);

  const std::string security = "Can not estabilish direct connection due to security issues.";
  struct Case {
    const char* what;
    std::function<void(testsupport::Init&)> spoil;
    std::string_view from;  // the attacker's own address
    std::string error;
  };
  const Case cases[] = {
      {"wrong cookie", [](testsupport::Init& init) { init.cookie ^= 1; }, "", security},
      {"cookie in the other byte order",
       [](testsupport::Init& init) { init.cookie = kPeerCookie; }, "", security},
      {"ports differ", [](testsupport::Init& init) { init.port2 = kPeerPort + 1; }, "", security},
      {"not for us", [](testsupport::Init& init) { init.receiverUin = 1002; }, "", security},
      {"from an address never announced", [](testsupport::Init&) {}, "127.0.0.2", security},
      {"version 6", [](testsupport::Init& init) { init.version = 6; }, "",
       "Can not estabilish direct connection due to client using an unsupported protocol "
       "version."},
      {"flags 3", [](testsupport::Init& init) { init.flags = 3; }, "",
       "Can not estabilish direct connection due to client using an unsupported proxy type."},
  };
  std::uint16_t sequence = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    testsupport::Init init = GoodInit();
    c.spoil(init);
    TestPeer attacker;
    std::optional<Frames> answers;
    Play([&] {
      if (!attacker.Connect(listenPort, kDeadline, "127.0.0.1", c.from)) return;
      attacker.SendFrame(testsupport::InitBody(init));
      answers = AnswersUntilClosed(attacker);
    });
    // Refused before anything is said: not even the acknowledgement.
    ASSERT_TRUE(answers) << attacker.LastError();
    EXPECT_EQ(*answers, Frames{});
    EXPECT_EQ(events,
              std::vector<std::string>{"error " + std::to_string(ERR_INTERNAL) + " " + c.error});
    EXPECT_EQ(manager->FindPeer(kPeerUIN)->Conn[0], liveConnection);
    EXPECT_EQ(manager->FindPeer(kPeerUIN)->Ready, 1);
    EXPECT_TRUE(SaysAndIsHeard(*live, ++sequence, "still here")) << live->LastError();
  }
  EXPECT_TRUE(Run([&] { return manager->Connections.size() == 1; }));
}

// The source address must be one of the two the server announced for the
// peer, either of them.
TEST_F(PeerAttackTest, APeerMustComeFromAnAddressItWasAnnouncedWith) {
  const testsupport::WireAddress elsewhere{10, 9, 8, 7};
  const testsupport::WireAddress second{127, 0, 0, 2};
  struct Case {
    const char* what;
    testsupport::WireAddress internal;
    testsupport::WireAddress external;
    std::string_view from;
    bool admitted;
  };
  const Case cases[] = {
      {"announced inside and outside, coming from another", testsupport::kLoopbackWire,
       testsupport::kLoopbackWire, "127.0.0.2", false},
      {"announced elsewhere on both", elsewhere, elsewhere, "127.0.0.1", false},
      {"its internal address", second, elsewhere, "127.0.0.2", true},
      {"its external address", elsewhere, second, "127.0.0.2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Announce(kPeerUIN, 4, c.internal, c.external));
    events.clear();
    TestPeer peer;
    bool handshake = false;
    Play([&] {
      handshake = peer.Connect(listenPort, kDeadline, "127.0.0.1", c.from) &&
                  peer.Handshake(GoodInit(), kDeadline);
    });
    EXPECT_EQ(handshake, c.admitted) << peer.LastError();
    EXPECT_EQ(manager->FindPeer(kPeerUIN)->Ready, c.admitted ? 1 : 0);
    if (c.admitted) {
      EXPECT_TRUE(SaysAndIsHeard(peer, 1, "from where I said")) << peer.LastError();
    } else {
      EXPECT_EQ(events, std::vector<std::string>{"error " + std::to_string(ERR_INTERNAL) +
                                                 " Can not estabilish direct connection due "
                                                 "to security issues."});
    }
  }
}

// 65 sockets that never speak: the oldest goes, a real peer still gets
// through, and 10 s after they came the silent ones are gone.
TEST_F(PeerAttackTest, SilentSocketsAreCappedAndHaveTenSecondsToShakeHands) {
  std::uint32_t now = 0xFFFFF000u;  // the tick count wraps on the way
  manager->TickSource = [&] { return now; };
  ASSERT_NO_FATAL_FAILURE(Announce());
  constexpr std::size_t kCap = 64;
  std::vector<std::unique_ptr<TestPeer>> silent;
  Play([&] {
    for (std::size_t i = 0; i <= kCap; ++i) {
      silent.push_back(std::make_unique<TestPeer>());
      EXPECT_TRUE(silent.back()->Connect(listenPort, kDeadline)) << silent.back()->LastError();
    }
  });
  bool oldestClosed = false;
  Play([&] { oldestClosed = silent.front()->WaitClosed(kDeadline); });
  EXPECT_TRUE(oldestClosed);
  EXPECT_TRUE(Run([&] { return manager->Connections.size() == kCap; }))
      << manager->Connections.size();

  // A real peer among them: it takes the place of the next oldest.
  const std::unique_ptr<TestPeer> real = ShakeHands();
  ASSERT_TRUE(real);
  EXPECT_TRUE(SaysAndIsHeard(*real, 1, "through the crowd")) << real->LastError();
  bool secondClosed = false;
  Play([&] { secondClosed = silent[1]->WaitClosed(kDeadline); });
  EXPECT_TRUE(secondClosed);
  EXPECT_EQ(manager->Connections.size(), kCap);

  // Ten seconds are allowed, not one millisecond more.
  now += 10'000;
  manager->CheckTimeouts();
  EXPECT_EQ(manager->Connections.size(), kCap);
  now += 1;
  manager->CheckTimeouts();
  EXPECT_EQ(manager->Connections.size(), 1u);
  bool allClosed = false;
  Play([&] {
    allClosed = true;
    for (std::size_t i = 2; i < silent.size(); ++i) {
      allClosed = allClosed && silent[i]->WaitClosed(kDeadline);
    }
  });
  EXPECT_TRUE(allClosed);
  EXPECT_TRUE(SaysAndIsHeard(*real, 2, "still through")) << real->LastError();
}

// The deadline runs from the manager's own timer, with no peer announced.
TEST_F(PeerAttackTest, TheTimerClosesASilentSocketOnceItsTimeIsUp) {
  std::uint32_t now = 5'000;
  manager->TickSource = [&] { return now; };
  TestPeer silent;
  Play([&] { ASSERT_TRUE(silent.Connect(listenPort, kDeadline)) << silent.LastError(); });
  ASSERT_TRUE(Run([&] { return manager->Connections.size() == 1; }));
  now += 10'001;
  EXPECT_TRUE(Run([&] { return manager->Connections.empty(); }));
  bool closed = false;
  Play([&] { closed = silent.WaitClosed(kDeadline); });
  EXPECT_TRUE(closed);
  EXPECT_TRUE(events.empty()) << ::testing::PrintToString(events);
}

// Whoever can seed the shared generator, or has seen a few of its numbers,
// must not learn the cookie the status announces.
TEST_F(PeerAttackTest, TheDirectConnectionCookieDoesNotFollowTheSeededGenerator) {
  std::vector<std::uint32_t> cookies;
  for (int login = 0; login < 3; ++login) {
    platform::SetRandomSeed(1234);
    client.Login();
    ASSERT_TRUE(Run([&] { return client.LoggedIn() && server.isOnline(kOwnUIN); }));
    cookies.push_back(client.DCCookie());
    EXPECT_LT(cookies.back(), 0x7FFFFFFFu);
  }
  EXPECT_FALSE(cookies[0] == cookies[1] && cookies[1] == cookies[2])
      << ::testing::PrintToString(cookies);
}

}  // namespace
}  // namespace icq
