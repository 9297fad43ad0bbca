// How the robot shows an error that ended an operator's action or a tick:
// a message box with the error's text, after which the program goes on.
// The box does not block the caller, so the robot's timers and the network
// keep running while it is open.
#pragma once

#include <QWidget>
#include <string>

namespace app::window {

// The box's object name, for finding it among the top-level widgets.
inline constexpr const char* kErrorBoxName = "ErrorBox";

// `text` is in Windows-1251.
void ShowError(QWidget* parent, const std::string& text);

}  // namespace app::window
