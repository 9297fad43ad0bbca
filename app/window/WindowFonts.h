// The window's fonts, by pixel height. The robot was laid out for MS Sans
// Serif; where that is missing a plain sans-serif of the same heights
// stands in.
#pragma once

#include <QFont>

namespace app::window {

// 11 pixels, regular: everything without a font of its own.
QFont DefaultFont();
// 16 pixels, bold: the logs, the labels, the Console tab, the Property tab.
QFont BoldFont();
// 24 pixels, regular: the Chat tab's Send.
QFont LargeFont();

}  // namespace app::window
