// The operator's controls while the robot is offline: connect without an
// account, disconnect, the first chat line, bad UIN fields, the
// configuration file across a restart, the About box and start-up errors.
#include "GuiFixture.h"
#include "app/ConfigLocation.h"
#include "app/window/AboutBox.h"
#include "client/ICQClient.h"

namespace app::window::testing {
namespace {

using OperatorWindowTest = WindowTest;

const QString kNotSuccessful = "connection is not successful";

TEST_F(OperatorWindowTest, ConnectWithoutAccountOnlyHints) {
  // Config lines are UIN, password, nick and subject, each CRLF-ended; here UIN 0 and an empty
  // password give no account to connect with.
  WriteConfig("0\r\n\r\nBOT\r\nroom\r\n");
  TZorvel& zorvel = Open();
  // Typed but not taken with "ok": the client's own settings decide.
  zorvel.Edit2->setText("4242");
  zorvel.Edit3->setText("pw");
  zorvel.N3->trigger();
  // The hint is the only effect: the checks below find no console line, no running timer and no
  // error box.
  EXPECT_EQ(Lines(*zorvel.Chat_LOG),
            QStringList{QString::fromUtf8("сначала установите UIN и PASSWORD")});
  EXPECT_TRUE(Lines(*zorvel.Console_LOG).isEmpty());
  Engine& engine = zorvel.robot().engine();
  EXPECT_FALSE(engine.Chat_Timer.Enabled() || engine.Concole_Timer.Enabled() ||
               engine.List_Timer.Enabled());
  EXPECT_TRUE(ErrorBoxes().isEmpty());
}

TEST_F(OperatorWindowTest, DisconnectRightAfterStartReportsOnce) {
  WriteConfig("12345\r\nsecret\r\nBOT\r\nroom\r\n");
  TZorvel& zorvel = Open();
  // Disconnecting before any connection was made still writes the failure line, exactly once, and
  // leaves the chat timer off.
  zorvel.N4->trigger();
  EXPECT_EQ(Lines(*zorvel.Chat_LOG), QStringList{kNotSuccessful});
  EXPECT_FALSE(zorvel.robot().engine().Chat_Timer.Enabled());
}

TEST_F(OperatorWindowTest, EmptySendRightAfterStartQueuesTheOperatorsNickAlone) {
  WriteConfig("12345\r\nsecret\r\nBOT\r\nroom\r\n");
  TZorvel& zorvel = Open();
  // An empty edit still sends: the operator prefix alone goes to the chat log and into the
  // engine's ChatQueue, and that prefix is AdMiN, not the config's BOT.
  Click(zorvel.Button1);
  EXPECT_EQ(Lines(*zorvel.Chat_LOG), QStringList{"AdMiN> "});
  EXPECT_EQ(zorvel.robot().engine().Queues.ChatQueue, std::vector<std::string>{"AdMiN> "});

  // A typed line goes out under the nick and the edit empties.
  QTest::keyClicks(zorvel.Edit1, "hello all");
  Click(zorvel.Button1);
  EXPECT_EQ(Lines(*zorvel.Chat_LOG).last(), "AdMiN> hello all");
  EXPECT_TRUE(zorvel.Edit1->text().isEmpty());
}

TEST_F(OperatorWindowTest, BadUINInEitherFieldShowsAnErrorAndChangesNothing) {
  WriteConfig("12345\r\nsecret\r\nBOT\r\nroom\r\n");
  TZorvel& zorvel = Open();
  icq::TICQClient& chat = *zorvel.robot().Chat();

  // Edit3 is changed too, so the unchanged UIN and Password afterwards show that the rejected
  // click applied neither field.
  zorvel.Edit2->setText("12x45");
  zorvel.Edit3->setText("other");
  Click(zorvel.Button2);
  ASSERT_EQ(ErrorBoxes().size(), 1);
  EXPECT_EQ(ErrorBoxes().first()->text(), "'12x45' is not a UIN");
  EXPECT_EQ(ErrorBoxes().first()->windowTitle(), "ICQ Zorvel");
  // ErrorBoxes lists only visible boxes, so closing this one lets the next size check start from
  // zero.
  ErrorBoxes().first()->close();
  EXPECT_EQ(chat.UIN, 12345u);
  EXPECT_EQ(chat.Password, "secret");

  zorvel.Edit7->setText("nobody");
  zorvel.Edit8->setText("are you there?");
  // The console send is rejected the same way: nothing is logged and the message text is kept for
  // another try.
  Click(zorvel.Button5);
  ASSERT_EQ(ErrorBoxes().size(), 1);
  EXPECT_EQ(ErrorBoxes().first()->text(), "'nobody' is not a UIN");
  ErrorBoxes().first()->close();
  EXPECT_TRUE(Lines(*zorvel.Console_LOG).isEmpty());
  EXPECT_EQ(zorvel.Edit8->text(), "are you there?");

  // The program goes on: a good UIN is taken.
  zorvel.Edit2->setText("777");
  Click(zorvel.Button2);
  EXPECT_TRUE(ErrorBoxes().isEmpty());
  // The password typed before the rejected click is taken only now, together with the good UIN.
  EXPECT_EQ(chat.UIN, 777u);
  EXPECT_EQ(chat.Password, "other");
}

TEST_F(OperatorWindowTest, SavedSettingsComeBackAfterARestart) {
  WriteConfig("12345\r\nsecret\r\nBOT\r\nroom\r\n");
  {
    TZorvel& zorvel = Open();
    zorvel.Edit2->setText("99887766");
    // Spaces at both ends check that save and load keep the password untrimmed.
    zorvel.Edit3->setText(" pass word ");
    Click(zorvel.Button2);
    zorvel.Edit4->setText(QString::fromUtf8("Оператор"));
    Click(zorvel.Button3);
    zorvel.Edit5->setText(QString::fromUtf8("  новая тема  "));
    Click(zorvel.Button4);
    // The subject echo keeps the edit's spaces as typed.
    EXPECT_EQ(Lines(*zorvel.Chat_LOG), QStringList{QString::fromUtf8("Subject:   новая тема  ")});
    zorvel.saveconfig1->trigger();
    EXPECT_EQ(Lines(*zorvel.Console_LOG), QStringList{"Config saved"});
    CloseWindow();
  }
  // Written one setting per line in the order UIN, password, nick, subject, each CRLF-ended, with
  // Cyrillic text as Windows-1251 bytes rather than UTF-8.
  const std::string expected =
      "99887766\r\n pass word \r\n" + Ru("Оператор") + "\r\n" + Ru("  новая тема  ") + "\r\n";
  std::FILE* file = std::fopen(ConfigPath().c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::string bytes(256, '\0');
  // resize trims the 256-byte buffer to what fread read, so no trailing NULs reach the comparison.
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  EXPECT_EQ(bytes, expected);

  // Open replaces the closed window; the fields are read back from the file and decoded to the
  // same Unicode text.
  TZorvel& again = Open();
  EXPECT_TRUE(ErrorBoxes().isEmpty());
  EXPECT_EQ(again.Edit2->text(), "99887766");
  EXPECT_EQ(again.Edit3->text(), " pass word ");
  EXPECT_EQ(again.Edit4->text(), QString::fromUtf8("Оператор"));
  EXPECT_EQ(again.Edit5->text(), QString::fromUtf8("  новая тема  "));
  EXPECT_EQ(again.robot().Chat()->UIN, 99887766u);
  // The nick field is only shown: the room's operator is "AdMiN" again.
  EXPECT_EQ(again.robot().engine().Room.OperatorNick, "AdMiN");
}

TEST_F(OperatorWindowTest, MissingConfigurationIsShownAndStartUpGoesOn) {
  // No WriteConfig call, so ConfigPath inside the temp dir does not exist.
  TZorvel& zorvel = Open();
  ASSERT_EQ(ErrorBoxes().size(), 1);
  EXPECT_EQ(ErrorBoxes().first()->text(),
            QString::fromStdString("cannot read " + ConfigPath().string() + ": no such file"));
  EXPECT_EQ(zorvel.Edit2->text(), "0");
  EXPECT_EQ(zorvel.robot().engine().Room.OperatorNick, "AdMiN");
}

// The installed window opened from the desktop menu for the first time:
// its file in the user's folder is not there yet, which is no error.
TEST_F(OperatorWindowTest, FirstStartFromTheMenuShowsNoBoxAndSavesInTheUsersFolder) {
  const std::filesystem::path base = dir.path() / "config";
  // Built from the executable folder /usr/bin/ and two candidate folders; the test expects the
  // file under the first one's zorvel subfolder.
  const ConfigLocation location = DefaultConfigLocation("/usr/bin/", {base.string(), "/nowhere"});
  const std::filesystem::path file = base / "zorvel" / "Config.txt";
  // Constructed from the location instead of through Open, so the fixture's ConfigPath plays no
  // part.
  window = std::make_unique<TZorvel>(location);
  window->show();
  TZorvel& zorvel = *window;
  EXPECT_TRUE(ErrorBoxes().isEmpty());
  EXPECT_EQ(Lines(*zorvel.Console_LOG),
            QStringList{QString::fromStdString("no configuration yet: " + file.string() +
                                               " will be written on save")});
  EXPECT_EQ(zorvel.Edit2->text(), "0");

  zorvel.Edit2->setText("4242");
  zorvel.Edit3->setText("pw");
  Click(zorvel.Button2);
  zorvel.saveconfig1->trigger();
  EXPECT_TRUE(ErrorBoxes().isEmpty());
  EXPECT_EQ(Lines(*zorvel.Console_LOG).last(), "Config saved");
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  // The save went only to the user's folder; the fixture's own path stays absent.
  EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
}

TEST_F(OperatorWindowTest, AboutTwiceShowsOneBoxThatLeavesTheWindowUsable) {
  WriteConfig("12345\r\nsecret\r\nBOT\r\nroom\r\n");
  TZorvel& zorvel = Open();
  zorvel.N6->trigger();
  TAboutBox* about = zorvel.AboutBox;
  ASSERT_TRUE(WaitFor([&] { return about->isVisible(); }));
  EXPECT_FALSE(about->isModal());
  // Non-modal: no modal widget is active, so the main window keeps its input, as the Send click
  // below confirms.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  zorvel.N6->trigger();
  EXPECT_TRUE(about->isVisible());
  // A second trigger while the box is open neither hides it nor creates another.
  EXPECT_EQ(zorvel.findChildren<TAboutBox*>().size(), 1);

  // The main window still takes the operator's clicks.
  Click(zorvel.Button1);
  EXPECT_EQ(Lines(*zorvel.Chat_LOG), QStringList{"AdMiN> "});

  Click(about->OKButton);
  EXPECT_FALSE(about->isVisible());
  // Closing through OK accepts the dialog, and the same box opens again on the next trigger.
  EXPECT_EQ(about->result(), QDialog::Accepted);
  zorvel.N6->trigger();
  EXPECT_TRUE(about->isVisible());
}

}  // namespace
}  // namespace app::window::testing
