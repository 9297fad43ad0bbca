// The main window's controls and menus, placed where the robot's operators
// have always found them: every position and size in pixels, relative to
// its tab.
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/Engine.h"
#include "app/window/ProgramPicture.h"
#include "app/window/QtText.h"
#include "app/window/WindowFonts.h"
#include "app/window/Zorvel.h"

namespace app::window {

namespace {

// Sets the Qt object name and returns the same pointer, so a control can be created, named and
// stored in one expression; findChild and style sheets match on that name.
template <typename Control>
Control* Named(Control* control, const char* name) {
  control->setObjectName(name);
  return control;
}

// Places the label by its top-left corner only; adjustSize fits its size to the caption in the
// current font, so any later font change needs another adjustSize.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, int left, int top) {
  auto* label = Named(new QLabel(caption, parent), name);
  label->move(left, top);
  label->adjustSize();
  return label;
}

// The QRect is left, top, width, height in the parent's coordinates: {80, 279, 442, 21} spans x 80
// to 522.
QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* edit = Named(new QLineEdit(text, parent), name);
  edit->setGeometry(geometry);
  return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, QRect geometry) {
  auto* button = Named(new QPushButton(caption, parent), name);
  button->setGeometry(geometry);
  return button;
}

// The vertical scroll bar is always shown, so the text area keeps one width whether or not the
// lines overflow.
QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, QRect geometry) {
  auto* memo = Named(new QPlainTextEdit(parent), name);
  memo->setGeometry(geometry);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return memo;
}

// At most one row can be selected at a time.
QListWidget* MakeListBox(QWidget* parent, const char* name, QRect geometry) {
  auto* list = Named(new QListWidget(parent), name);
  list->setGeometry(geometry);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  return list;
}

QAction* MakeItem(QMenu* menu, const char* name, const char* caption) {
  return Named(menu->addAction(caption), name);
}

}  // namespace

// PageControl1 must already exist: each page is made without a parent, and addTab gives it to the
// tab widget, which then owns it.
void TZorvel::BuildChatTab() {
  TabSheet1 = Named(new QWidget, "TabSheet1");
  PageControl1->addTab(TabSheet1, "Chat");

  Chat_LOG = MakeMemo(TabSheet1, "Chat_LOG", {0, 0, 521, 273});
  Chat_LOG->setFont(BoldFont());
  // The memo ends at x 521 and the list starts at 528, leaving a 7-pixel gap; 528 + 145 puts the
  // right edge at 673.
  Participant_List = MakeListBox(TabSheet1, "Participant_List", {528, 0, 145, 273});
  Label1 = MakeLabel(TabSheet1, "Label1", "message:", 0, 280);
  Label1->setFont(BoldFont());
  // Sized again because MakeLabel measured the caption before the bold font was set.
  Label1->adjustSize();
  Edit1 = MakeEdit(TabSheet1, "Edit1", QString(), {80, 279, 442, 21});
  Button1 = MakeButton(TabSheet1, "Button1", "Send", {0, 304, 521, 81});
  Button1->setFont(LargeFont());

  // The picture at its own size, clipped to the control.
  Image1 = Named(new QLabel(TabSheet1), "Image1");
  Image1->setGeometry(536, 272, 121, 105);
  // Top-left alignment pins the picture's corner to the control's corner, so any overflow is cut
  // at the right and bottom.
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Image1->setPixmap(QPixmap::fromImage(ProgramPicture()));
}

void TZorvel::BuildConsoleTab() {
  TabSheet2 = Named(new QWidget, "TabSheet2");
  // Every child that sets no font of its own inherits the page's font, so the whole Console tab is
  // bold.
  TabSheet2->setFont(BoldFont());
  PageControl1->addTab(TabSheet2, "Console");

  Console_LOG = MakeMemo(TabSheet2, "Console_LOG", {0, 0, 513, 305});
  // 513 plus a 7-pixel gap puts the list at 520; 520 + 153 ends at 673, the same right edge as on
  // the Chat tab.
  BAN_LOG = MakeListBox(TabSheet2, "BAN_LOG", {520, 0, 153, 305});
  Label7 = MakeLabel(TabSheet2, "Label7", "UIN:", 8, 320);
  Edit7 = MakeEdit(TabSheet2, "Edit7", "12345678", {88, 312, 417, 28});
  Label8 = MakeLabel(TabSheet2, "Label8", "message:", 8, 352);
  Edit8 = MakeEdit(TabSheet2, "Edit8", QString(), {88, 344, 417, 28});
  // Its 57-pixel height, from y 312 to 369, stands beside both edit rows.
  Button5 = MakeButton(TabSheet2, "Button5", "Send", {512, 312, 161, 57});
}

