/*
 * Builds the About dialog by hand at fixed pixel positions. It holds a sunken panel with the
 * stretched program picture and two labels, and an OK button that hides the dialog.
 */
#include "app/window/AboutBox.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "app/window/ProgramPicture.h"
#include "app/window/WindowFonts.h"

namespace app::window {

// The flags keep a title and a close button and ask Windows for a fixed-size frame.
TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName("AboutBox");
  setWindowTitle("About");
  setModal(false);
  setFont(DefaultFont());
  setFixedSize(298, 155);
  move(366, 269);

  auto* panel = new QFrame(this);
  panel->setObjectName("Panel1");
  panel->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  panel->setGeometry(8, 8, 281, 110);

  ProgramIcon = new QLabel(panel);
  ProgramIcon->setObjectName("ProgramIcon");
  ProgramIcon->setGeometry(8, 8, 65, 57);
  // The 130 x 119 picture is stretched into the 65 x 57 label.
  ProgramIcon->setScaledContents(true);
  ProgramIcon->setPixmap(QPixmap::fromImage(ProgramPicture()));

  ProductName = new QLabel("Product name: ICQ Zorvel", panel);
  ProductName->setObjectName("ProductName");
  ProductName->move(88, 16);
  // adjustSize sizes the label to its text, since only its position is given.
  ProductName->adjustSize();

  Version = new QLabel("Version: 0.15", panel);
  Version->setObjectName("Version");
  Version->move(88, 40);
  Version->adjustSize();

  OKButton = new QPushButton("OK", this);
  OKButton->setObjectName("OKButton");
  OKButton->setGeometry(111, 124, 75, 25);
  // As the default button, OK is triggered by Enter.
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
}

void TAboutBox::ShowForward() {
  show();
  // show() alone leaves an already visible box where it is; raise and activateWindow bring it to
  // the front and give it focus.
  raise();
  activateWindow();
}

void TAboutBox::OKButtonClick() {
  // Hides the box with the result OK; the object stays for the next "about".
  accept();
}

}  // namespace app::window
