// The program's picture: 130 x 119 pixels, 24 bits per pixel, shown at its
// own size on the Chat tab and stretched in the About box.
#pragma once

#include <QImage>

namespace app::window {

inline constexpr int kPictureWidth = 130;
inline constexpr int kPictureHeight = 119;

// Drawn once and kept.
const QImage& ProgramPicture();

}  // namespace app::window
