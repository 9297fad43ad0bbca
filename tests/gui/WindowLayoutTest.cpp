// Every control where the operators expect it: name, tab, caption or
// initial text, place, size and font; the menus; the About box; and the
// client component as the window sets it up.
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>

#include "GuiFixture.h"
#include "app/window/AboutBox.h"
#include "client/ICQClient.h"

namespace app::window::testing {
namespace {

// One expected control, found by object name and checked for its tab, shown text, geometry, font
// pixel size and weight.
struct ControlRow {
  const char* name;
  const char* tab;   // object name of the tab it sits on
  const char* text;  // caption or initial text, UTF-8
  QRect geometry;    // width and height 0 for labels, which size themselves
  // Compared with QFont::pixelSize, which is -1 for a font set in points, so these fonts must be
  // set in pixels.
  int fontPixels;
  bool bold;
};

// Grouped by tab; the edits' texts are the values shown when no configuration file was read, which
// is how the layout test opens the window.
const ControlRow kControls[] = {
    {"Chat_LOG", "TabSheet1", "", {0, 0, 521, 273}, 16, true},
    {"Participant_List", "TabSheet1", "", {528, 0, 145, 273}, 11, false},
    {"Label1", "TabSheet1", "message:", {0, 280, 0, 0}, 16, true},
    {"Edit1", "TabSheet1", "", {80, 279, 442, 21}, 11, false},
    {"Button1", "TabSheet1", "Send", {0, 304, 521, 81}, 24, false},
    {"Image1", "TabSheet1", "", {536, 272, 121, 105}, 11, false},
    {"Console_LOG", "TabSheet2", "", {0, 0, 513, 305}, 16, true},
    {"BAN_LOG", "TabSheet2", "", {520, 0, 153, 305}, 16, true},
    {"Label7", "TabSheet2", "UIN:", {8, 320, 0, 0}, 16, true},
    {"Edit7", "TabSheet2", "12345678", {88, 312, 417, 28}, 16, true},
    {"Label8", "TabSheet2", "message:", {8, 352, 0, 0}, 16, true},
    {"Edit8", "TabSheet2", "", {88, 344, 417, 28}, 16, true},
    {"Button5", "TabSheet2", "Send", {512, 312, 161, 57}, 16, true},
    {"Label2", "TabSheet3", "UIN:", {8, 24, 0, 0}, 16, true},
    {"Edit2", "TabSheet3", "0", {120, 24, 545, 28}, 16, true},
    {"Label3", "TabSheet3", "PASSWORD:", {8, 64, 0, 0}, 16, true},
    {"Edit3", "TabSheet3", "0", {120, 56, 545, 28}, 16, true},
    {"Button2", "TabSheet3", "ok", {8, 96, 657, 25}, 16, true},
    {"Label4", "TabSheet3", "NICK:", {8, 136, 0, 0}, 16, true},
    {"Edit4", "TabSheet3", "BOT", {120, 128, 545, 28}, 16, true},
    {"Button3", "TabSheet3", "ok", {8, 168, 657, 25}, 16, true},
    {"Label5", "TabSheet3", "SUBJECT:", {8, 208, 0, 0}, 16, true},
    {"Edit5", "TabSheet3", "добро пожаловать в icq чат", {120, 200, 545, 28}, 16, true},
    {"Button4", "TabSheet3", "ok", {8, 232, 657, 25}, 16, true},
};

// Picks the text by widget type: list rows joined with newlines, the plain text of a memo, and an
// empty string for any other widget.
QString TextOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
  if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) return memo->toPlainText();
  if (auto* list = qobject_cast<QListWidget*>(widget)) return Rows(*list).join('\n');
  return {};
}

// Checks every ancestor, not only the direct parent, since a control may sit in a group box or
// other container inside the tab.
bool OnTab(QWidget* widget, const char* tab) {
  for (QWidget* parent = widget->parentWidget(); parent != nullptr;
       parent = parent->parentWidget()) {
    if (parent->objectName() == tab) return true;
  }
  return false;
}

using WindowLayoutTest = WindowTest;

// A start without a configuration file keeps the fields' initial texts.
TEST_F(WindowLayoutTest, EveryControlHasItsPlaceCaptionAndFont) {
  TZorvel& zorvel = Open();
  // No config was written, so start-up opened the missing-file box; it is closed before the
  // checks.
  for (QMessageBox* box : ErrorBoxes()) box->close();

  EXPECT_EQ(zorvel.windowTitle(), "ICQZorvel");
  // The central widget's size is checked, not the window's, because the menu bar and frame add to
  // the outer size.
  EXPECT_EQ(zorvel.centralWidget()->size(), QSize(684, 415));
  EXPECT_EQ(zorvel.pos(), QPoint(146, 154));
  EXPECT_EQ(zorvel.font().pixelSize(), 11);

  ASSERT_EQ(zorvel.PageControl1->count(), 3);
  EXPECT_EQ(zorvel.PageControl1->tabText(0), "Chat");
  EXPECT_EQ(zorvel.PageControl1->tabText(1), "Console");
  // The leading space in this caption is expected as it stands.
  EXPECT_EQ(zorvel.PageControl1->tabText(2), " Property");
  EXPECT_EQ(zorvel.PageControl1->currentIndex(), 0);

  for (const ControlRow& row : kControls) {
    SCOPED_TRACE(row.name);
    auto* control = zorvel.findChild<QWidget*>(row.name);
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(OnTab(control, row.tab));
    EXPECT_EQ(TextOf(control), QString::fromUtf8(row.text));
    // Width 0 marks a self-sizing label, so only its top-left corner is compared.
    if (row.geometry.width() == 0) {
      EXPECT_EQ(control->pos(), row.geometry.topLeft());
    } else {
      EXPECT_EQ(control->geometry(), row.geometry);
    }
    EXPECT_EQ(control->font().pixelSize(), row.fontPixels);
    EXPECT_EQ(control->font().bold(), row.bold);
  }

  EXPECT_EQ(zorvel.Edit3->echoMode(), QLineEdit::Password);
  EXPECT_EQ(zorvel.GroupBox1->title(), "BOT");
  // The Property tab is shown and pending events run first, so the group box is compared after its
  // tab has become visible.
  zorvel.PageControl1->setCurrentIndex(2);
  QApplication::processEvents();
  EXPECT_EQ(zorvel.GroupBox1->geometry(), zorvel.TabSheet3->rect());
  ASSERT_FALSE(zorvel.Image1->pixmap().isNull());
  // The picture keeps its own 130x119 size inside the 121x105 Image1 label, since scaled contents
  // is off.
  EXPECT_EQ(zorvel.Image1->pixmap().size(), QSize(130, 119));
  EXPECT_FALSE(zorvel.Image1->hasScaledContents());
}

