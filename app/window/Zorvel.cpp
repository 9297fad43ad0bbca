/*
 * Builds the main window, creates the robot with two memo logs, and forwards each menu item and
 * button to the engine inside Guarded, so a std::exception becomes an error box. Edit texts go
 * into Windows-1251 with ToCp1251 and come back with FromCp1251, and the engine's lists handler
 * refills the two list boxes. The order of construction matters: first the dispatcher driver, then
 * the controls, then the logs over the memos, then the robot and its handlers, and only then
 * FormCreate.
 */
#include "app/window/Zorvel.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <exception>
#include <utility>
#include <vector>

#include "app/window/AboutBox.h"
#include "app/window/DispatcherDriver.h"
#include "app/window/ErrorBox.h"
#include "app/window/MemoLog.h"
#include "app/window/QtText.h"
#include "app/window/WindowFonts.h"

namespace app::window {

namespace {

// Item heights of the two list boxes.
constexpr int kParticipantRowHeight = 13;
constexpr int kBanRowHeight = 20;

// Each item gets a fixed height; a width of 0 leaves the width to the list.
void FillListBox(QListWidget& list, const std::vector<std::string>& rows, int rowHeight) {
  // Rebuilt from scratch, as the robot always did: the selection goes too.
  list.clear();
  for (const std::string& row : rows) {
    auto* item = new QListWidgetItem(FromCp1251(row), &list);
    item->setSizeHint(QSize(0, rowHeight));
  }
}

// The selected row counted from 0, or -1 when there is none.
int SelectedRow(const QListWidget& list) {
  const QList<QListWidgetItem*> selected = list.selectedItems();
  // With nothing selected, the engine receives -1.
  return selected.isEmpty() ? -1 : list.row(selected.first());
}

}  // namespace

// driver_ is made in the initialiser list, before any control or the robot, so the dispatcher is
// driven and its errors are shown from the start.
TZorvel::TZorvel(ConfigLocation config, const RobotNetwork& network)
    : driver_(std::make_unique<DispatcherDriver>(
          [this](const std::string& text) { ShowError(this, text); })) {
  setObjectName("Zorvel");
  setWindowTitle("ICQZorvel");
  setFont(DefaultFont());
  BuildMenu();
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  setCentralWidget(PageControl1);
  BuildChatTab();
  BuildConsoleTab();
  BuildPropertyTab();
  PageControl1->setCurrentIndex(0);
  // Adds the menu bar's height so that the client area below it keeps kClientHeight.
  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
  move(kLeft, kTop);

  // Chat_LOG and Console_LOG exist only after the tab builders above have run.
  chatLog_ = std::make_unique<MemoLog>(*Chat_LOG);
  consoleLog_ = std::make_unique<MemoLog>(*Console_LOG);
  // The robot holds the logs by reference. Because chatLog_ and consoleLog_ are declared before
  // robot_, they outlive it.
  robot_ = std::make_unique<Robot>(*chatLog_, *consoleLog_, std::move(config), network);
  Engine& engine = robot_->engine();
  // Both handlers are in place before FormCreate, so any errors and list rebuilds it causes
  // already reach the window.
  engine.SetErrorHandler([this](const std::string& text) { ShowError(this, text); });
  engine.SetListsHandler([this](ListsRebuilt rebuilt) { ShowLists(rebuilt); });
  // The controls are connected only now that robot_ exists, since every handler dereferences it.
  ConnectControls();

  // FormCreate: the configuration file fills the Property tab.
  const PropertyFields fields = engine.FormCreate();
  Edit2->setText(FromCp1251(fields.Edit2));
  Edit3->setText(FromCp1251(fields.Edit3));
  Edit4->setText(FromCp1251(fields.Edit4));
  Edit5->setText(FromCp1251(fields.Edit5));

  // Parented to the window, so Qt destroys it along with the window.
  AboutBox = new TAboutBox(this);
}

TZorvel::~TZorvel() = default;

void TZorvel::N3Click() {
  Guarded([this] { robot_->engine().N3Click(); });
}

void TZorvel::N4Click() {
  Guarded([this] { robot_->engine().N4Click(); });
}

void TZorvel::saveconfig1Click() {
  Guarded([this] { robot_->engine().saveconfig1Click(); });
}

void TZorvel::N2Click() {
  Guarded([this] { robot_->N2Click(); });
  // close() runs even when the robot's N2Click threw, after the error box has been opened.
  close();
}

void TZorvel::kick1Click() {
  // Acts on the selected participant row, or on -1 when none is selected.
  Guarded([this] { robot_->engine().kick1Click(SelectedRow(*Participant_List)); });
}

void TZorvel::ban1Click() {
  Guarded([this] { robot_->engine().ban1Click(SelectedRow(*Participant_List)); });
}

void TZorvel::ban2Click() {
  // Acts on the selected ban row, or on -1 when none is selected.
  Guarded([this] { robot_->engine().ban2Click(SelectedRow(*BAN_LOG)); });
}

void TZorvel::N6Click() {
  AboutBox->ShowForward();
}

void TZorvel::Button1Click() {
  Guarded([this] {
    std::string edit1 = ToCp1251(Edit1->text());
    robot_->engine().Button1Click(edit1);
    // The engine may change the text it was given. It is written back only when Button1Click did
    // not throw, so a failed call keeps the typed text.
    Edit1->setText(FromCp1251(edit1));
  });
}

void TZorvel::Button5Click() {
  Guarded([this] {
    std::string edit8 = ToCp1251(Edit8->text());
    // Edit7 goes in by value; Edit8 goes in by reference and is written back.
    robot_->engine().Button5Click(ToCp1251(Edit7->text()), edit8);
    Edit8->setText(FromCp1251(edit8));
  });
}

void TZorvel::Button2Click() {
  Guarded(
      [this] { robot_->engine().Button2Click(ToCp1251(Edit2->text()), ToCp1251(Edit3->text())); });
}

void TZorvel::Button3Click() {
  Guarded([this] { robot_->engine().Button3Click(ToCp1251(Edit4->text())); });
}

void TZorvel::Button4Click() {
  Guarded([this] { robot_->engine().Button4Click(ToCp1251(Edit5->text())); });
}

void TZorvel::closeEvent(QCloseEvent* event) {
  // An open About box must not keep the program running.
  AboutBox->hide();
  QMainWindow::closeEvent(event);
}

void TZorvel::Guarded(const std::function<void()>& action) {
  try {
    // Only std::exception is caught; anything else propagates out of the handler.
    action();
  } catch (const std::exception& error) {
    ShowError(this, error.what());
  }
}

void TZorvel::ShowLists(ListsRebuilt rebuilt) {
  // The engine has already rebuilt the row lists in Queues. The flags say which list boxes to
  // refill, and each refill drops that box's selection.
  const MessageQueues& queues = robot_->engine().Queues;
  if (rebuilt.participants)
    FillListBox(*Participant_List, queues.Participant_List, kParticipantRowHeight);
  if (rebuilt.bans) FillListBox(*BAN_LOG, queues.BAN_LOG, kBanRowHeight);
}

}  // namespace app::window
