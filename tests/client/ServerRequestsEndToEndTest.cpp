// The family 0x0015 requests against the local server: messages sent to a
// user who is offline reach it once it asks after logging in, exactly once,
// and the directory answers with the profile the server holds.
#include "client/ICQClient.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "LocalServerLogin.h"
#include "server/LocalServer.h"

namespace icq {
namespace {

// UINs of the two accounts the fixture creates; their decimal text is what the callbacks below
// report as uin, as in "1001:first".
constexpr std::uint32_t kSender = 1001;
constexpr std::uint32_t kRecipient = 1002;

// Gives both accounts passwords but a directory profile only to the recipient; the sender still
// comes back "found" from short-information requests because its account exists.
class ServerRequestsEndToEndTest : public LocalServerTest {
 protected:
  void SetUp() override {
    LocalServerTest::SetUp();
    server.addAccount(kSender, "secret1");
    server.addAccount(kRecipient, "secret2");
    server.setProfile(kRecipient, server::Profile{"Robo", "Ivan", "Petrov", "ivan@example.org"});
    StartServer();
  }
};

TEST_F(ServerRequestsEndToEndTest, OfflineMessagesArriveOnceWhenAskedFor) {
  TICQClient sender;
  LogIn(sender, kSender, "secret1");
  // Read before sending, so the lower bound on the stored dates can never be later than the moment
  // the server kept them.
  const std::time_t before = std::time(nullptr);
  sender.SendMessage(kRecipient, "first");
  sender.SendMessage(kRecipient, "second");
  // Both messages must be in the server's store before the recipient logs in; otherwise they could
  // be handed over as live messages instead of offline ones.
  ASSERT_TRUE(Run([&] { return server.offlineMessages(kRecipient).size() == 2; }));

  TICQClient recipient;
  std::vector<std::string> received;
  std::vector<TDateTime> dates;
  // Records each offline message as "uin:text" together with its date, so both the order and the
  // timestamps can be checked.
  recipient.OnOfflineMsgRecv = [&](TICQClient*, TDateTime when, const std::string& msg,
                                   const std::string& uin) {
    received.push_back(uin + ":" + msg);
    dates.push_back(when);
  };
  std::vector<std::string> shortInfo;
  recipient.OnUserInfoShort = [&](TICQClient*, const std::string& uin, const std::string&,
                                  const std::string&, const std::string&, const std::string&,
                                  bool found, bool) {
    // Only the uin and the found flag are kept; this list serves as a marker that a reply was
    // processed.
    shortInfo.push_back(uin + (found ? " found" : " not found"));
  };
  LogIn(recipient, kRecipient, "secret2");
  // Logging in alone hands nothing out.
  recipient.RequestShortInfo(kSender);
  // Waiting for this reply gives the server a chance to push anything unasked before the test
  // checks that nothing arrived.
  ASSERT_TRUE(Run([&] { return shortInfo.size() == 1; }));
  EXPECT_TRUE(received.empty());

  recipient.RequestOfflineMessages();
  // The store empties only after the client has received the messages and asked the server to
  // delete them, so this wait covers both steps.
  ASSERT_TRUE(Run([&] { return server.offlineMessages(kRecipient).empty(); }))
      << "the client's delete request never emptied the server's store";
  // Both messages arrive in the order they were sent, and each carries the sender's UIN.
  EXPECT_EQ(received, (std::vector<std::string>{"1001:first", "1001:second"}));
  // The server dates them in UTC when it keeps them.
  const TDateTime low = UnixTimeToDateTime(before - 60);
  // A margin of 60 seconds on each side allows for whole-second clocks and slow runs; a date
  // shifted by a time-zone offset of an hour or more would fall outside the bounds.
  const TDateTime high = UnixTimeToDateTime(std::time(nullptr) + 60);
  for (const TDateTime when : dates) {
    EXPECT_GE(when, low);
    EXPECT_LE(when, high);
  }

  // Asked again, the server has nothing left; the short-information reply
  // after it shows that the second answer has been handled.
  recipient.RequestOfflineMessages();
  recipient.RequestShortInfo(kSender);
  // The second short reply is used as the marker, because an empty offline answer raises no event
  // that could be waited on.
  ASSERT_TRUE(Run([&] { return shortInfo.size() == 2; }));
  // The count is still 2, so the second request delivered nothing again.
  EXPECT_EQ(received.size(), 2u);
  EXPECT_EQ(shortInfo, (std::vector<std::string>{"1001 found", "1001 found"}));
}

// Checks both the full and the short directory answers for an existing account and for a missing
// one.
TEST_F(ServerRequestsEndToEndTest, InformationRequestsReturnTheProfile) {
  TICQClient client;
  // Every callback appends one line here, so the list records both which events came and in what
  // order.
  std::vector<std::string> events;
  client.OnUserGeneralInfo = [&](TICQClient*, const std::string& uin, const std::string& nick,
                                 const std::string& first, const std::string& last,
                                 const std::string& email, const std::string&,
                                 const std::string&, const std::string&, const std::string&,
                                 const std::string&, const std::string&, const std::string&,
                                 const std::string& country, std::uint8_t, bool) {
    events.push_back("general " + uin + " " + nick + " " + first + " " + last + " " + email +
                     " [" + country + "]");
  };
  client.OnUserInfoMore = [&](TICQClient*, const std::string& uin, std::uint16_t, std::uint8_t,
                              const std::string&, std::uint16_t, std::uint16_t, std::uint16_t,
                              const std::string&, const std::string&, const std::string&) {
    events.push_back("more " + uin);
  };
  client.OnUserInfoMoreEmails = [&](TICQClient*, const std::string& uin,
                                    std::vector<std::string> emails) {
    events.push_back("emails " + uin + " " + std::to_string(emails.size()));
  };
  client.OnUserWorkInfo = [&](TICQClient*, const std::string& uin, const std::string&,
                              const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string&) {
    events.push_back("work " + uin);
  };
  client.OnUserInfoAbout = [&](TICQClient*, const std::string& uin, const std::string& about) {
    events.push_back("about " + uin + " [" + about + "]");
  };
  client.OnUserInfoInterests = [&](TICQClient*, const std::string& uin,
                                   std::vector<std::string> interests) {
    events.push_back("interests " + uin + " " + std::to_string(interests.size()));
  };
  client.OnUserInfoBackground = [&](TICQClient*, const std::string& uin,
                                    std::vector<std::string> pasts,
                                    std::vector<std::string> affiliations) {
    events.push_back("background " + uin + " " + std::to_string(pasts.size()) + " " +
                     std::to_string(affiliations.size()));
  };
  client.OnUserInfoShort = [&](TICQClient*, const std::string& uin, const std::string& nick,
                               const std::string& first, const std::string& last,
                               const std::string& email, bool found, bool authRequired) {
    events.push_back("short " + uin + " " + nick + " " + first + " " + last + " " + email +
                     (found ? " found" : " not found") + (authRequired ? " auth" : ""));
  };
  // Logs in as the sender and asks about the recipient, whose profile the fixture set.
  LogIn(client, kSender, "secret1");

  client.RequestInfo(kRecipient);
  client.RequestShortInfo(kRecipient);
  client.RequestInfo(999999);  // no such account: its failure raises nothing
  client.RequestShortInfo(999999);
  // The total is 9: seven full-information events and one short reply for 1002, nothing for the
  // full request on 999999, and one "not found" short reply.
  ASSERT_TRUE(Run([&] { return events.size() == 9; })) << events.size() << " events";
  // For 999999 the four empty fields each add one space, which gives the run of five spaces before
  // "not found". No " auth" appears, so neither reply required authorisation.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "general 1002 Robo Ivan Petrov ivan@example.org []",
                        "more 1002",
                        "emails 1002 0",
                        "work 1002",
                        "about 1002 []",
                        "interests 1002 0",
                        "background 1002 0 0",
                        "short 1002 Robo Ivan Petrov ivan@example.org found",
                        "short 999999     not found",
                    }));
}

}  // namespace
}  // namespace icq
