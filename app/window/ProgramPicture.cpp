/*
 * Paints the program picture once with QPainter onto a 24-bit image and hands the same image to
 * every caller.
 */
#include "app/window/ProgramPicture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace app::window {

namespace {

// A robot's head in a speech bubble over a dusk sky, with the room's chatter
// as three dots beside it.
QImage DrawPicture() {
  // A new QImage's pixels are uninitialised and RGB888 has no alpha, so the sky fill below must
  // cover every pixel first.
  QImage image(kPictureWidth, kPictureHeight, QImage::Format_RGB888);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);

  QLinearGradient sky(0, 0, 0, kPictureHeight);
  sky.setColorAt(0.0, QColor(32, 64, 128));
  sky.setColorAt(1.0, QColor(120, 170, 220));
  painter.fillRect(image.rect(), sky);

  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(10, 8, 110, 84), 18, 18);
  QPainterPath tail;
  tail.moveTo(34, 88);
  // The tail's tip at y 112 stays inside the 119-pixel height.
  tail.lineTo(22, 112);
  tail.lineTo(56, 90);
  tail.closeSubpath();
  painter.setPen(QPen(QColor(20, 40, 80), 2));
  painter.setBrush(QColor(250, 250, 245));
  // Uniting bubble and tail gives one outline, so no border is drawn across the tail's root.
  painter.drawPath(bubble.united(tail));

  // Antenna and head.
  painter.setPen(QPen(QColor(70, 70, 80), 3, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(52, 30), QPointF(52, 20));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(220, 60, 60));
  painter.drawEllipse(QPointF(52, 18), 4, 4);
  painter.setPen(QPen(QColor(50, 50, 60), 2));
  painter.setBrush(QColor(170, 180, 195));
  painter.drawRoundedRect(QRectF(28, 30, 48, 44), 8, 8);

  // Eyes and mouth.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(40, 220, 230));
  painter.drawEllipse(QPointF(42, 46), 6, 6);
  painter.drawEllipse(QPointF(62, 46), 6, 6);
  painter.setBrush(QColor(60, 60, 70));
  painter.drawRoundedRect(QRectF(40, 60, 24, 6), 3, 3);

  // The chatter.
  const QColor dots[] = {QColor(240, 170, 40), QColor(90, 190, 90), QColor(80, 140, 230)};
  for (int i = 0; i < 3; ++i) {
    painter.setBrush(dots[i]);
    // The dots sit at x 90, 101 and 112, 11 pixels apart, each with radius 4.5.
    painter.drawEllipse(QPointF(90 + i * 11, 52), 4.5, 4.5);
  }
  // Painting is ended before the image is returned and copied into the static.
  painter.end();
  return image;
}

}  // namespace

const QImage& ProgramPicture() {
  // A function-local static is initialised on the first call only, and C++ runs that
  // initialisation once even when first calls overlap.
  static const QImage picture = DrawPicture();
  return picture;
}

}  // namespace app::window
