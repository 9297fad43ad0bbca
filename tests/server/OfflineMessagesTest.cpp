// Messages kept for offline users, handed out on the client's request
// 0x003C of family 0x0015 as old-style replies 0x0041 and 0x0042, and
// deleted by its request 0x003E. Packets are written byte by byte from the
// protocol's tables, not built with the server's code.
#include "server/LocalServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "IcqEnvelope.h"
#include "LogLines.h"
#include "OfflineFixture.h"
#include "ServerFixture.h"
#include "TestClient.h"

namespace servertest {
namespace {

TEST_F(OfflineMessagesTest, KeptMessagesAreHandedOutUntilTheClientDeletesThem) {
  server_.addAccount(kGolden, PasswordOf(kGolden));
  auto ann = goOnline(kAnn, {});
  ASSERT_TRUE(ann);
  keep(*ann, 1, kGolden, TextTlv(0, "hello"));
  keep(*ann, 1, kGolden, TextTlv(0, "again"));

  // Not ready yet, so what Ann sends meanwhile is kept too.
  const std::optional<Redirect> redirect = login(kGolden);
  ASSERT_TRUE(redirect);
  auto golden = handshake(redirect->cookie);
  ASSERT_TRUE(golden);

  // A delete before any request for the messages removes nothing.
  request(*golden, kGolden, 0x003E, 7);
  ASSERT_TRUE(log_->waitFor("12345678 offline messages: 0 deleted"));
  EXPECT_EQ(server_.offlineMessages(kGolden).size(), 2u);

  request(*golden, kGolden, 0x003C, 1, 0x00010002);
  expectMessage(*golden, kGolden, 1, 0x00010002, 0, 1, "hello");
  expectMessage(*golden, kGolden, 1, 0x00010002, 1, 1, "again");
  const std::optional<IcqReply> end = ReadIcqReply(golden->readFlap());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->flags, 0);
  EXPECT_EQ(end->reqId, 0x00010002u);
  EXPECT_EQ(end->type, 0x0042);
  EXPECT_EQ(end->data, Hex("00"));
  EXPECT_TRUE(log_->waitFor("12345678 offline messages: 2 sent"));

  // Kept after the request: the delete leaves it, and so does a second
  // delete with no request in between.
  keep(*ann, 1, kGolden, TextTlv(0, "between"));
  ASSERT_TRUE(golden->sendFlap(2, Hex("00 15 00 02 00 00 00 01 00 02"
                                      "00 01 00 0A  08 00 4E 61 BC 00 3E 00 02 00")));
  request(*golden, kGolden, 0x003E, 3);
  ASSERT_TRUE(server_.waitForPacket(kGolden, server::IsSnac(0x0015, 0x0002),
                                    server::LocalServer::kDefaultWait, 3));
  EXPECT_TRUE(log_->waitFor("12345678 offline messages: 2 deleted"));
  const std::vector<server::OfflineMessage> left = server_.offlineMessages(kGolden);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].messageTlvs, TextTlv(0, "between"));

  request(*golden, kGolden, 0x003C, 4);
  expectMessage(*golden, kGolden, 4, 0, 2, 1, "between");
  const std::optional<Flap> last = golden->readFlap();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->data(), Hex("00 15 00 03 00 00 00 00 00 00"
                              "00 01 00 0B  09 00 4E 61 BC 00 42 00 04 00 00"));

  // Deleted, nothing is handed out again.
  request(*golden, kGolden, 0x003E, 5);
  request(*golden, kGolden, 0x003C, 6);
  const std::optional<IcqReply> none = ReadIcqReply(golden->readFlap());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->type, 0x0042);
  EXPECT_EQ(none->seq, 6);
  EXPECT_EQ(none->flags, 0);
  EXPECT_TRUE(server_.offlineMessages(kGolden).empty());
}

