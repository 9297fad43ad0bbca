// Messages between users of the local server: delivery with the sender's
// UIN and the message's TLVs intact, messages kept for users who are
// offline, the server's acknowledgement, recipients' acknowledgements
// passed back to the sender, and refusals. Packets are written byte by byte
// from the protocol's tables, not built with the server's code.
#include "server/LocalServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ServerFixture.h"
#include "TestClient.h"

namespace servertest {
namespace {

const std::string kCookie = Hex("00 00 00 00 00 AB CD EF");

// SNAC(4,0x06): cookie, channel, recipient, TLVs.
std::string MessageBody(std::uint16_t channel, std::uint32_t recipient, const std::string& tlvs,
                        const std::string& cookie = kCookie) {
  return cookie + U16(channel) + ByteText(std::to_string(recipient)) + tlvs;
}

// The TLV 0x0002 of a channel-1 message as the client writes it: the
// capabilities fragment 0x0501 (one byte 01) and the text fragment 0x0101
// (character set 0, subset 0, the text).
std::string PlainMessageTlv(const std::string& text) {
  return Tlv(0x0002, Hex("05 01 00 01 01") + Hex("01 01") +
                         U16(static_cast<std::uint16_t>(4 + text.size())) + Hex("00 00 00 00") +
                         text);
}

// A channel-2 rendezvous block: request, cookie, the plain-text
// capability, inner TLVs (acknowledgement type, request flag, extended
// data with a type-0x01 message "hi").
const std::string kRendezvous =
    Tlv(0x0005,
        Hex("00 00") + kCookie + Hex("09 46 13 49 4C 7F 11 D1 82 22 44 45 53 54 00 00") +
            Hex("00 0A 00 02 00 01") + Hex("00 0F 00 00") +
            Tlv(0x2711, Hex("1B 00 08 00") + std::string(16, '\0') + Hex("00 00 00 03 00 00 00") +
                            Hex("FF FF 0E 00 FF FF") + std::string(12, '\0') +
                            Hex("01 00 00 00 00 00 03 00") + "hi" + Hex("00")));

// A channel-4 message block: sender's UIN (LE), kind 0x0001 (LE), LNTS.
const std::string kOldStyleBlock = Tlv(0x0005, Hex("E9 03 00 00 01 00 03 00") + "yo" + Hex("00"));

const std::string kAckRequest = Hex("00 03 00 00");
const std::string kStoreRequest = Hex("00 06 00 00");

// Checks SNAC(4,0x07) up to its message TLVs and returns them: the cookie,
// channel and sender's UIN, warning level 0, four fixed TLVs (user class
// 0x0050, status, seconds online, sign-on time within [from, to]).
std::string MessageTlvsOf(const Flap& flap, std::uint16_t channel, std::uint32_t sender,
                          std::uint32_t status, std::time_t from, std::time_t to) {
  EXPECT_TRUE(flap.isSnac(0x0004, 0x0007));
  const std::string head = kCookie + U16(channel) + ByteText(std::to_string(sender)) + U16(0) +
                           U16(4) + Tlv(0x0001, Hex("00 50")) + Tlv(0x0006, U32(status)) +
                           Hex("00 0F 00 04");
  const std::string_view body = flap.body();
  if (body.size() < head.size() + 14 || body.substr(0, head.size()) != head) {
    ADD_FAILURE() << "not the header of a message from " << sender;
    return {};
  }
  EXPECT_LE(ReadU32(body, head.size()), static_cast<std::uint32_t>(std::time(nullptr) - from));
  EXPECT_EQ(body.substr(head.size() + 4, 4), Hex("00 03 00 04"));
  const std::uint32_t signOn = ReadU32(body, head.size() + 8);
  EXPECT_GE(signOn, static_cast<std::uint32_t>(from));
  EXPECT_LE(signOn, static_cast<std::uint32_t>(to));
  return std::string(body.substr(head.size() + 12));
}

class MessageRoutingTest : public ServerTest {
 protected:
  // After the server has handled the packet at `index` of `uin`'s
  // SNAC(family, subtype), the next FLAP `client` reads is `marker` unless
  // the server answered before it.
  void sendMarker(std::uint32_t uin, std::uint16_t family, std::uint16_t subtype, std::size_t index,
                  std::uint32_t to) {
    ASSERT_TRUE(server_.waitForPacket(uin, server::IsSnac(family, subtype),
                                      server::LocalServer::kDefaultWait, index));
    ASSERT_TRUE(server_.inject(to, 5, "marker"));
  }
  static void expectMarker(TestClient& client) {
    const std::optional<Flap> next = client.readFlap();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->channel(), 5) << "an answer where none was due";
    EXPECT_EQ(next->data(), "marker");
  }
  static void expectError(TestClient& client, std::uint16_t code) {
    const std::optional<Flap> error = client.readFlap();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isSnac(0x0004, 0x0001));
    EXPECT_EQ(error->body(), U16(code));
  }
};

