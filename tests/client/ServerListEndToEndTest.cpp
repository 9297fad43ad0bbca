// The stored contact list and authorisation against the local server: a
// client asks for its stored list and gets its items, and one client asks
// another for authorisation and receives the answer.
#include "client/ICQClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LocalServerLogin.h"
#include "server/LocalServer.h"

namespace icq {
namespace {


class ServerListEndToEndTest : public LocalServerTest {
 protected:
  void SetUp() override {
    LocalServerTest::SetUp();
    server.addAccount(1001, "secret1");
    server.addAccount(1002, "secret2");
    StartServer();
  }
};

TEST_F(ServerListEndToEndTest, AClientGetsItsStoredList) {
  // "Друзья" in UTF-8, as the list is stored; the client hands it out in
  // Windows-1251.
  server.setStoredList(1001, server::StoredList{
                                 {{1, "\xD0\x94\xD1\x80\xD1\x83\xD0\xB7\xD1\x8C\xD1\x8F"}},
                                 {{1002, 1, "Bob", false}, {1003, 1, "Carol", true}},
                             });
  TICQClient client;
  std::vector<std::string> items;
  int lists = 0;
  client.OnServerListRecv = [&](TICQClient*, std::vector<TServerListItem> list) {
    ++lists;
    for (const TServerListItem& item : list) {
      items.push_back(std::to_string(item.ItemUIN) + " " + item.ItemName + " type " +
                      std::to_string(item.ItemType) + " group " + std::to_string(item.GroupId) +
                      (item.Authorized ? "" : " awaiting"));
    }
    TICQClient::FreeServerList(list);
  };
  LogIn(client, 1001, "secret1");
  client.RequestServerList();
  ASSERT_TRUE(Run([&] { return lists == 1; }));
  EXPECT_EQ(items, (std::vector<std::string>{"1 \xC4\xF0\xF3\xE7\xFC\xFF type 1 group 1",
                                             "1002 Bob type 0 group 1",
                                             "1003 Carol type 0 group 1 awaiting"}));
  // Then the client tells the server to use it.
  EXPECT_TRUE(SentBy(1001, server::IsSnac(0x13, 0x07), 0));
}

TEST_F(ServerListEndToEndTest, AuthorisationIsAskedAndAnswered) {
  TICQClient asker;
  TICQClient asked;
  std::vector<std::string> events;
  asked.OnAuthRequest = [&](TICQClient* self, const std::string& uin, const std::string& reason) {
    events.push_back("request " + uin + " " + reason);
    // "Да" in Windows-1251: answers travel as they are written.
    self->SendAuthResponse(static_cast<std::uint32_t>(std::stoul(uin)), true, "\xC4\xE0");
  };
  asker.OnAuthResponse = [&](TICQClient*, const std::string& uin, bool granted,
                             const std::string& reason) {
    events.push_back("response " + uin + (granted ? " granted " : " refused ") + reason);
  };
  LogIn(asker, 1001, "secret1");
  LogIn(asked, 1002, "secret2");
  // "Привет" in Windows-1251 goes out in UTF-8 and arrives decoded.
  asker.RequestAuthorization(1002, "\xCF\xF0\xE8\xE2\xE5\xF2");
  ASSERT_TRUE(Run([&] { return events.size() == 2; })) << events.size() << " events";
  EXPECT_EQ(events, (std::vector<std::string>{"request 1001 \xCF\xF0\xE8\xE2\xE5\xF2",
                                              "response 1002 granted \xC4\xE0"}));
}

}  // namespace
}  // namespace icq
