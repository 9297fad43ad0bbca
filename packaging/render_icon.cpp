// zorvel-render-icon OUTPUT.png SIZE: the About box's picture as a square
// SIZE x SIZE icon for the desktop entry, scaled with its proportions kept
// and centred on a transparent background. Run at build time only.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdio>
#include <cstdlib>

#include "app/window/ProgramPicture.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Usage: zorvel-render-icon OUTPUT.png SIZE\n", stderr);
    return 2;
  }
  const int size = std::atoi(argv[2]);
  if (size <= 0) {
    std::fprintf(stderr, "zorvel-render-icon: bad size %s\n", argv[2]);
    return 2;
  }
  // The picture is drawn with QPainter; an application object keeps that
  // working should it ever draw text.
  QGuiApplication application(argc, argv);

  const QImage picture = app::window::ProgramPicture().scaled(
      size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QImage icon(size, size, QImage::Format_ARGB32);
  icon.fill(Qt::transparent);
  QPainter painter(&icon);
  painter.drawImage((size - picture.width()) / 2, (size - picture.height()) / 2, picture);
  painter.end();

  if (!icon.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "zorvel-render-icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
