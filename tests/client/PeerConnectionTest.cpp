// The client's direct connections end to end: the local server announces a
// peer to a logged-in client, and a test peer that speaks the v8 protocol
// on its own connects to the client's listening port: handshake, refusals,
// every kind of peer message, replacement, idle timeout and bad input.
#include "PeerConnectionFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/PortUtils.h"

namespace icq {
namespace {

using namespace std::chrono_literals;
using namespace peertest;
using testsupport::TestPeer;

TEST_F(PeerConnectionTest, HandshakeThenEveryKindOfMessage) {
  ASSERT_NO_FATAL_FAILURE(Announce());
  // The client stores the notification's cookie bytes read little-endian.
  EXPECT_EQ(manager->FindPeer(kPeerUIN)->Cookie, ByteSwap(kPeerCookie));

  TestPeer peer;
  bool handshake = false;
  Play([&] {
    handshake = peer.Connect(listenPort, kDeadline) && peer.Handshake(GoodInit(), kDeadline);
  });
  ASSERT_TRUE(handshake) << peer.LastError();
  // Our init names the peer, our port twice, flags 4 and the peer's cookie
  // as the peer wrote it.
  ASSERT_TRUE(peer.LastInit());
  const testsupport::Init& ours = *peer.LastInit();
  EXPECT_EQ(ours.version, 8);
  EXPECT_EQ(ours.receiverUin, kPeerUIN);
  EXPECT_EQ(ours.senderUin, kOwnUIN);
  EXPECT_EQ(ours.port, listenPort);
  EXPECT_EQ(ours.port2, listenPort);
  EXPECT_EQ(ours.flags, 4);
  EXPECT_EQ(ours.cookie, ByteSwap(kPeerCookie));
  EXPECT_EQ(manager->FindPeer(kPeerUIN)->Ready, 1);

  // A plain message: the event, and an acknowledgement with its sequence.
  std::optional<testsupport::PeerMessage> ack;
  Play([&] {
    peer.SendMessage(0x1234, "hello directly");
    ack = peer.ReceiveMessage(kDeadline);
  });
  EXPECT_TRUE(Has("message 5555 hello directly")) << ::testing::PrintToString(events);
  ASSERT_TRUE(ack) << peer.LastError();
  EXPECT_EQ(ack->command, testsupport::kPeerCommandAck);
  EXPECT_EQ(ack->sequence, 0x1234);
  EXPECT_EQ(ack->type, 1);

  // A request for the away message gets the text, with the request's type.
  std::optional<testsupport::PeerMessage> reply;
  Play([&] {
    peer.SendScrambled(testsupport::MessageBody(testsupport::kPeerCommandMessage, 0x03E8, 7, ""));
    reply = peer.ReceiveMessage(kDeadline);
  });
  ASSERT_TRUE(reply) << peer.LastError();
  EXPECT_EQ(reply->command, testsupport::kPeerCommandAck);
  EXPECT_EQ(reply->sequence, 7);
  EXPECT_EQ(reply->type, 0x03E8);
  EXPECT_EQ(reply->text, "out for lunch");

  // The peer's acknowledgement and a cancel are not answered.
  Play([&] {
    peer.SendAck(99);
    peer.SendScrambled(testsupport::MessageBody(testsupport::kPeerCommandCancel, 1, 100, ""));
  });
  ASSERT_TRUE(Run([&] { return Has("ack 99"); }));

  // The extended messages, each acknowledged but the file request.
  std::vector<std::optional<testsupport::PeerMessage>> acks;
  Play([&] {
    using testsupport::ExtendedMessageBody;
    peer.SendScrambled(ExtendedMessageBody(11, "Contacts",
                                           "2\xFE"
                                           "1002\xFE"
                                           "Ann\xFE"
                                           "1003\xFE"
                                           "Bob\xFE"));
    acks.push_back(peer.ReceiveMessage(kDeadline));
    peer.SendScrambled(
        ExtendedMessageBody(12, "Send Web Page Address (URL)", "a page\xFEhttp://x.test/"));
    acks.push_back(peer.ReceiveMessage(kDeadline));
    peer.SendScrambled(ExtendedMessageBody(13, "Web Page Address", "http://no-description.test/"));
    acks.push_back(peer.ReceiveMessage(kDeadline));
    peer.SendScrambled(ExtendedMessageBody(14, "Request For Contacts", "please"));
    acks.push_back(peer.ReceiveMessage(kDeadline));
    peer.SendScrambled(ExtendedMessageBody(
        15, "File", "holiday photos", testsupport::FileRequestTail(5000, "beach.jpg", 123456)));
    // The fence: a message after the file request is the next thing
    // acknowledged.
    peer.SendMessage(16, "after the file");
    acks.push_back(peer.ReceiveMessage(kDeadline));
  });
  ASSERT_EQ(acks.size(), 5u);
  const std::uint16_t expectedSequences[] = {11, 12, 13, 14, 16};
  for (std::size_t i = 0; i < acks.size(); ++i) {
    ASSERT_TRUE(acks[i]) << "acknowledgement " << i;
    EXPECT_EQ(acks[i]->command, testsupport::kPeerCommandAck);
    EXPECT_EQ(acks[i]->sequence, expectedSequences[i]);
  }
  EXPECT_TRUE(Has("contacts 5555 1002=Ann 1003=Bob")) << ::testing::PrintToString(events);
  EXPECT_TRUE(Has("url 5555 [a page] http://x.test/"));
  EXPECT_TRUE(Has("url 5555 [] http://no-description.test/"));
  EXPECT_TRUE(Has("contacts? 5555 please"));
  EXPECT_TRUE(Has("file 5555 holiday photos beach.jpg 123456 port 5000 seq 15"));
  EXPECT_TRUE(Has("message 5555 after the file"));
  EXPECT_FALSE(std::any_of(events.begin(), events.end(),
                           [](const std::string& e) { return e.starts_with("error"); }));
}

TEST_F(PeerConnectionTest, APeerTheServerNeverAnnouncedIsClosedSilently) {
  ASSERT_NO_FATAL_FAILURE(Announce());
  testsupport::Init init = GoodInit();
  init.senderUin = kStranger;
  TestPeer peer;
  std::optional<std::vector<std::uint8_t>> answer;
  bool closed = false;
  Play([&] {
    if (!peer.Connect(listenPort, kDeadline)) return;
    peer.SendFrame(testsupport::InitBody(init));
    closed = peer.WaitClosed(kDeadline);
    answer = peer.ReceiveFrame(100ms);
  });
  EXPECT_TRUE(closed);
  EXPECT_FALSE(answer);
  EXPECT_TRUE(events.empty()) << ::testing::PrintToString(events);
  EXPECT_TRUE(manager->Connections.empty());
}

TEST_F(PeerConnectionTest, WithoutUsableDirectDataTheClientWarns) {
  ASSERT_NO_FATAL_FAILURE(Announce(kPeerUIN, 1));
  ASSERT_TRUE(Run([&] { return !events.empty(); }));
  EXPECT_EQ(events.front(),
            "error " + std::to_string(ERR_WARNING) +
                " Cannot establish direct connection because remote client uses unknown proxy "
                "type");
  EXPECT_EQ(manager->FindPeer(kPeerUIN), nullptr);
}

TEST_F(PeerConnectionTest, ASecondConnectionReplacesTheFirst) {
  ASSERT_NO_FATAL_FAILURE(Announce());
  TestPeer first;
  TestPeer second;
  bool firstClosed = false;
  std::optional<testsupport::PeerMessage> ack;
  Play([&] {
    if (!first.Connect(listenPort, kDeadline) || !first.Handshake(GoodInit(), kDeadline)) return;
    if (!second.Connect(listenPort, kDeadline) || !second.Handshake(GoodInit(), kDeadline)) return;
    firstClosed = first.WaitClosed(kDeadline);
    second.SendMessage(1, "over the second");
    ack = second.ReceiveMessage(kDeadline);
  });
  EXPECT_TRUE(firstClosed) << first.LastError() << second.LastError();
  ASSERT_TRUE(ack) << second.LastError();
  EXPECT_TRUE(Has("message 5555 over the second"));
  EXPECT_EQ(manager->Connections.size(), 1u);
  EXPECT_EQ(manager->FindPeer(kPeerUIN)->Conn[0], manager->Connections.front().get());
}

TEST_F(PeerConnectionTest, NewOnlineDataClosesTheConnectionAndIdleOnesTimeOut) {
  std::uint32_t now = 0xFFFF0000u;  // the tick count wraps on the way
  manager->TickSource = [&] { return now; };
  ASSERT_NO_FATAL_FAILURE(Announce());
  TestPeer peer;
  bool handshake = false;
  Play([&] {
    handshake = peer.Connect(listenPort, kDeadline) && peer.Handshake(GoodInit(), kDeadline);
  });
  ASSERT_TRUE(handshake) << peer.LastError();

  // 300 s of silence are allowed; past 324 s the connection goes.
  now += 300'000;
  manager->CheckTimeouts();
  EXPECT_NE(manager->FindPeer(kPeerUIN)->Conn[0], nullptr);
  now += 24'001;
  manager->CheckTimeouts();
  EXPECT_EQ(manager->FindPeer(kPeerUIN)->Conn[0], nullptr);
  bool closed = false;
  Play([&] { closed = peer.WaitClosed(kDeadline); });
  EXPECT_TRUE(closed);

  // A fresh connection, then new online data for the peer: it is closed and
  // the peer must shake hands again.
  TestPeer again;
  Play([&] {
    handshake = again.Connect(listenPort, kDeadline) && again.Handshake(GoodInit(), kDeadline);
  });
  ASSERT_TRUE(handshake) << again.LastError();
  ASSERT_NO_FATAL_FAILURE(Announce());
  ASSERT_TRUE(Run([&] { return manager->FindPeer(kPeerUIN)->Conn[0] == nullptr; }));
  EXPECT_EQ(manager->FindPeer(kPeerUIN)->Ready, 0);
  Play([&] { closed = again.WaitClosed(kDeadline); });
  EXPECT_TRUE(closed);
}

TEST_F(PeerConnectionTest, BadBytesAfterTheHandshakeNeverHurt) {
  ASSERT_NO_FATAL_FAILURE(Announce());
  TestPeer peer;
  bool handshake = false;
  std::optional<testsupport::PeerMessage> ack;
  Play([&] {
    handshake = peer.Connect(listenPort, kDeadline) && peer.Handshake(GoodInit(), kDeadline);
    if (!handshake) return;
    // Short and garbled packets, a message that fails the checks, the
    // longest body there may be: all dropped, the connection stays.
    peer.SendFrame({});
    peer.SendFrame({0x02});
    peer.SendFrame({0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    std::vector<std::uint8_t> tampered =
        testsupport::MessageBody(testsupport::kPeerCommandMessage, 1, 5, "tampered");
    testsupport::Scramble(tampered, 3, 4);
    tampered[1] ^= 0x10;  // the check byte's position no longer matches
    peer.SendFrame(tampered);
    peer.SendFrame(std::vector<std::uint8_t>(8190, 0x02));
    // Split at every byte, a good message still comes through.
    std::vector<std::uint8_t> good =
        testsupport::MessageBody(testsupport::kPeerCommandMessage, 1, 6, "still here");
    testsupport::Scramble(good, 17, 42);
    std::vector<std::uint8_t> wire;
    wire.push_back(static_cast<std::uint8_t>(good.size() & 0xFF));
    wire.push_back(static_cast<std::uint8_t>(good.size() >> 8));
    for (const std::uint8_t byte : good) wire.push_back(byte);
    for (const std::uint8_t byte : wire) peer.SendRaw({byte});
    ack = peer.ReceiveMessage(kDeadline);
  });
  ASSERT_TRUE(handshake) << peer.LastError();
  ASSERT_TRUE(ack) << peer.LastError();
  EXPECT_EQ(ack->sequence, 6);
  EXPECT_EQ(events, std::vector<std::string>{"message 5555 still here"});

  // A length past what a packet may hold ends the connection.
  bool closed = false;
  Play([&] {
    peer.SendRaw({0xFF, 0x1F});  // 8,191
    closed = peer.WaitClosed(kDeadline);
  });
  EXPECT_TRUE(closed);
  EXPECT_EQ(events.back(), "error " + std::to_string(ERR_INTERNAL) + " Buffer Overrun Error");
  EXPECT_TRUE(Run([&] { return manager->Connections.empty(); }));
}

TEST_F(PeerConnectionTest, HandlersMayLetTheManagerGoWhileItsConnectionIsBusy) {
  ASSERT_NO_FATAL_FAILURE(Announce());
  // A message whose handler disconnects: the manager and the connection
  // that carried the message go, after the event has returned.
  client.OnMessageRecv = [this](TICQClient*, const std::string& text, const std::string&) {
    events.push_back("message " + text);
    client.Disconnect();
  };
  TestPeer peer;
  bool closed = false;
  Play([&] {
    if (!peer.Connect(listenPort, kDeadline) || !peer.Handshake(GoodInit(), kDeadline)) return;
    peer.SendMessage(1, "bye");
    closed = peer.WaitClosed(kDeadline);
  });
  EXPECT_TRUE(closed) << peer.LastError();
  EXPECT_EQ(client.DirectManager(), nullptr);
  EXPECT_TRUE(Has("message bye"));

  // An error handler that logs in again, inside a refused handshake.
  client.Login();
  ASSERT_TRUE(Run([&] { return client.LoggedIn() && server.isOnline(kOwnUIN); }));
  manager = client.DirectManager();
  listenPort = manager->ListenPort;
  ASSERT_NO_FATAL_FAILURE(Announce());
  client.OnError = [this](TICQClient*, TErrorType, const std::string& text) {
    events.push_back("error " + text);
    client.Login();
  };
  testsupport::Init init = GoodInit();
  init.flags = 3;
  TestPeer refused;
  Play([&] {
    if (!refused.Connect(listenPort, kDeadline)) return;
    refused.SendFrame(testsupport::InitBody(init));
    closed = refused.WaitClosed(kDeadline);
  });
  EXPECT_TRUE(closed);
  EXPECT_TRUE(
      Has("error Can not estabilish direct connection due to client using an unsupported "
          "proxy type."));
  EXPECT_NE(client.DirectManager(), manager);
}

TEST_F(PeerConnectionTest, AFloodOfConnectionsThatNeverSpeakIsReleasedWithTheManager) {
  std::vector<std::unique_ptr<TestPeer>> peers;
  Play([&] {
    for (int i = 0; i < 20; ++i) {
      peers.push_back(std::make_unique<TestPeer>());
      peers.back()->Connect(listenPort, kDeadline);
    }
  });
  ASSERT_TRUE(Run([&] { return manager->Connections.size() == 20; }));
  // Half of them hang up before saying anything: released at once.
  for (int i = 0; i < 10; ++i) peers[static_cast<std::size_t>(i)]->Close();
  ASSERT_TRUE(Run([&] { return manager->Connections.size() == 10; }));
  // The rest go with the manager.
  client.Disconnect();
  EXPECT_EQ(client.DirectManager(), nullptr);
  bool allClosed = false;
  Play([&] {
    allClosed = true;
    for (std::size_t i = 10; i < peers.size(); ++i)
      allClosed = peers[i]->WaitClosed(kDeadline) && allClosed;
  });
  EXPECT_TRUE(allClosed);
}

}  // namespace
}  // namespace icq

namespace icq {
namespace {

TEST(DirectManagerTest, WithNoFreePortInTheRangeTheSystemChoosesAndZeroIsAnnounced) {
  platform::Dispatcher::instance().reset();
  platform::Dispatcher::instance().bindToCurrentThread();
  // A port held here for the whole test is the whole range.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t taken = ntohs(address.sin_port);
  net::SetPortRangeFirst(taken);
  net::SetPortRangeLast(taken);
  {
    direct::TDirectControl manager(kOwnUIN);
    EXPECT_EQ(manager.ListenPort, 0);
    EXPECT_EQ(manager.OwnInfo.Port, 0);
    EXPECT_TRUE(manager.Listener->Listening);
  }
  ::close(holder);
  net::SetPortRangeFirst(net::kDefaultPortRangeFirst);
  net::SetPortRangeLast(net::kDefaultPortRangeLast);
  platform::Dispatcher::instance().reset();
}

}  // namespace
}  // namespace icq
