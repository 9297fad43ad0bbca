// The server-stored contact list and the authorisation SNACs of family
// 0x0013 injected into a client logged in to the local server: the events
// they raise with their fields, lists cut short or made up, and the exact
// bytes of the requests the client sends.
#include "client/ICQClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LocalServerLogin.h"
#include "server/LocalServer.h"
#include "support/HexBytes.h"
#include "support/WireFields.h"

namespace icq {
namespace {

using namespace std::chrono_literals;
using namespace testsupport::wire;
using Events = std::vector<std::string>;

constexpr std::uint32_t kUin = 1001;

// The block that SNAC flag 0x8000 announces: its length 6, then one TLV.
const std::string kBlock = Bytes("00 06 00 01 00 02 00 02");

std::string Item(std::string_view name, std::uint16_t group, std::uint16_t id, std::uint16_t type,
                 std::string_view tlvs) {
  return WStr(name) + U16(group) + U16(id) + U16(type) +
         U16(static_cast<std::uint32_t>(tlvs.size())) + std::string(tlvs);
}

std::string List(std::uint16_t count, std::string_view items) {
  return kBlock + U8(0) + U16(count) + std::string(items) + U32(0x5F000000);
}

// "Друзья" and "Привет" in UTF-8, and what the client makes of them.
const std::string kFriendsUtf8 = Bytes("D0 94 D1 80 D1 83 D0 B7 D1 8C D1 8F");
const std::string kFriends1251 = Bytes("C4 F0 F3 E7 FC FF");
const std::string kHelloUtf8 = Bytes("D0 9F D1 80 D0 B8 D0 B2 D0 B5 D1 82");
const std::string kHello1251 = Bytes("CF F0 E8 E2 E5 F2");

// One group in UTF-8 and two contacts, the second awaiting authorisation.
const std::string kThreeItems =
    Item(kFriendsUtf8, 1, 0, 1, "") + Item("1002", 1, 1, 0, TLV(0x0131, "Bob")) +
    Item("1003", 1, 2, 0, TLV(0x0131, "Carol") + TLV(0x0066, "") + TLV(0x013A, "+123"));
const char* const kThreeItemsRecorded =
    "1/\xC4\xF0\xF3\xE7\xFC\xFF/1/0/1//1,1002/Bob/0/1/1//1,1003/Carol/0/2/1/+123/0";

std::string Hex(std::string_view bytes) {
  return testsupport::BytesHex(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               bytes.size());
}

class ServerListTest : public LocalServerTest {
 protected:
  void SetUp() override {
    LocalServerTest::SetUp();
    server.addAccount(kUin, "secret1");
    StartServer();
    Record();
    LogIn(client, kUin, "secret1");
  }

  // Items as "uin/name/type/id/group/sms/authorized", comma-separated.
  void Record() {
    auto add = [this](std::string line) { events.push_back(std::move(line)); };
    client.OnServerListRecv = [add](TICQClient*, std::vector<TServerListItem> list) {
      std::string line = "list|";
      for (const TServerListItem& item : list) {
        if (line.back() != '|') line += ",";
        line += std::to_string(item.ItemUIN) + "/" + item.ItemName + "/" +
                std::to_string(item.ItemType) + "/" + std::to_string(item.ItemId) + "/" +
                std::to_string(item.GroupId) + "/" + item.SMSNumber + "/" +
                std::to_string(item.Authorized);
      }
      add(line);
    };
    client.OnSSLChangeResponse = [add](TICQClient*, std::uint16_t code) {
      add("change|" + std::to_string(code));
    };
    client.OnAuthRequest = [add](TICQClient*, const std::string& uin, const std::string& reason) {
      add("auth request|" + uin + "|" + reason);
    };
    client.OnAuthResponse = [add](TICQClient*, const std::string& uin, bool granted,
                                  const std::string& reason) {
      add(std::string("auth response|") + uin + "|" + (granted ? "1" : "0") + "|" + reason);
    };
    client.OnAddedYou = [add](TICQClient*, const std::string& uin) { add("added|" + uin); };
  }

