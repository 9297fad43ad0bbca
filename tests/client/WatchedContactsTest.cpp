// A client logged in to the local server: the Unicode message it sends, the
// capabilities it learns from injected online notifications, and the
// contacts it starts and stops watching while online.
#include "client/ICQClient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "LocalServerLogin.h"
#include "support/HexBytes.h"
#include "support/WireFields.h"

namespace icq {
namespace {

using namespace testsupport::wire;

constexpr std::uint32_t kUin = 1001;
constexpr const char* kPassword = "secret1";

const std::string kUnicodeCap = Bytes("09 46 13 4E 4C 7F 11 D1 82 22 44 45 53 54 00 00");
const std::string kOldUnicodeCap = Bytes("2E 7A 64 75 FA DF 4D C8 88 6F EA 35 95 FD B6 DF");
// Identifiers that say nothing about Unicode; the first differs from the
// Unicode one in a single byte.
const std::string kOtherCaps = Bytes(
    "09 46 13 4D 4C 7F 11 D1 82 22 44 45 53 54 00 00"
    "97 B1 27 51 24 3C 43 34 AD 22 D6 AB F7 3F 14 92");

// SNAC(3,0x0B) as the server writes it: the UIN, warning level 0, the TLVs.
std::string Online(std::string_view uin, const std::vector<std::string>& tlvs) {
  std::string body = BStr(uin) + U16(0) + U16(static_cast<std::uint32_t>(tlvs.size()));
  for (const std::string& tlv : tlvs) body += tlv;
  return body;
}
std::string WithCaps(std::string_view uin, const std::string& caps) {
  return Online(uin, {TLV(0x0006, U32(0)), TLV(0x000D, caps)});
}

std::string Shown(std::string_view bytes) {
  return testsupport::BytesHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

class WatchedContactsTest : public LocalServerTest {
 protected:
  void SetUp() override {
    LocalServerTest::SetUp();
    server.addAccount(kUin, kPassword);
    StartServer();
    client.OnStatusChange = [this](TICQClient*, const std::string& uin, std::uint32_t) {
      notified.push_back(uin);
    };
  }

  // Injects the buddy SNAC, then a notification about UIN 9 as a marker:
  // once the marker's event is raised, the SNAC before it has been handled.
  void Deliver(std::uint16_t subtype, const std::string& body) {
    notified.clear();
    ASSERT_TRUE(server.injectSnac(kUin, 3, subtype, 0, 0, body));
    ASSERT_TRUE(server.injectSnac(kUin, 3, 0x0B, 0, 0, Online("9", {TLV(0x0006, U32(0))})));
    ASSERT_TRUE(Run([&] { return !notified.empty() && notified.back() == "9"; }));
  }

  // The contact SNACs (3,0x04) and (3,0x05) the client sent: "subtype: body".
  std::vector<std::string> BuddySnacs() const {
    std::vector<std::string> out;
    for (const auto& packet : server.received(kUin)) {
      const auto snac = packet.snac();
      if (packet.channel() != 2 || snac.family != 3 || (snac.subtype != 4 && snac.subtype != 5))
        continue;
      out.push_back(std::to_string(packet.snac().subtype) + ": " + Shown(packet.snacBody()));
    }
    return out;
  }

  TICQClient client;
  std::vector<std::string> notified;
};

TEST_F(WatchedContactsTest, UnicodeMessageGoesOutOnlyWhileOnline) {
  // Offline nothing is built: not even a sequence number is drawn.
  const std::uint16_t seq = client.Seq();
  client.SendUnicodeMessage(2002, "before");
  EXPECT_EQ(client.Seq(), seq);
  LogIn(client, kUin, kPassword);
  client.SendUnicodeMessage(2002, "\xEF\xF0\xE8\xE2\xE5\xF2");
  client.SendMessage(2002, "hey");
  const auto unicode = SentBy(kUin, server::IsSnac(4, 6), 0);
  const auto plain = SentBy(kUin, server::IsSnac(4, 6), 1);
  ASSERT_TRUE(unicode && plain);
  // The cookie's second half is random: shown as given.
  std::string body(unicode->snacBody());
  ASSERT_GE(body.size(), 8u);
  EXPECT_EQ(Shown(body.substr(0, 4)), "00 00 00 00");
  EXPECT_EQ(Shown(body.substr(8)),
            testsupport::Hex("00 01  04 32 30 30 32  00 02 00 19  05 01 00 01 01"
                             "  01 01 00 10 00 02 00 00 04 3F 04 40 04 38 04 32 04 35 04 42"
                             "  00 06 00 00"));
  // The plain message beside it still carries character set 0 and the
  // bytes as given.
  EXPECT_EQ(Shown(plain->snacBody().substr(8)),
            testsupport::Hex("00 01  04 32 30 30 32  00 02 00 10  05 01 00 01 01"
                             "  01 01 00 07 00 00 00 00 68 65 79  00 06 00 00"));
  EXPECT_EQ(plain->seq(), static_cast<std::uint16_t>(unicode->seq() + 1));
}

TEST_F(WatchedContactsTest, TakesUnicodeFollowsTheLastNotification) {
  LogIn(client, kUin, kPassword);
  struct Row {
    const char* what;
    std::uint16_t subtype;
    std::string body;
    bool takes;
  };
  const Row rows[] = {
      {"the Unicode identifier among others", 0x0B, WithCaps("2002", kOtherCaps + kUnicodeCap),
       true},
      {"a notification without TLV 0x000D announces none", 0x0B,
       Online("2002", {TLV(0x0006, U32(0))}), false},
      {"the older identifier", 0x0B, WithCaps("2002", kOldUnicodeCap), true},
      {"other identifiers only", 0x0B, WithCaps("2002", kOtherCaps), false},
      {"the identifier again", 0x0B, WithCaps("2002", kUnicodeCap), true},
      {"another UIN's notification changes nothing", 0x0B, WithCaps("3003", kOtherCaps), true},
      {"a notification without TLVs announces none", 0x0B, Online("2002", {}), false},
      {"back once more", 0x0B, WithCaps("2002", kUnicodeCap), true},
      {"gone offline", 0x0C, BStr("2002") + U16(0) + U16(0), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Deliver(row.subtype, row.body);
    EXPECT_EQ(client.TakesUnicode(2002), row.takes);
  }

  // Disconnect and a lost connection forget everything.
  Deliver(0x0B, WithCaps("2002", kUnicodeCap));
  ASSERT_TRUE(client.TakesUnicode(2002));
  client.Disconnect();
  EXPECT_FALSE(client.TakesUnicode(2002));
  ASSERT_TRUE(server.waitOffline(kUin));
  LogIn(client, kUin, kPassword);
  Deliver(0x0B, WithCaps("2002", kUnicodeCap));
  ASSERT_TRUE(client.TakesUnicode(2002));
  ASSERT_TRUE(server.dropConnection(kUin));
  ASSERT_TRUE(Run([&] { return !client.LoggedIn(); }));
  EXPECT_FALSE(client.TakesUnicode(2002));
}

TEST_F(WatchedContactsTest, ContactsAreWatchedAndDroppedWhileOnline) {
  // Offline only the list changes; a UIN already listed (leading zeros and
  // all) is not listed twice.
  client.ContactList = {"02002"};
  client.AddContact(2002);
  client.AddContact(3003);
  EXPECT_EQ(client.ContactList, (std::vector<std::string>{"02002", "3003"}));
  client.RemoveContact(3003);
  EXPECT_EQ(client.ContactList, std::vector<std::string>{"02002"});

  LogIn(client, kUin, kPassword);
  client.AddContact(3003);
  client.AddContact(3003);     // listed: nothing sent
  client.RemoveContact(4004);  // not listed: nothing sent
  Deliver(0x0B, WithCaps("3003", kUnicodeCap));
  ASSERT_TRUE(client.TakesUnicode(3003));
  client.RemoveContact(3003);
  EXPECT_FALSE(client.TakesUnicode(3003));
  client.AddContact(5005);
  EXPECT_EQ(client.ContactList, (std::vector<std::string>{"02002", "5005"}));

  const std::vector<std::string> expected = {
      "4: " + testsupport::Hex("04 32 30 30 32"),  // the upload at login
      "4: " + testsupport::Hex("04 33 30 30 33"),
      "5: " + testsupport::Hex("04 33 30 30 33"),
      "4: " + testsupport::Hex("04 35 30 30 35"),
  };
  std::vector<std::string> sent;
  ASSERT_TRUE(Run([&] {
    sent = BuddySnacs();
    return sent.size() >= expected.size();
  })) << ::testing::PrintToString(sent);
  EXPECT_EQ(sent, expected);

  // The watch survives a new login: the list goes up with it.
  client.Disconnect();
  ASSERT_TRUE(server.waitOffline(kUin));
  LogIn(client, kUin, kPassword);
  ASSERT_TRUE(Run([&] {
    sent = BuddySnacs();
    return sent.size() > expected.size();
  }));
  EXPECT_EQ(sent.back(), "4: " + testsupport::Hex("04 32 30 30 32  04 35 30 30 35"));
}

TEST_F(WatchedContactsTest, TheWatchedListIsBounded) {
  for (std::uint32_t uin = 1; uin <= TICQClient::kMaxWatchedContacts; ++uin) {
    client.AddContact(uin);
  }
  ASSERT_EQ(client.ContactList.size(), TICQClient::kMaxWatchedContacts);
  client.AddContact(100000);
  EXPECT_EQ(client.ContactList.size(), TICQClient::kMaxWatchedContacts);
  EXPECT_EQ(client.ContactList.back(), std::to_string(TICQClient::kMaxWatchedContacts));
}

}  // namespace
}  // namespace icq
