/*
 * Shows a Windows-1251 error text in a critical message box titled with the application name.
 */
#include "app/window/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

#include "app/window/QtText.h"

namespace app::window {

void ShowError(QWidget* parent, const std::string& text) {
  auto* box = new QMessageBox(QMessageBox::Critical, QApplication::applicationName(),
                              FromCp1251(text), QMessageBox::Ok, parent);
  box->setObjectName(kErrorBoxName);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once instead of running a nested loop as exec() would, and WA_DeleteOnClose
  // frees the box once it is dismissed.
  box->open();
}

}  // namespace app::window