TEST_F(MessageRoutingTest, MessagesArriveOnTheirChannelWithTheirTlvsIntact) {
  struct Row {
    const char* name;
    std::uint16_t channel;
    std::string sentTlvs;
    bool acknowledged;          // the sender asked for SNAC(4,0x0C)
    std::string deliveredTlvs;  // after the fixed part
  };
  const Row rows[] = {
      {"channel 1 as the client sends it", 1, PlainMessageTlv("hey") + kStoreRequest, false,
       // TLV 0x0002, length 16, TLV 0x0101 of length 7.
       Hex("00 02 00 10  05 01 00 01 01  01 01 00 07 00 00 00 00") + "hey"},
      {"channel 1, Windows-1251 text, acknowledgement asked", 1,
       kAckRequest + PlainMessageTlv("\xCF\xF0\xE8\xE2\xE5\xF2"), true,
       PlainMessageTlv("\xCF\xF0\xE8\xE2\xE5\xF2")},
      {"channel 1, the message TLV moves first", 1,
       Tlv(0x000D, "x") + kStoreRequest + PlainMessageTlv("a") + Tlv(0x0016, U32(7)), false,
       PlainMessageTlv("a") + Tlv(0x000D, "x") + Tlv(0x0016, U32(7))},
      {"channel 2 rendezvous", 2, kRendezvous + kAckRequest + kStoreRequest, true, kRendezvous},
      {"channel 4, the sender's UIN before the block", 4, kOldStyleBlock + kStoreRequest, false,
       ByteText("1001") + kOldStyleBlock},
  };
  const std::time_t start = std::time(nullptr);
  auto ann = goOnline(kAnn, {}, 0x00000011);
  ASSERT_TRUE(ann);
  const std::time_t annOnline = std::time(nullptr);
  auto bob = goOnline(kBob, {});
  ASSERT_TRUE(bob);

  std::size_t sent = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(ann->sendSnac(0x0004, 0x0006, MessageBody(row.channel, kBob, row.sentTlvs)));
    const std::optional<Flap> delivered = bob->readFlap();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(MessageTlvsOf(*delivered, row.channel, kAnn, 0x00000011, start, annOnline),
              row.deliveredTlvs);

    // Asked for, the server's acknowledgement names the recipient as the
    // sender wrote it; not asked for, there is none.
    if (row.acknowledged) {
      const std::optional<Flap> ack = ann->readFlap();
      ASSERT_TRUE(ack);
      EXPECT_TRUE(ack->isSnac(0x0004, 0x000C));
      EXPECT_EQ(ack->body(), kCookie + U16(row.channel) + ByteText("1002"));
    }
    sendMarker(kAnn, 0x0004, 0x0006, sent++, kAnn);
    expectMarker(*ann);
  }
  EXPECT_TRUE(server_.offlineMessages(kBob).empty());
}

