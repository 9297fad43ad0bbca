/*
 * Covers the main server after login. login(uin) yields a Redirect whose cookie handshake presents
 * on a new connection; complete then sends the contact list, status, DC block and client ready,
 * after which the server records a UserState and counts the user online. Presence news goes out as
 * SNAC(3,0x0B) for arrivals and status changes and as SNAC(3,0x0C) for departures. It reaches
 * users who have the user on their list, and a newcomer learns of the online users on its own
 * list. Further tests cover a second login taking over, packets injected by the test, the ways a
 * session ends, and contacts added or removed while online.
 */
#include "server/LocalServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ServerFixture.h"
#include "TestClient.h"

namespace servertest {
namespace {

// Builds the expected body of SNAC(3,0x0C): the departing UIN as ByteText followed by four zero
// bytes.
std::string OfflineBody(std::uint32_t uin) {
  return ByteText(std::to_string(uin)) + Hex("00 00 00 00");
}

using MainServerTest = ServerTest;

TEST_F(MainServerTest, HandshakeRecordsTheClientsAnnouncementsAndEndsOnline) {
  const std::optional<Redirect> redirect = login(kAnn);
  ASSERT_TRUE(redirect);
  auto client = handshake(redirect->cookie);
  ASSERT_TRUE(client);
  // After the handshake alone the user is still offline; it is complete that brings the user
  // online.
  EXPECT_FALSE(server_.isOnline(kAnn));

  complete(*client, {kBob, kCid}, 0x00000011, DcBlock(kAnn));
  // The user's state is read only after waitOnline succeeds. The contacts come back in the order
  // complete sent them.
  ASSERT_TRUE(server_.waitOnline(kAnn));
  const std::optional<server::UserState> ann = server_.user(kAnn);
  ASSERT_TRUE(ann);
  EXPECT_TRUE(ann->online);
  EXPECT_EQ(ann->status, 0x00000011u);
  EXPECT_EQ(ann->dcInfo, DcBlock(kAnn));
  EXPECT_EQ(ann->contacts, (std::vector<std::uint32_t>{kBob, kCid}));
}

TEST_F(MainServerTest, ReceivedHoldsEveryPacketTheClientSentPerConnection) {
  const std::optional<Redirect> redirect = login(kAnn);
  ASSERT_TRUE(redirect);
  auto client = handshake(redirect->cookie);
  ASSERT_TRUE(client);
  complete(*client, {kBob}, 0, DcBlock(kAnn));
  // Client ready is the last packet sent.
  ASSERT_TRUE(server_.waitForPacket(kAnn, server::IsSnac(0x0001, 0x0002)));
  // Both waits come before the snapshot, so received() already holds the last packet of the main
  // connection and a channel-4 packet as well.
  ASSERT_TRUE(server_.waitForPacket(kAnn, server::OnChannel(4)));

  // Packets are grouped by connection id. std::map keeps the ids in order, and the test expects
  // the login connection to have the smaller id, so begin() is the login connection and rbegin()
  // the main one.
  std::map<std::uint64_t, std::vector<std::string>> byConnection;
  for (const server::Packet& packet : server_.received(kAnn)) {
    byConnection[packet.connection].push_back(packet.bytes);
  }
  ASSERT_EQ(byConnection.size(), 2u);
  // loginSent_ holds what the fixture's login sent, and sent() holds what this client sent, each
  // packet in order.
  EXPECT_EQ(byConnection.begin()->second, loginSent_[kAnn]);
  EXPECT_EQ(byConnection.rbegin()->second, client->sent());
  // Bob never connected, so the server holds nothing for him.
  EXPECT_TRUE(server_.received(kBob).empty());
}

TEST_F(MainServerTest, UsersWhoListEachOtherLearnOfArrivalsAndDepartures) {
  // start and each xOnline time bound the sign-on times that ExpectUserOnline checks. Cid's upper
  // bound is bobOnline, because no time is taken right after Cid goes online.
  const std::time_t start = std::time(nullptr);
  auto ann = goOnline(kAnn, {kBob}, 0x00000001);
  ASSERT_TRUE(ann);
  const std::time_t annOnline = std::time(nullptr);
  // Cid is not on Ann's list: Ann hears nothing of him, and he nothing of
  // her.
  auto cid = goOnline(kCid, {});
  ASSERT_TRUE(cid);
  auto bob = goOnline(kBob, {kAnn, kCid}, 0x00000020);
  ASSERT_TRUE(bob);
  const std::time_t bobOnline = std::time(nullptr);

  // Ann's next FLAP is Bob's arrival, which shows that Cid's arrival sent her nothing.
  const std::optional<Flap> bobArrived = ann->readFlap();
  ASSERT_TRUE(bobArrived);
  ExpectUserOnline(*bobArrived, kBob, 0x00000020, start, bobOnline);

  // The newcomer learns about the users on its list who are online, in
  // list order.
  const std::optional<Flap> annIsThere = bob->readFlap();
  ASSERT_TRUE(annIsThere);
  ExpectUserOnline(*annIsThere, kAnn, 0x00000001, start, annOnline);
  const std::optional<Flap> cidIsThere = bob->readFlap();
  ASSERT_TRUE(cidIsThere);
  // Cid's status is 0 because goOnline was given no status for him.
  ExpectUserOnline(*cidIsThere, kCid, 0, start, bobOnline);

  // A new status reaches the watchers.
  bob->sendSnac(0x0001, 0x001E, Tlv(0x0006, U32(0x00000013)) + Tlv(0x000C, DcBlock(kBob)));
  const std::optional<Flap> bobBusy = ann->readFlap();
  ASSERT_TRUE(bobBusy);
  // The status change keeps the sign-on time, so the same bounds still hold.
  ExpectUserOnline(*bobBusy, kBob, 0x00000013, start, bobOnline);

  // Only the socket closes and no sign-off is sent, yet Ann still hears of the departure.
  bob->closeSocket();
  const std::optional<Flap> bobLeft = ann->readFlap();
  ASSERT_TRUE(bobLeft);
  EXPECT_TRUE(bobLeft->isSnac(0x0003, 0x000C));
  EXPECT_EQ(bobLeft->body(), OfflineBody(kBob));
  EXPECT_TRUE(server_.waitOffline(kBob));
  EXPECT_FALSE(server_.isOnline(kBob));
}

TEST_F(MainServerTest, SecondLoginSignsTheFirstSessionOff) {
  auto first = goOnline(kAnn, {});
  ASSERT_TRUE(first);
  auto bob = goOnline(kBob, {kAnn});
  ASSERT_TRUE(bob);
  const std::optional<Flap> annThere = bob->readFlap();
  // Bob's arrival notice about Ann is read here, so the next FLAP Bob reads comes from the
  // takeover.
  ASSERT_TRUE(annThere && annThere->isSnac(0x0003, 0x000B));

  const std::optional<Redirect> redirect = login(kAnn);
  ASSERT_TRUE(redirect);
  auto second = handshake(redirect->cookie);
  ASSERT_TRUE(second);

  // The first session gets its sign-off and is closed right after the handshake, before the new
  // session completes.
  const std::optional<Flap> signOff = first->readFlap();
  ASSERT_TRUE(signOff);
  EXPECT_EQ(signOff->channel(), 4);
  EXPECT_EQ(signOff->data(), Tlv(0x0001, "1001") + Tlv(0x0009, Hex("00 01")));
  EXPECT_TRUE(first->expectClosed());

  complete(*second, {}, 0x00000005, DcBlock(kAnn));
  ASSERT_TRUE(server_.waitOnline(kAnn));
  // The new session took over: Bob's next news is Ann online again, with no
  // offline notice before it.
  const std::optional<Flap> annAgain = bob->readFlap();
  ASSERT_TRUE(annAgain);
  EXPECT_TRUE(annAgain->isSnac(0x0003, 0x000B));
  // The first 5 bytes of the body equal ByteText("1001"), which checks only the UIN at its head.
  EXPECT_EQ(annAgain->body().substr(0, 5), ByteText("1001"));
}

TEST_F(MainServerTest, InjectedPacketsReachTheClientWithTheNextSequenceNumber) {
  auto ann = goOnline(kAnn, {});
  ASSERT_TRUE(ann);

  ASSERT_TRUE(server_.injectSnac(kAnn, 0x0004, 0x0007, 0x8000, 0x00012345, "body"));
  const std::optional<Flap> snac = ann->readFlap();  // checks the sequence
  ASSERT_TRUE(snac);
  // The length field 0x000E is 14: the 10-byte SNAC head (family, subtype, flags and request id)
  // plus the 4 bytes of "body". The sequence number is taken from the FLAP itself, as the server
  // numbered it.
  EXPECT_EQ(snac->bytes,
            Hex("2A 02") + U16(snac->seq()) + Hex("00 0E 0004 0007 8000 00012345") + "body");

  ASSERT_TRUE(server_.inject(kAnn, 5, ""));
  const std::optional<Flap> keepAlive = ann->readFlap();
  ASSERT_TRUE(keepAlive);
  EXPECT_EQ(keepAlive->bytes, Hex("2A 05") + U16(keepAlive->seq()) + Hex("00 00"));

  // Larger than a client accepts: the server sends what the test asks for.
  const std::string big(9000, 'x');
  ASSERT_TRUE(server_.inject(kAnn, 2, big));
  const std::optional<Flap> oversized = ann->readFlap();
  ASSERT_TRUE(oversized);
  EXPECT_EQ(oversized->data(), big);

  // Raw bytes go out as given, header and all.
  const std::string raw =
      Hex("2A 03") + U16(static_cast<std::uint16_t>(oversized->seq() + 1)) + Hex("00 02 AB CD");
  // injectRaw sends the header exactly as given, so the test writes the next sequence number
  // itself for readFlap's check to pass.
  ASSERT_TRUE(server_.injectRaw(kAnn, raw));
  const std::optional<Flap> rawFlap = ann->readFlap();
  ASSERT_TRUE(rawFlap);
  EXPECT_EQ(rawFlap->bytes, raw);

  // Each call aimed at Bob, who is not online, returns false.
  EXPECT_FALSE(server_.inject(kBob, 2, "nobody there"));
  EXPECT_FALSE(server_.kick(kBob));
  EXPECT_FALSE(server_.dropConnection(kBob));
}

TEST_F(MainServerTest, SessionEndsTellTheWatchers) {
  struct Row {
    const char* name;
    std::function<bool(server::LocalServer&, TestClient&)> end;  // ends Ann's session
    std::optional<std::string> signOff;  // the channel-4 data Ann gets before the close
  };
  const Row rows[] = {
      {"kick", [](server::LocalServer& s, TestClient&) { return s.kick(kAnn); },
       Tlv(0x0001, "1001")},
      {"drop", [](server::LocalServer& s, TestClient&) { return s.dropConnection(kAnn); },
       std::nullopt},
      {"client signs off", [](server::LocalServer&, TestClient& c) { return c.sendFlap(4, ""); },
       std::nullopt},
  };
  // Bob has Ann on his list and stays online across all rows, watching each of her sessions start
  // and end.
  auto bob = goOnline(kBob, {kAnn});
  ASSERT_TRUE(bob);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Ann goes online afresh in each row. Bob's arrival notice is read first so that his next FLAP
    // is the departure.
    auto ann = goOnline(kAnn, {});
    ASSERT_TRUE(ann);
    const std::optional<Flap> annThere = bob->readFlap();
    ASSERT_TRUE(annThere && annThere->isSnac(0x0003, 0x000B));

    ASSERT_TRUE(row.end(server_, *ann));
    // Only a kick sends channel-4 data before closing. That data carries TLV 0x0001 alone, whereas
    // the takeover's sign-off adds TLV 0x0009.
    if (row.signOff) {
      const std::optional<Flap> signOff = ann->readFlap();
      ASSERT_TRUE(signOff);
      EXPECT_EQ(signOff->channel(), 4);
      EXPECT_EQ(signOff->data(), *row.signOff);
    }
    EXPECT_TRUE(ann->expectClosed());
    EXPECT_TRUE(server_.waitOffline(kAnn));
    EXPECT_FALSE(server_.isOnline(kAnn));
    // Every way of ending the session gives Bob the same offline notice.
    const std::optional<Flap> annLeft = bob->readFlap();
    ASSERT_TRUE(annLeft);
    EXPECT_TRUE(annLeft->isSnac(0x0003, 0x000C));
    EXPECT_EQ(annLeft->body(), OfflineBody(kAnn));
  }
}

TEST_F(MainServerTest, ContactsAddedLaterAreAnsweredWithTheirPresence) {
  const std::time_t start = std::time(nullptr);
  auto bob = goOnline(kBob, {});
  ASSERT_TRUE(bob);
  auto ann = goOnline(kAnn, {});
  ASSERT_TRUE(ann);
  // Two UINs are added while online. Only Bob is online, so his presence is the one answer Ann
  // reads.
  ann->sendSnac(0x0003, 0x0004, ByteText("1002") + ByteText("1003"));
  const std::optional<Flap> bobThere = ann->readFlap();
  ASSERT_TRUE(bobThere);
  ExpectUserOnline(*bobThere, kBob, 0, start, std::time(nullptr));

  // Once removed, Bob's departure is no news to Ann: her next packet is the
  // one the test sends.
  ann->sendSnac(0x0003, 0x0005, ByteText("1002"));
  // The removal must be handled before Bob leaves; otherwise an offline notice could still be due
  // to Ann.
  ASSERT_TRUE(server_.waitForPacket(kAnn, server::IsSnac(0x0003, 0x0005)));
  bob->closeSocket();
  ASSERT_TRUE(server_.waitOffline(kBob));
  // The marker is injected after Bob is offline, so any offline notice sent to Ann would reach her
  // before it.
  ASSERT_TRUE(server_.inject(kAnn, 5, "marker"));
  const std::optional<Flap> next = ann->readFlap();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->data(), "marker");
}

}  // namespace
}  // namespace servertest