void TZorvel::BuildPropertyTab() {
  TabSheet3 = Named(new QWidget, "TabSheet3");
  // The caption has always begun with a blank.
  PageControl1->addTab(TabSheet3, " Property");

  GroupBox1 = Named(new QGroupBox("BOT", TabSheet3), "GroupBox1");
  GroupBox1->setFont(BoldFont());
  // Built with TabSheet3 as parent, the layout fills the page with the group box at zero margins;
  // the box resizes with the tab while the controls inside it keep fixed pixels.
  auto* fill = new QVBoxLayout(TabSheet3);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(GroupBox1);
  // Each initial text passes through FromCp1251 before it becomes the edit's QString.
  const PropertyFields initial = InitialPropertyFields();
  Label2 = MakeLabel(GroupBox1, "Label2", "UIN:", 8, 24);
  Edit2 = MakeEdit(GroupBox1, "Edit2", FromCp1251(initial.Edit2), {120, 24, 545, 28});
  Label3 = MakeLabel(GroupBox1, "Label3", "PASSWORD:", 8, 64);
  Edit3 = MakeEdit(GroupBox1, "Edit3", FromCp1251(initial.Edit3), {120, 56, 545, 28});
  // Password mode only masks what is shown; text() still returns the typed characters.
  Edit3->setEchoMode(QLineEdit::Password);
  // The buttons span x 8 to 665, the full width of the label and edit columns.
  Button2 = MakeButton(GroupBox1, "Button2", "ok", {8, 96, 657, 25});
  Label4 = MakeLabel(GroupBox1, "Label4", "NICK:", 8, 136);
  Edit4 = MakeEdit(GroupBox1, "Edit4", FromCp1251(initial.Edit4), {120, 128, 545, 28});
  Button3 = MakeButton(GroupBox1, "Button3", "ok", {8, 168, 657, 25});
  Label5 = MakeLabel(GroupBox1, "Label5", "SUBJECT:", 8, 208);
  Edit5 = MakeEdit(GroupBox1, "Edit5", FromCp1251(initial.Edit5), {120, 200, 545, 28});
  Button4 = MakeButton(GroupBox1, "Button4", "ok", {8, 232, 657, 25});
}

void TZorvel::BuildMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("MainMenu1");
  N1 = Named(bar->addMenu("menu"), "N1");
  N3 = MakeItem(N1, "N3", "connect");
  N4 = MakeItem(N1, "N4", "disconnect");
  saveconfig1 = MakeItem(N1, "saveconfig1", "save config");
  N2 = MakeItem(N1, "N2", "exit");
  N7 = Named(bar->addMenu("administration"), "N7");
  kick1 = MakeItem(N7, "kick1", "kick");
  ban1 = MakeItem(N7, "ban1", "ban");
  ban2 = MakeItem(N7, "ban2", "remove ban");
  N5 = Named(bar->addMenu("info"), "N5");
  N6 = MakeItem(N5, "N6", "about");
}

// Must run after BuildMenu and the three Build*Tab calls, because it reads the pointers they set;
// with this as the context object, each connection ends when the window does.
void TZorvel::ConnectControls() {
  connect(N3, &QAction::triggered, this, [this] { N3Click(); });
  connect(N4, &QAction::triggered, this, [this] { N4Click(); });
  connect(saveconfig1, &QAction::triggered, this, [this] { saveconfig1Click(); });
  connect(N2, &QAction::triggered, this, [this] { N2Click(); });
  connect(kick1, &QAction::triggered, this, [this] { kick1Click(); });
  connect(ban1, &QAction::triggered, this, [this] { ban1Click(); });
  connect(ban2, &QAction::triggered, this, [this] { ban2Click(); });
  connect(N6, &QAction::triggered, this, [this] { N6Click(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
}

}  // namespace app::window