TEST_F(MessageRoutingTest, MessagesForOfflineUsersAreKeptOnlyWhenTheSenderAsks) {
  const std::time_t start = std::time(nullptr);
  auto ann = goOnline(kAnn, {});
  ASSERT_TRUE(ann);
  // Cid is in the handshake: not online yet, so his messages are kept.
  const std::optional<Redirect> cidLogin = login(kCid);
  ASSERT_TRUE(cidLogin);
  auto cid = handshake(cidLogin->cookie);
  ASSERT_TRUE(cid);

  struct Row {
    const char* name;
    std::uint32_t recipient;
    std::uint16_t channel;
    std::string tlvs;
    bool acknowledged;                   // the sender asked for SNAC(4,0x0C)
    std::optional<std::uint16_t> error;  // the refusal; nothing when kept
  };
  const Row rows[] = {
      {"kept", kBob, 1, PlainMessageTlv("first") + kStoreRequest, false, std::nullopt},
      {"kept, acknowledged", kBob, 2, kAckRequest + kStoreRequest + kRendezvous, true,
       std::nullopt},
      {"not asked to keep it", kBob, 1, PlainMessageTlv("lost") + kAckRequest, true, 0x0004},
      {"recipient in the handshake", kCid, 1, PlainMessageTlv("later") + kStoreRequest, false,
       std::nullopt},
      {"no such account", 5555, 1, PlainMessageTlv("nobody") + kStoreRequest + kAckRequest, true,
       0x0004},
  };
  std::size_t sent = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(ann->sendSnac(0x0004, 0x0006, MessageBody(row.channel, row.recipient, row.tlvs)));
    if (row.error) {
      expectError(*ann, *row.error);
    } else if (row.acknowledged) {
      const std::optional<Flap> ack = ann->readFlap();
      ASSERT_TRUE(ack);
      EXPECT_TRUE(ack->isSnac(0x0004, 0x000C));
    }
    sendMarker(kAnn, 0x0004, 0x0006, sent++, kAnn);
    expectMarker(*ann);
  }
  const std::time_t end = std::time(nullptr);

  const std::vector<server::OfflineMessage> forBob = server_.offlineMessages(kBob);
  ASSERT_EQ(forBob.size(), 2u);
  EXPECT_EQ(forBob[0].sender, kAnn);
  EXPECT_GE(forBob[0].sentAt, static_cast<std::uint32_t>(start));
  EXPECT_LE(forBob[0].sentAt, static_cast<std::uint32_t>(end));
  EXPECT_EQ(forBob[0].cookie, kCookie);
  EXPECT_EQ(forBob[0].channel, 1);
  EXPECT_EQ(forBob[0].messageTlvs, PlainMessageTlv("first"));
  EXPECT_EQ(forBob[1].channel, 2);
  EXPECT_EQ(forBob[1].messageTlvs, kRendezvous);
  const std::vector<server::OfflineMessage> forCid = server_.offlineMessages(kCid);
  ASSERT_EQ(forCid.size(), 1u);
  EXPECT_EQ(forCid[0].messageTlvs, PlainMessageTlv("later"));
  EXPECT_TRUE(server_.offlineMessages(5555).empty());
  EXPECT_TRUE(server_.offlineMessages(kAnn).empty());

  // Online, Bob gets his next messages at once; the kept ones stay kept.
  auto bob = goOnline(kBob, {});
  ASSERT_TRUE(bob);
  ASSERT_TRUE(ann->sendSnac(0x0004, 0x0006, MessageBody(1, kBob, PlainMessageTlv("now"))));
  const std::optional<Flap> now = bob->readFlap();
  ASSERT_TRUE(now);
  EXPECT_EQ(MessageTlvsOf(*now, 1, kAnn, 0, start, std::time(nullptr)), PlainMessageTlv("now"));
  EXPECT_EQ(server_.offlineMessages(kBob).size(), 2u);
}