TEST_F(WindowLayoutTest, MenusHoldTheirItemsInOrder) {
  TZorvel& zorvel = Open();
  QStringList menus;
  QStringList items;
  // Every menu bar entry must own a submenu; items are collected across menus in order, so one
  // list fixes both each item's menu and its position.
  for (QAction* menuAction : zorvel.menuBar()->actions()) {
    QMenu* menu = menuAction->menu();
    ASSERT_NE(menu, nullptr);
    menus << menu->objectName() + "=" + menu->title();
    for (QAction* item : menu->actions()) items << item->objectName() + "=" + item->text();
  }
  EXPECT_EQ(menus, QStringList({"N1=menu", "N7=administration", "N5=info"}));
  EXPECT_EQ(items, QStringList({"N3=connect", "N4=disconnect", "saveconfig1=save config", "N2=exit",
                                "kick1=kick", "ban1=ban", "ban2=remove ban", "N6=about"}));
}

TEST_F(WindowLayoutTest, AboutBoxLayout) {
  TZorvel& zorvel = Open();
  TAboutBox& about = *zorvel.AboutBox;
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(about.windowTitle(), "About");
  EXPECT_EQ(about.size(), QSize(298, 155));
  // Equal minimum and maximum sizes keep the box from being resized.
  EXPECT_EQ(about.minimumSize(), about.maximumSize());
  EXPECT_EQ(about.pos(), QPoint(366, 269));
  auto* panel = about.findChild<QFrame*>("Panel1");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->geometry(), QRect(8, 8, 281, 110));
  EXPECT_EQ(about.ProgramIcon->geometry(), QRect(8, 8, 65, 57));
  EXPECT_TRUE(about.ProgramIcon->hasScaledContents());
  EXPECT_EQ(about.ProductName->text(), "Product name: ICQ Zorvel");
  EXPECT_EQ(about.ProductName->pos(), QPoint(88, 16));
  EXPECT_EQ(about.Version->text(), "Version: 0.15");
  EXPECT_EQ(about.Version->pos(), QPoint(88, 40));
  EXPECT_EQ(about.OKButton->text(), "OK");
  EXPECT_EQ(about.OKButton->geometry(), QRect(111, 124, 75, 25));
  // As the default button, OK is pressed by Enter.
  EXPECT_TRUE(about.OKButton->isDefault());
}

TEST_F(WindowLayoutTest, ClientIsSetUpForTheRobot) {
  TZorvel& zorvel = Open();
  icq::TICQClient& chat = *zorvel.robot().Chat();
  // UIN 0 because no configuration file was written.
  EXPECT_EQ(chat.UIN, 0u);
  EXPECT_EQ(chat.ErrorLanguage(), icq::LANG_RU);
  EXPECT_EQ(chat.ICQServer, icq::kDefaultICQServer);
  EXPECT_EQ(chat.ICQPort, 5190);
  // The port range is read through static accessors: a class-wide setting, not one of this
  // window's client.
  EXPECT_EQ(icq::TICQClient::PortRangeFirst(), 3000);
  EXPECT_EQ(icq::TICQClient::PortRangeLast(), 50000);
  EXPECT_EQ(chat.Proxy.Type, icq::P_NONE);
  EXPECT_EQ(chat.Proxy.Port, 0);
  EXPECT_FALSE(chat.ConvertToPlaintext);
  EXPECT_EQ(chat.ConnectionTimeout, 0);
  EXPECT_FALSE(chat.DisableDirectConnections);
  // The login, message and connection-failure handlers are set, and OnError is left unset.
  EXPECT_TRUE(chat.OnLogin && chat.OnMessageRecv && chat.OnConnectionFailed);
  EXPECT_FALSE(chat.OnError);

  CloseWindow();
  // A window opened with a ServerAddress takes its host and port instead of the defaults checked
  // above.
  Open(ServerAddress{"127.0.0.1", 15190});
  EXPECT_EQ(window->robot().Chat()->ICQServer, "127.0.0.1");
  EXPECT_EQ(window->robot().Chat()->ICQPort, 15190);
}

}  // namespace
}  // namespace app::window::testing
