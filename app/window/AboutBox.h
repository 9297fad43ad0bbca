// The About box: the program's picture, name and version. It is not modal:
// the main window stays usable while it is open, and showing it again only
// brings it forward. Closing hides it; it lives until the program ends.
//
// Main thread only.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace app::window {

class TAboutBox : public QDialog {
 public:
  explicit TAboutBox(QWidget* parent = nullptr);

  // Shows the box, or brings it forward when it is already open.
  void ShowForward();

  QLabel* ProgramIcon;
  QLabel* ProductName;
  QLabel* Version;
  QPushButton* OKButton;

 private:
  void OKButtonClick();
};

}  // namespace app::window
