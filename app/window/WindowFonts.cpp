/*
 * Makes the three window fonts from one recipe that differs only in pixel height and weight.
 */
#include "app/window/WindowFonts.h"

#include <QStringList>

namespace app::window {

namespace {

QFont SansSerif(int pixels, bool bold) {
  QFont font;
  // The families are tried in order, and the style hint picks a sans-serif when none of them is
  // installed.
  font.setFamilies({"MS Sans Serif", "DejaVu Sans", "Liberation Sans", "Sans Serif"});
  font.setStyleHint(QFont::SansSerif);
  // A pixel size keeps the heights fixed in pixels whatever the screen's DPI.
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

}  // namespace

QFont DefaultFont() {
  return SansSerif(11, false);
}
QFont BoldFont() {
  return SansSerif(16, true);
}
QFont LargeFont() {
  return SansSerif(24, false);
}

}  // namespace app::window
