// Pictures of the three tabs and the About box for the README, taken of a
// live room on the local server: the robot online, three participants who
// joined and talked, one of them banned.
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <memory>
#include <vector>

#include "GuiFixture.h"
#include "app/window/AboutBox.h"
#include "examples/RoomGuest.h"
#include "server/LocalServer.h"

namespace app::window::testing {
namespace {

constexpr std::uint32_t kRobotUIN = 600000;

using ScreenshotTest = WindowTest;

void Save(QWidget& widget, const QString& name) {
  const QString path = QDir(ZORVEL_SCREENSHOT_DIR).filePath(name);
  const QImage image = widget.grab().toImage();
  EXPECT_FALSE(image.isNull());
  EXPECT_TRUE(image.save(path)) << path.toStdString();
  // What was written reads back as the picture that was taken.
  const QImage written(path);
  EXPECT_EQ(written.size(), image.size());
}

TEST_F(ScreenshotTest, TabsAndAboutBox) {
  ASSERT_TRUE(QDir().mkpath(ZORVEL_SCREENSHOT_DIR));
  // A steady text cursor: a blinking one would be caught in either state.
  QApplication::setCursorFlashTime(0);
  server::LocalServer icqServer;
  icqServer.addAccount(kRobotUIN, "robotpw");
  for (std::uint32_t uin = kRobotUIN + 1; uin <= kRobotUIN + 3; ++uin)
    icqServer.addAccount(uin, "pw");
  const std::uint16_t port = icqServer.start();
  ASSERT_NE(port, 0);
  WriteConfig("600000\r\nrobotpw\r\nBOT\r\n" + Ru("добро пожаловать в icq чат") + "\r\n");

  TZorvel& zorvel = Open(ServerAddress{"127.0.0.1", port});
  zorvel.N3->trigger();
  ASSERT_TRUE(
      WaitFor([&] { return Lines(*zorvel.Chat_LOG).contains("connection is successful"); }));

  std::vector<std::unique_ptr<examples::RoomGuest>> guests;
  const char* nicks[] = {"alice", "boris", "carol"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    guests.push_back(std::make_unique<examples::RoomGuest>(kRobotUIN + 1 + i, "pw", "127.0.0.1",
                                                           port, kRobotUIN));
    guests.back()->Login();
    ASSERT_TRUE(WaitFor([&] { return guests.back()->LoggedIn(); }));
    ASSERT_TRUE(icqServer.waitOnline(kRobotUIN + 1 + i));
    guests.back()->Join(nicks[i]);
    ASSERT_TRUE(
        WaitFor([&] { return zorvel.Participant_List->count() == static_cast<int>(i) + 1; }));
  }
  // One line at a time, each relayed before the next is said, so that the
  // pictures come out the same in every run.
  guests[0]->Say("hi everybody");
  ASSERT_TRUE(WaitFor([&] { return guests[2]->Count("alice> hi everybody") == 1; }));
  guests[1]->Say(Ru("привет!"));
  ASSERT_TRUE(WaitFor([&] { return guests[2]->Count(Ru("boris> привет!")) == 1; }));
  zorvel.Edit1->setText("welcome to the room");
  Click(zorvel.Button1);
  guests[2]->Say("/list");
  ASSERT_TRUE(WaitFor([&] { return Lines(*zorvel.Console_LOG).join('\n').contains("/list"); }));
  ClickRow(zorvel.Participant_List, 2);
  zorvel.ban1->trigger();
  ASSERT_TRUE(WaitFor(
      [&] { return zorvel.BAN_LOG->count() == 1 && zorvel.Participant_List->count() == 2; }));
  zorvel.Edit7->setText("600001");
  zorvel.Edit8->setText("please keep it friendly");
  Click(zorvel.Button5);
  zorvel.Edit1->setText("hello");

  const char* files[] = {"chat.png", "console.png", "property.png"};
  for (int tab = 0; tab < 3; ++tab) {
    zorvel.PageControl1->setCurrentIndex(tab);
    QApplication::processEvents();
    Save(zorvel, files[tab]);
  }
  zorvel.N6->trigger();
  ASSERT_TRUE(WaitFor([&] { return zorvel.AboutBox->isVisible(); }));
  Save(*zorvel.AboutBox, "about.png");

  guests.clear();
}

}  // namespace
}  // namespace app::window::testing
