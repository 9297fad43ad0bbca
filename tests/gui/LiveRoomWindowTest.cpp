// The window with the robot online on the local server and participants
// played by clients of our library: disconnecting while online, a console
// message to somebody outside the room, and kick, ban and remove ban by
// the rows the operator clicks, with the list boxes rebuilt at the next
// list tick.
#include <memory>
#include <vector>

#include "GuiFixture.h"
#include "examples/RoomGuest.h"
#include "server/LocalServer.h"

namespace app::window::testing {
namespace {

constexpr std::uint32_t kRobotUIN = 500000;
constexpr std::uint32_t kFirstGuest = 500001;

class LiveRoomWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    icqServer.addAccount(kRobotUIN, "robotpw");
    for (std::uint32_t uin = kFirstGuest; uin < kFirstGuest + 3; ++uin)
      icqServer.addAccount(uin, "guestpw");
    port = icqServer.start();
    ASSERT_NE(port, 0) << icqServer.error();
    WriteConfig("500000\r\nrobotpw\r\nBOT\r\nroom\r\n");
  }

  void TearDown() override {
    guests.clear();
    WindowTest::TearDown();
  }

  // Opens the window and connects through its menu.
  TZorvel& OpenOnline() {
    TZorvel& zorvel = Open(ServerAddress{"127.0.0.1", port});
    zorvel.N3->trigger();
    EXPECT_TRUE(WaitFor([&] {
      return Lines(*zorvel.Chat_LOG).contains("connection is successful");
    })) << Lines(*zorvel.Chat_LOG).join('|').toStdString();
    return zorvel;
  }

  examples::RoomGuest& AddGuest() {
    const auto uin = static_cast<std::uint32_t>(kFirstGuest + guests.size());
    guests.push_back(
        std::make_unique<examples::RoomGuest>(uin, "guestpw", "127.0.0.1", port, kRobotUIN));
    examples::RoomGuest& guest = *guests.back();
    guest.Login();
    EXPECT_TRUE(WaitFor([&] { return guest.LoggedIn(); }));
    // The server counts a user as online only once it has read the
    // client-ready packet; a message before that would be kept offline.
    EXPECT_TRUE(icqServer.waitOnline(uin));
    return guest;
  }

  server::LocalServer icqServer;
  std::uint16_t port = 0;
  std::vector<std::unique_ptr<examples::RoomGuest>> guests;
};

// The client reports the loss twice; the operator reads it once, without a
// reason: the disconnect was his.
TEST_F(LiveRoomWindowTest, DisconnectWhileOnlineReportsOnce) {
  TZorvel& zorvel = OpenOnline();
  const QStringList consoleBefore = Lines(*zorvel.Console_LOG);
  zorvel.N4->trigger();
  EXPECT_TRUE(icqServer.waitOffline(kRobotUIN));
  EXPECT_EQ(Lines(*zorvel.Chat_LOG).filter("connection").last(), "connection is not successful");
  EXPECT_EQ(Lines(*zorvel.Chat_LOG).count("connection is not successful"), 1)
      << Lines(*zorvel.Chat_LOG).join('|').toStdString();
  EXPECT_EQ(Lines(*zorvel.Console_LOG), consoleBefore);
  EXPECT_FALSE(zorvel.robot().engine().List_Timer.Enabled());
}

// A lost connection says why in both memos.
TEST_F(LiveRoomWindowTest, ALostConnectionSaysWhyInBothLogs) {
  TZorvel& zorvel = OpenOnline();
  ASSERT_TRUE(icqServer.dropConnection(kRobotUIN));
  const QString reason = "connection lost: the server closed the connection";
  EXPECT_TRUE(WaitFor([&] { return Lines(*zorvel.Console_LOG).contains(reason); }))
      << Lines(*zorvel.Console_LOG).join('|').toStdString();
  const QStringList chat = Lines(*zorvel.Chat_LOG);
  ASSERT_GE(chat.size(), 2);
  EXPECT_EQ(chat.mid(chat.size() - 2), (QStringList{"connection is not successful", reason}));
}

TEST_F(LiveRoomWindowTest, ExitEndsTheConnectionAndClosesTheWindow) {
  TZorvel& zorvel = OpenOnline();
  zorvel.Edit1->setText("left in the queue");
  Click(zorvel.Button1);
  zorvel.N2->trigger();
  EXPECT_FALSE(zorvel.isVisible());
  EXPECT_EQ(zorvel.robot().Chat(), nullptr);
  Engine& engine = zorvel.robot().engine();
  EXPECT_FALSE(engine.Chat_Timer.Enabled() || engine.Concole_Timer.Enabled() ||
               engine.List_Timer.Enabled());
  EXPECT_TRUE(engine.Queues.ChatQueue.empty());
  EXPECT_TRUE(icqServer.waitOffline(kRobotUIN));
}

