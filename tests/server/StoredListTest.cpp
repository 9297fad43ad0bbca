// The stored contact list of family 0x0013: asked for with SNAC(0x13,0x04)
// and handed out as one SNAC(0x13,0x06), written here byte by byte from the
// protocol's tables, including lists too long for one FLAP.
#include "server/LocalServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ServerFixture.h"
#include "TestClient.h"

namespace servertest {
namespace {

using server::StoredContact;
using server::StoredGroup;
using server::StoredList;

// What every body with flag 0x8000 starts with.
const std::string kBlock = Hex("00 06 00 01 00 02 00 02");

std::string WordText(const std::string& text) {
  return U16(static_cast<std::uint16_t>(text.size())) + text;
}

std::string GroupItem(const std::string& name, std::uint16_t id) {
  return WordText(name) + U16(id) + U16(0) + U16(0x0001) + U16(0);
}

std::string ContactItem(std::uint32_t uin, std::uint16_t group, std::uint16_t itemId,
                        const std::string& nick, bool awaiting) {
  const std::string tlvs =
      (nick.empty() ? "" : Tlv(0x0131, nick)) + (awaiting ? Hex("00 66 00 00") : "");
  return WordText(std::to_string(uin)) + U16(group) + U16(itemId) + U16(0x0000) + WordText(tlvs);
}

// Taken before the server is made (a base made before ServerTest), so that
// it bounds the time the server dates its lists with.
struct CreationTime {
  const std::time_t created = std::time(nullptr);
};

class StoredListTest : protected CreationTime, public LoggedServerTest {
 protected:
  // The client asks; the reply's body, checked to carry flag 0x8000 and the
  // request id, to fit one FLAP and to end in the server's time. The time
  // is cut off.
  std::string ask(TestClient& client, std::uint32_t reqId) {
    if (!client.sendFlap(2, SnacData(0x0013, 0x0004, "", reqId))) return {};
    const std::optional<Flap> reply = client.expectSnac(0x0013, 0x0006);
    if (!reply) return {};
    EXPECT_EQ(reply->flags(), 0x8000);
    EXPECT_EQ(reply->reqId(), reqId);
    EXPECT_LE(reply->data().size(), 8192u);
    const std::string body(reply->body());
    if (body.size() < 4) {
      ADD_FAILURE() << "a body of " << body.size() << " bytes";
      return {};
    }
    const std::uint32_t time = ReadU32(body, body.size() - 4);
    EXPECT_GE(time, static_cast<std::uint32_t>(created));
    EXPECT_LE(time, static_cast<std::uint32_t>(std::time(nullptr)));
    EXPECT_EQ(time, time_.value_or(time)) << "the list's time moved";
    time_ = time;
    return body.substr(0, body.size() - 4);
  }