TEST_F(MessageRoutingTest, RecipientsAcknowledgementsReachTheSenderUnderTheRecipientsUin) {
  auto ann = goOnline(kAnn, {});
  ASSERT_TRUE(ann);
  auto bob = goOnline(kBob, {});
  ASSERT_TRUE(bob);

  // As the recipient writes it: cookie and channel of the message, the
  // sender's UIN, reason 3, the 47-byte extended header, status and
  // priority, the 11-byte empty reply.
  const std::string extHeader = Hex("1B 00 08 00") + std::string(16, '\0') +
                                Hex("00 00 00 03 00 00 00 FF FF 0E 00 FF FF") +
                                std::string(12, '\0') + Hex("01 00");
  ASSERT_EQ(extHeader.size(), 47u);
  const std::string rest =
      Hex("00 03") + extHeader + Hex("00 00 00 00") + Hex("01 00 00 00 00 00 00 FF FF FF 00");
  ASSERT_TRUE(bob->sendSnac(0x0004, 0x000B, kCookie + U16(2) + ByteText("1001") + rest));
  const std::optional<Flap> forwarded = ann->readFlap();
  ASSERT_TRUE(forwarded);
  EXPECT_TRUE(forwarded->isSnac(0x0004, 0x000B));
  EXPECT_EQ(forwarded->body(), kCookie + U16(2) + ByteText("1002") + rest);
  sendMarker(kBob, 0x0004, 0x000B, 0, kBob);
  expectMarker(*bob);

  // The sender is no longer there: the acknowledgement is refused.
  ASSERT_TRUE(bob->sendSnac(0x0004, 0x000B, kCookie + U16(2) + ByteText("1003") + rest));
  expectError(*bob, 0x0004);
}

TEST_F(MessageRoutingTest, MalformedMessagesAndAcknowledgementsAreRefused) {
  auto ann = goOnline(kAnn, {});
  ASSERT_TRUE(ann);
  auto bob = goOnline(kBob, {});
  ASSERT_TRUE(bob);

  struct Row {
    const char* name;
    std::uint16_t subtype;
    std::string body;
  };
  const std::string message = MessageBody(1, kBob, PlainMessageTlv("hey") + kStoreRequest);
  std::vector<Row> rows = {
      {"channel 3", 0x0006, MessageBody(3, kBob, PlainMessageTlv("hey"))},
      {"channel 1 without TLV 0x0002", 0x0006, MessageBody(1, kBob, kRendezvous)},
      {"channel 2 without TLV 0x0005", 0x0006, MessageBody(2, kBob, PlainMessageTlv("x"))},
      {"channel 4 without TLV 0x0005", 0x0006, MessageBody(4, kBob, kStoreRequest)},
      {"recipient 0", 0x0006, kCookie + U16(1) + ByteText("0") + PlainMessageTlv("x")},
      {"recipient not a number", 0x0006, kCookie + U16(1) + ByteText("bob") + PlainMessageTlv("x")},
      {"recipient of 11 digits", 0x0006,
       kCookie + U16(1) + ByteText("00000001002") + PlainMessageTlv("x")},
      {"recipient past 2^32-1", 0x0006,
       kCookie + U16(1) + ByteText("4294967296") + PlainMessageTlv("x")},
      {"acknowledgement naming no UIN", 0x000B, kCookie + U16(2) + ByteText("") + Hex("00 03")},
      {"acknowledgement cut in the UIN", 0x000B, kCookie + U16(2) + Hex("04") + "10"},
  };
  // Every cut of a good message before the end of its TLV 0x0002.
  const std::size_t messageEnd = message.size() - kStoreRequest.size();
  for (std::size_t length = 0; length < messageEnd; ++length) {
    rows.push_back({"cut message", 0x0006, message.substr(0, length)});
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name + (" at row " + std::to_string(i)));
    ASSERT_TRUE(ann->sendSnac(0x0004, rows[i].subtype, rows[i].body));
    expectError(*ann, 0x000E);
  }
  // Nothing reached Bob.
  sendMarker(kAnn, 0x0004, 0x0006, rows.size() - 3, kBob);
  expectMarker(*bob);
  EXPECT_TRUE(server_.offlineMessages(kBob).empty());

  // The whole message goes through.
  ASSERT_TRUE(ann->sendSnac(0x0004, 0x0006, message));
  const std::optional<Flap> delivered = bob->readFlap();
  ASSERT_TRUE(delivered && delivered->isSnac(0x0004, 0x0007));
}