TEST_F(LiveRoomWindowTest, ConsoleMessageReachesAUINOutsideTheRoom) {
  TZorvel& zorvel = OpenOnline();
  examples::RoomGuest& outsider = AddGuest();
  zorvel.PageControl1->setCurrentIndex(1);
  zorvel.Edit7->setText(QString::number(outsider.uin()));
  zorvel.Edit8->setText(QString::fromUtf8("привет"));
  Click(zorvel.Button5);

  EXPECT_TRUE(WaitFor([&] { return outsider.Count(Ru("привет")) == 1; }))
      << ::testing::PrintToString(outsider.Received());
  EXPECT_EQ(Lines(*zorvel.Console_LOG).last(), QString::fromUtf8("to 500001: привет"));
  EXPECT_TRUE(zorvel.Edit8->text().isEmpty());
  EXPECT_EQ(zorvel.Edit7->text(), "500001");
  EXPECT_EQ(zorvel.robot().engine().Room.ParticipantCount, 0);
}

TEST_F(LiveRoomWindowTest, KickBanAndRemoveBanByRow) {
  TZorvel& zorvel = OpenOnline();
  examples::RoomGuest& ann = AddGuest();
  examples::RoomGuest& bob = AddGuest();
  examples::RoomGuest& cat = AddGuest();
  auto rowsAre = [&](QListWidget* list, const QStringList& rows) {
    return WaitFor([&] { return Rows(*list) == rows; })
               ? ::testing::AssertionSuccess()
               : ::testing::AssertionFailure() << Rows(*list).join('|').toStdString();
  };
  const QString annRow = "ann: 500001";
  const QString bobRow = "bob: 500002";
  const QString catRow = "cat: 500003";
  // One at a time, so that the slots follow the joining order.
  ann.Join("ann");
  ASSERT_TRUE(rowsAre(zorvel.Participant_List, {annRow}));
  bob.Join("bob");
  ASSERT_TRUE(rowsAre(zorvel.Participant_List, {annRow, bobRow}));
  cat.Join("cat");
  ASSERT_TRUE(rowsAre(zorvel.Participant_List, {annRow, bobRow, catRow}));

  // Kicking row 1 moves the last participant into its slot.
  ClickRow(zorvel.Participant_List, 1);
  zorvel.kick1->trigger();
  EXPECT_EQ(Lines(*zorvel.Chat_LOG).last(), "bob distances of a kick");
  EXPECT_TRUE(rowsAre(zorvel.Participant_List, {annRow, catRow}));
  EXPECT_TRUE(WaitFor([&] { return bob.Count("bobdistances of a kick") == 1; }));
  // Nothing selected after the rebuild: kick does nothing.
  zorvel.kick1->trigger();
  EXPECT_EQ(zorvel.robot().engine().Room.ParticipantCount, 2);

  bob.Join("bob");
  ASSERT_TRUE(rowsAre(zorvel.Participant_List, {annRow, catRow, bobRow}));

  // Ban ann, then cat, then bob: the ban list keeps their order.
  ClickRow(zorvel.Participant_List, 0);
  zorvel.ban1->trigger();
  EXPECT_EQ(Lines(*zorvel.Chat_LOG).last(), "ann have forbidden to enter");
  ASSERT_TRUE(rowsAre(zorvel.Participant_List, {bobRow, catRow}));
  ASSERT_TRUE(rowsAre(zorvel.BAN_LOG, {"500001"}));
  ClickRow(zorvel.Participant_List, 1);
  zorvel.ban1->trigger();
  ASSERT_TRUE(rowsAre(zorvel.Participant_List, {bobRow}));
  ClickRow(zorvel.Participant_List, 0);
  zorvel.ban1->trigger();
  ASSERT_TRUE(rowsAre(zorvel.Participant_List, {}));
  ASSERT_TRUE(rowsAre(zorvel.BAN_LOG, {"500001", "500003", "500002"}));

  // Removing the ban in the middle keeps the others, the last one taking its row.
  zorvel.PageControl1->setCurrentIndex(1);
  ClickRow(zorvel.BAN_LOG, 1);
  zorvel.ban2->trigger();
  EXPECT_TRUE(rowsAre(zorvel.BAN_LOG, {"500001", "500002"}));

  cat.ClearReceived();
  cat.Join("cat");
  EXPECT_TRUE(rowsAre(zorvel.Participant_List, {catRow}));
  ann.Join("ann");
  EXPECT_TRUE(WaitFor([&] { return ann.Count(Ru("данный UIN находится в бан листе")) == 1; }));
}

}  // namespace
}  // namespace app::window::testing
