// The robot keeps its texts in Windows-1251; Qt shows and edits Unicode.
// These two are the only crossing points between them.
#pragma once

#include <QString>
#include <string>

namespace app::window {

QString FromCp1251(const std::string& text);
// Characters that Windows-1251 cannot hold become "?".
std::string ToCp1251(const QString& text);

}  // namespace app::window