TEST_F(OfflineMessagesTest, EachKindOfMessageReadsAsItsOldStyleReply) {
  struct Row {
    const char* name;
    std::uint16_t channel;
    std::string messageTlv;
    std::optional<std::pair<std::uint16_t, std::string>> shown;  // kind, text; none: skipped
  };
  const std::string rendezvous =
      Tlv(0x0005, Hex("00 00") + Hex("4B 45 50 54 00 00 00 01") +
                      Hex("09 46 13 49 4C 7F 11 D1 82 22 44 45 53 54 00 00") +
                      Hex("00 0A 00 02 00 01"));
  const Row rows[] = {
      {"channel 1, ASCII", 1, TextTlv(0x0000, "plain"), {{1, "plain"}}},
      {"channel 1, UCS-2BE",
       1,
       TextTlv(0x0002, Hex("00 48 00 69 04 16 00 21 00 7E 00 80")),
       {{1, "Hi?!~?"}}},
      {"channel 1, 8-bit",
       1,
       TextTlv(0x0003, "\xCF\xF0\xE8\xE2\xE5\xF2"),
       {{1, "\xCF\xF0\xE8\xE2\xE5\xF2"}}},
      {"channel 1, empty text", 1, TextTlv(0x0000, ""), {{1, ""}}},
      {"channel 2", 2, rendezvous, std::nullopt},
      {"channel 4, plain", 4, OldStyleTlv(0x01, 0x00, "yo"), {{1, "yo"}}},
      {"channel 4, URL",
       4,
       OldStyleTlv(0x04, 0x00, "site\xFEhttp://example.org"),
       {{4, "site\xFEhttp://example.org"}}},
      {"channel 4, web pager, flags set", 4, OldStyleTlv(0x0D, 0x80, "paged"), {{13, "paged"}}},
      {"channel 1 without a text fragment", 1, Tlv(0x0002, Hex("05 01 00 01 01")), std::nullopt},
      {"channel 1, fragment past its TLV", 1, Tlv(0x0002, Hex("01 01 00 10 00 00 00 00 41")),
       std::nullopt},
      {"channel 1, text fragment without its character set", 1,
       Tlv(0x0002, Hex("01 01 00 02 00 00")), std::nullopt},
      {"channel 4, text past its TLV", 4, Tlv(0x0005, Le32(1001) + Hex("01 00") + Le16(50) + "x"),
       std::nullopt},
  };
  auto ann = goOnline(kAnn, {});
  ASSERT_TRUE(ann);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    keep(*ann, row.channel, kBob, row.messageTlv);
  }

  auto bob = goOnline(kBob, {});
  ASSERT_TRUE(bob);
  request(*bob, kBob, 0x003C, 0x0102);
  std::size_t shown = 0;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    if (!rows[i].shown) continue;
    expectMessage(*bob, kBob, 0x0102, 0, i, rows[i].shown->first, rows[i].shown->second);
    ++shown;
  }
  const std::optional<IcqReply> end = ReadIcqReply(bob->readFlap());
  ASSERT_TRUE(end);
  EXPECT_EQ(end->type, 0x0042);
  EXPECT_TRUE(log_->waitFor("1002 offline messages: " + std::to_string(shown) + " sent"));
  // One line for each message skipped.
  EXPECT_EQ(log_->count("1002 offline message from 1001 skipped: "), std::size(rows) - shown);
  EXPECT_EQ(log_->count("1002 offline message from 1001 skipped: channel 2"), 1u);
  EXPECT_EQ(log_->count("1002 offline message from 1001 skipped: channel 4, unreadable"), 1u);

  // The skipped ones count as handed out: the delete takes them too.
  request(*bob, kBob, 0x003E, 0x0103);
  EXPECT_TRUE(
      log_->waitFor("1002 offline messages: " + std::to_string(std::size(rows)) + " deleted"));
  EXPECT_TRUE(server_.offlineMessages(kBob).empty());
}

}  // namespace
}  // namespace servertest
