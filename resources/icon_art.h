#pragma once

// The icon at every hicolor size, drawn from the one 32 x 32 artwork: shared by icon_tool,
// which writes the files, and the icon test, which checks that they are what it would write.

#include <QImage>
#include <QPainter>

namespace tarvelin {

inline constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// 32 is the artwork itself. A whole multiple of it is the artwork with every pixel made a
// square block, so the picture stays crisp. A smaller or an odd size keeps the one-pixel black
// frame and shrinks the inside smoothly, so that the thin strokes of the sign do not vanish.
inline QImage IconAt(const QImage& art32, int size) {
  const QImage art = art32.convertToFormat(QImage::Format_ARGB32);
  if (size % 32 == 0) {
    return art.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
  QImage icon(size, size, QImage::Format_ARGB32);
  icon.fill(art.pixel(0, 0));  // the frame's colour
  const QImage inside =
      art.copy(1, 1, 30, 30)
          .scaled(size - 2, size - 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QPainter painter(&icon);
  painter.drawImage(1, 1, inside);
  painter.end();
  return icon;
}

}  // namespace tarvelin