  // Injects the SNACs (subtype, body) and then a you-were-added notice from
  // UIN "end"; the events before it, once its own has come.
  Events Deliver(const std::vector<std::pair<std::uint16_t, std::string>>& snacs) {
    events.clear();
    for (const auto& [subtype, body] : snacs) {
      EXPECT_TRUE(server.injectSnac(kUin, 0x13, subtype, 0x8000, 0, body));
    }
    EXPECT_TRUE(server.injectSnac(kUin, 0x13, 0x1C, 0x8000, 0, kBlock + BStr("end")));
    EXPECT_TRUE(Run([&] { return !events.empty() && events.back() == "added|end"; }))
        << "marker never arrived";
    Events raised = events;
    if (!raised.empty()) raised.pop_back();
    return raised;
  }

  std::string Delivered(std::uint16_t subtype, const std::string& body) {
    std::string out;
    for (const std::string& event : Deliver({{subtype, body}})) {
      out += (out.empty() ? "" : " + ") + event;
    }
    return out;
  }

  // The index-th family 0x0013 SNAC the client sent, as hex.
  std::string Sent(std::size_t index) {
    const auto packet =
        SentBy(kUin, [](const server::Packet& p) { return p.snac().family == 0x13; }, index);
    return packet ? Hex(packet->data()) : "<none>";
  }