  std::optional<std::uint32_t> time_;
};

TEST_F(StoredListTest, GroupsComeFirstThenContactsWithTheirNicksAndAwaitingMark) {
  server_.setStoredList(
      kAnn, StoredList{{{1, "Friends"}}, {{1002, 1, "Bob", false}, {1003, 1, "Carol", true}}});
  // Clients ask before they say they are ready.
  const std::optional<Redirect> redirect = login(kAnn);
  ASSERT_TRUE(redirect);
  auto ann = handshake(redirect->cookie);
  ASSERT_TRUE(ann);
  EXPECT_EQ(ask(*ann, 0x00020004),
            kBlock + Hex("00") + Hex("00 03") +
                // group: name, group id 1, item id 0, type 1, no TLVs
                Hex("00 07") + "Friends" + Hex("00 01  00 00  00 01  00 00") +
                // contacts: UIN, group 1, item ids 1 and 2, type 0, TLVs
                Hex("00 04") + "1002" + Hex("00 01  00 01  00 00  00 07  01 31 00 03") + "Bob" +
                Hex("00 04") + "1003" + Hex("00 01  00 02  00 00  00 0D  01 31 00 05") + "Carol" +
                Hex("00 66 00 00"));
  EXPECT_TRUE(log_->waitFor("1001 stored list: 3 items sent"));
}

TEST_F(StoredListTest, NoListIsZeroItemsAndActivationIsAnsweredWithNothing) {
  auto bob = goOnline(kBob, {});
  ASSERT_TRUE(bob);
  EXPECT_EQ(ask(*bob, 7), kBlock + Hex("00  00 00"));
  EXPECT_TRUE(log_->waitFor("1002 stored list: 0 items sent"));

  // A list set later is read at the next request; the UIN's own list only.
  server_.setStoredList(kAnn, StoredList{{{9, "Ann's"}}, {}});
  server_.setStoredList(kBob, StoredList{{}, {{1001, 0, "", false}}});
  EXPECT_EQ(ask(*bob, 8), kBlock + Hex("00  00 01") + ContactItem(1001, 0, 1, "", false));

  ASSERT_TRUE(bob->sendSnac(0x0013, 0x0007));
  ASSERT_TRUE(bob->sendSnac(0x0013, 0x0007, "ignored"));
  // Both handled, so an answer would come before the marker.
  EXPECT_TRUE(log_->waitForCount("1002 stored list activated", 2));
  ASSERT_TRUE(server_.inject(kBob, 5, "marker"));
  const std::optional<Flap> next = bob->readFlap();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->channel(), 5) << "an answer to the activation";
}

// Lists too long for one FLAP end before the first item that would not fit,
// with the count of the items sent; texts are cut to 255 bytes, never in
// the middle of a UTF-8 character.
TEST_F(StoredListTest, LongListsAreCutToOneFlapWithAConsistentCount) {
  const std::string longName(300, 'g');
  std::string cyrillic;  // 150 two-byte characters
  for (int i = 0; i < 150; ++i) cyrillic += "\xD0\x96";

  struct Row {
    const char* name;
    StoredList list;
    std::size_t sent;  // worked out by hand from the item sizes
  };
  std::vector<Row> rows;
  {
    // 3 groups of 2+255+8 bytes, then contacts of 2+4+8+(4+255) bytes and
    // 4 more while awaiting: 8167 bytes of items fit, 795 + 13 pairs of
    // contacts (one nick cut to 254) = 7944, and the next takes 277.
    StoredList list;
    for (std::uint16_t id = 1; id <= 3; ++id) list.groups.push_back({id, longName});
    for (std::uint32_t i = 0; i < 100; ++i) {
      list.contacts.push_back({2000 + i, 1, i == 0 ? cyrillic : std::string(300, 'n'), i % 2 == 0});
    }
    rows.push_back({"cut among the contacts", list, 3 + 26});
  }
  {
    StoredList list;
    for (std::uint16_t id = 1; id <= 40; ++id) list.groups.push_back({id, longName});
    list.contacts.push_back({2000, 1, "never sent", false});
    rows.push_back({"cut among the groups: 30 of 265 bytes", list, 30});
  }
  {
    // 31 contacts of 18+245 bytes and one of 14: exactly 8167 bytes of
    // items, a FLAP of exactly 8192 data bytes.
    StoredList list;
    for (std::uint32_t i = 0; i < 31; ++i)
      list.contacts.push_back({2000 + i, 0, std::string(245, 'x'), false});
    list.contacts.push_back({2031, 0, "", false});
    rows.push_back({"exactly full", list, 32});
    list.contacts[5].nick += 'x';
    rows.push_back({"one byte over", list, 31});
  }

  auto ann = goOnline(kAnn, {});
  ASSERT_TRUE(ann);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.setStoredList(kAnn, row.list);
    std::vector<std::string> items;
    for (const StoredGroup& group : row.list.groups) {
      items.push_back(GroupItem(group.name.substr(0, 255), group.id));
    }
    std::uint16_t itemId = 0;
    for (const StoredContact& contact : row.list.contacts) {
      const std::string nick = contact.nick.substr(0, contact.nick == cyrillic ? 254 : 255);
      items.push_back(
          ContactItem(contact.uin, contact.group, ++itemId, nick, contact.awaitingAuthorisation));
    }
    std::string expected = kBlock + Hex("00") + U16(static_cast<std::uint16_t>(row.sent));
    for (std::size_t i = 0; i < row.sent; ++i) expected += items[i];
    const std::string body = ask(*ann, 1);
    EXPECT_EQ(body, expected);
    // The item that ended the list would have overrun the FLAP.
    if (row.sent < items.size()) {
      EXPECT_GT(10 + body.size() + 4 + items[row.sent].size(), 8192u);
    }
    const std::size_t total = row.list.groups.size() + row.list.contacts.size();
    EXPECT_TRUE(log_->waitFor(
        "1001 stored list: " + (row.sent < total ? std::to_string(row.sent) + " of " : "") +
        std::to_string(total) + " items sent" +
        (row.sent < total ? " (cut to fit one FLAP)" : "")));
  }
}

}  // namespace
}  // namespace servertest
