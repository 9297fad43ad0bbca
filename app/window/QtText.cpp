/*
 * Converts between Windows-1251 strings and QString by way of UTF-8, using the platform code page
 * functions.
 */
#include "app/window/QtText.h"

#include <QByteArray>

#include "platform/CodePage.h"

namespace app::window {

QString FromCp1251(const std::string& text) {
  return QString::fromStdString(platform::ToUtf8(text));
}

std::string ToCp1251(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // The explicit length keeps the conversion from stopping at a NUL inside the bytes.
  return platform::FromUtf8(
      std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

}  // namespace app::window