  TICQClient client;
  Events events;
};

TEST_F(ServerListTest, StoredListItemsWithTheirFields) {
  EXPECT_EQ(Delivered(0x06, List(3, kThreeItems)), std::string("list|") + kThreeItemsRecorded);
  // Types other than contact, group, visible, invisible and ignored are
  // read and dropped; the items after them still count.
  EXPECT_EQ(Delivered(0x06, List(4, Item("7", 0, 9, 4, TLV(0x0131, "x")) +
                                        Item("2002", 0, 3, 2, "") + Item("2003", 0, 4, 3, "") +
                                        Item("x2004", 0, 5, 14, TLV(0x0099, "zz")))),
            "list|2002//2/3/0//1,2003//3/4/0//1,0//14/5/0//1");
  // A group's name and a nickname keep 255 characters.
  EXPECT_EQ(Delivered(0x06, List(1, Item("5", 0, 1, 0, TLV(0x0131, std::string(300, 'n'))))),
            "list|5/" + std::string(255, 'n') + "/0/1/0//1");
  // No items, or no block before the version and count: nothing.
  EXPECT_EQ(Delivered(0x06, List(0, "")), "");
  EXPECT_EQ(Delivered(0x06, U8(0) + U16(3) + kThreeItems), "");
}

TEST_F(ServerListTest, ListsCutShortOrMadeUpEndWithTheirLastWholeItem) {
  const std::string whole = List(3, kThreeItems);
  const std::string all = std::string("list|") + kThreeItemsRecorded;
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const std::string got = Delivered(0x06, whole.substr(0, size));
    // Whatever comes is the start of the whole list, item by item.
    if (!got.empty()) {
      EXPECT_TRUE(all.starts_with(got) && (got.size() == all.size() || all[got.size()] == ','))
          << "cut at " << size << ": " << got;
    }
  }
  // A count far beyond the items, TLV lengths beyond the item and beyond
  // the packet: the reading still ends.
  EXPECT_EQ(Delivered(0x06, List(0xFFFF, kThreeItems)), all);
  const std::string overrun =
      WStr("6") + U16(0) + U16(1) + U16(0) + U16(2) + U16(0x0131) + U16(5) + "abcde";
  EXPECT_EQ(Delivered(0x06, List(1, overrun)), "list|6/abcde/0/1/0//1");
  EXPECT_EQ(Delivered(0x06, List(2, Item("7", 0, 1, 0, TLV(0x0131, "x")) +
                                        WStr("8") + U16(0) + U16(2) + U16(0) + U16(100) +
                                        U16(0x0131) + U16(90) + "short")),
            "list|7/x/0/1/0//1");
}

TEST_F(ServerListTest, ManyItemsInOnePacketAreAllRead) {
  std::string items;
  std::uint16_t count = 0;
  while (List(count, items).size() + 14 < 8000) {
    items += Item(std::to_string(100000 + count), 1, count, 0, "");
    ++count;
  }
  const Events raised = Deliver({{0x06, List(count, items)}});
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(static_cast<std::size_t>(std::count(raised[0].begin(), raised[0].end(), ',')) + 1,
            count);
  EXPECT_NE(raised[0].find("," + std::to_string(100000 + count - 1) + "//0/"),
            std::string::npos);
}

TEST_F(ServerListTest, ChangeAcknowledgementsAndAuthorisation) {
  struct Case {
    const char* name;
    std::uint16_t subtype;
    std::string body;
    std::string expected;
  };
  const std::string changeHead = U16(6) + TLV(0x0001, U16(2));
  const Case cases[] = {
      {"change ok", 0x0E, changeHead + U16(0x0000), "change|0"},
      {"change: item exists", 0x0E, changeHead + U16(0x0002), "change|2"},
      {"change: not found", 0x0E, changeHead + U16(0x0003), "change|3"},
      {"change: needs authorisation", 0x0E, changeHead + U16(0x000E), "change|14"},
      {"change: limit", 0x0E, changeHead + U16(0x0006), "change|10"},
      {"change: other", 0x0E, changeHead + U16(0x0001), "change|10"},
      {"change cut short", 0x0E, changeHead + U8(0), ""},
      {"request, reason in UTF-8", 0x19, kBlock + BStr("2002") + WStr(kHelloUtf8) + U16(0),
       "auth request|2002|" + kHello1251},
      {"request cut short", 0x19, kBlock + BStr("2002") + U16(10) + "abc", ""},
      {"answer granted", 0x1B, kBlock + BStr("2002") + U8(1) + WStr(kHelloUtf8),
       "auth response|2002|1|" + kHelloUtf8},
      {"answer refused", 0x1B, kBlock + BStr("2002") + U8(0) + WStr("no"),
       "auth response|2002|0|no"},
      {"answer 2", 0x1B, kBlock + BStr("2002") + U8(2) + WStr(""), "auth response|2002|0|"},
      {"answer without reason", 0x1B, kBlock + BStr("2002") + U8(1), ""},
      {"added", 0x1C, kBlock + BStr("3003"), "added|3003"},
      {"added, TLV of type 2", 0x1C, Bytes("00 06 00 02 00 02 00 02") + BStr("3003"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Delivered(c.subtype, c.body), c.expected) << c.name;
}

TEST_F(ServerListTest, RequestsSendTheirExactBytes) {
  // A list the client did not ask for is not put to use.
  EXPECT_EQ(Delivered(0x06, List(3, kThreeItems)).substr(0, 5), "list|");
  client.RequestAuthorization(1002, kHello1251);
  client.SendAuthResponse(1002, true, "ok");
  client.SendAuthResponse(1003, false, "");
  EXPECT_EQ(Sent(0),
            "00 13 00 18 00 00 00 00 00 00 04 31 30 30 32 00 0C D0 9F D1 80 D0 B8 D0 B2 D0 B5 "
            "D1 82 00 00");
  EXPECT_EQ(Sent(1), "00 13 00 1A 00 00 00 00 00 00 04 31 30 30 32 01 00 02 6F 6B 00 00");
  EXPECT_EQ(Sent(2), "00 13 00 1A 00 00 00 00 00 00 04 31 30 30 33 00 00 00 00 00");
  // Asked for, the list is followed by the request to use it, once the
  // server's answer is in.
  client.RequestServerList();
  EXPECT_EQ(Sent(3), "00 13 00 04 00 00 00 00 00 00");
  EXPECT_EQ(Sent(4), "00 13 00 07 00 00 00 00 00 00");

  client.Disconnect();
  ASSERT_TRUE(server.waitOffline(kUin));
  const std::uint16_t seq = client.Seq();
  client.RequestServerList();
  client.RequestAuthorization(1002, "x");
  client.SendAuthResponse(1002, true, "x");
  EXPECT_EQ(client.Seq(), seq);
}

}  // namespace
}  // namespace icq