TEST_F(MessageRoutingTest, AMessageThatWouldNotFitTheRecipientsFlapIsRefused) {
  auto ann = goOnline(kAnn, {});
  ASSERT_TRUE(ann);
  auto bob = goOnline(kBob, {});
  ASSERT_TRUE(bob);

  // Delivered, the SNAC holds 10 (header) + 8 + 2 + 5 (cookie, channel,
  // "1001") + 4 + 30 (warning, count, fixed TLVs) + 4 + n bytes (TLV 0x0002
  // of n bytes): n = 8129 fills the 8,192 bytes exactly. The sender's SNAC
  // is 34 bytes shorter, so the next size still reaches the server.
  const std::string fits = Tlv(0x0002, std::string(8129, 'a'));
  const std::string tooLong = Tlv(0x0002, std::string(8130, 'a'));
  ASSERT_TRUE(ann->sendSnac(0x0004, 0x0006, MessageBody(1, kBob, tooLong)));
  expectError(*ann, 0x000B);
  ASSERT_TRUE(ann->sendSnac(0x0004, 0x0006, MessageBody(1, kBob, fits)));
  const std::optional<Flap> delivered = bob->readFlap();
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->data().size(), 8192u);
  EXPECT_EQ(delivered->data().substr(8192 - fits.size()), fits);
}

// Random bodies for both SNACs, and plausible heads with random tails; the
// sanitizer builds catch any read out of bounds. Every one is answered with
// a refusal or passed on, and the server still routes afterwards.
TEST_F(MessageRoutingTest, RandomBodiesAreSurvived) {
  auto ann = goOnline(kAnn, {});
  ASSERT_TRUE(ann);
  auto bob = goOnline(kBob, {});
  ASSERT_TRUE(bob);
  std::mt19937 random(4711);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<std::size_t> length(0, 120);
  constexpr int kRounds = 400;
  for (int i = 0; i < kRounds; ++i) {
    std::string tail(length(random), '\0');
    for (char& c : tail) c = static_cast<char>(byte(random));
    const std::uint16_t subtype = i % 2 == 0 ? 0x0006 : 0x000B;
    std::string body = tail;
    if (i % 8 == 1) {
      // An acknowledgement that Ann addresses to herself.
      body = kCookie + U16(2) + ByteText("1001") + tail;
    } else if (i % 4 < 2) {
      // A message or an acknowledgement to Bob, the message on channel 1
      // with a TLV 0x0002 of random length.
      body = kCookie + U16(static_cast<std::uint16_t>(1 + i % 4)) + ByteText("1002") +
             Hex("00 02") + tail;
    }
    ASSERT_TRUE(ann->sendSnac(0x0004, subtype, body));
  }
  ASSERT_TRUE(server_.waitForPacket(kAnn, server::IsSnac(0x0004, 0x000B),
                                    server::LocalServer::kDefaultWait, kRounds / 2 - 1));

  // Afterwards the server still routes: Bob gets the next good message
  // after whatever random messages and acknowledgements reached him, and
  // Ann's answers are all refusals, acknowledgements of the server or
  // acknowledgements she addressed to herself.
  ASSERT_TRUE(
      ann->sendSnac(0x0004, 0x0006,
                    MessageBody(1, kBob, PlainMessageTlv("end"), Hex("45 4E 44 00 00 00 00 01"))));
  for (;;) {
    const std::optional<Flap> flap = bob->readFlap();
    ASSERT_TRUE(flap);
    ASSERT_TRUE(flap->isSnac(0x0004, 0x0007) || flap->isSnac(0x0004, 0x000B));
    if (flap->body().substr(0, 8) == Hex("45 4E 44 00 00 00 00 01")) break;
  }
  sendMarker(kAnn, 0x0004, 0x0006, kRounds / 2, kAnn);
  for (;;) {
    const std::optional<Flap> flap = ann->readFlap();
    ASSERT_TRUE(flap);
    if (flap->channel() == 5) break;
    EXPECT_TRUE(flap->isSnac(0x0004, 0x0001) || flap->isSnac(0x0004, 0x000B) ||
                flap->isSnac(0x0004, 0x000C));
  }
}

}  // namespace
}  // namespace servertest
