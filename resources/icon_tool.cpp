// Makes tarvelin.png and tarvelin.ico from the artwork in tarvelin.xpm, and the icon at the
// other hicolor sizes as DIR/tarvelin-SIZE.png (see icon_art.h):
//   icon_tool tarvelin.xpm tarvelin.png tarvelin.ico DIR
// The .ico holds one 32 x 32 image at 4 bits a pixel in the standard 16-colour palette, with
// an all-opaque mask, as the Windows resource compiler and Explorer expect of such an icon.

#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QSaveFile>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "icon_art.h"

namespace {

// The standard 16 colours in their usual index order.
constexpr QRgb kPalette[16] = {
    0xff000000, 0xff800000, 0xff008000, 0xff808000, 0xff000080, 0xff800080, 0xff008080, 0xffc0c0c0,
    0xff808080, 0xffff0000, 0xff00ff00, 0xffffff00, 0xff0000ff, 0xffff00ff, 0xff00ffff, 0xffffffff};
constexpr int kSize = 32;

int IndexOf(QRgb pixel) {
  for (int i = 0; i < 16; ++i) {
    if (kPalette[i] == pixel) return i;
  }
  return -1;
}

void Put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

std::string IcoBytes(const QImage& image) {
  constexpr std::uint32_t kXorBytes = kSize * kSize / 2;
  constexpr std::uint32_t kAndBytes = kSize * kSize / 8;
  constexpr std::uint32_t kDibBytes = 40 + 16 * 4 + kXorBytes + kAndBytes;
  std::string out;
  // ICONDIR and its one entry.
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, 1);
  out.push_back(static_cast<char>(kSize));
  out.push_back(static_cast<char>(kSize));
  out.push_back(16);  // colours
  out.push_back(0);
  Put16(out, 1);  // planes
  Put16(out, 4);  // bits a pixel
  Put32(out, kDibBytes);
  Put32(out, 6 + 16);
  // BITMAPINFOHEADER: the height counts the image and its mask.
  Put32(out, 40);
  Put32(out, kSize);
  Put32(out, 2 * kSize);
  Put16(out, 1);
  Put16(out, 4);
  Put32(out, 0);
  Put32(out, kXorBytes + kAndBytes);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 16);
  Put32(out, 0);
  for (QRgb c : kPalette) {
    out.push_back(static_cast<char>(qBlue(c)));
    out.push_back(static_cast<char>(qGreen(c)));
    out.push_back(static_cast<char>(qRed(c)));
    out.push_back(0);
  }
  for (int y = kSize - 1; y >= 0; --y) {  // rows bottom up
    for (int x = 0; x < kSize; x += 2) {
      const int hi = IndexOf(image.pixel(x, y));
      const int lo = IndexOf(image.pixel(x + 1, y));
      out.push_back(static_cast<char>((hi << 4) | lo));
    }
  }
  out.append(kAndBytes, '\0');  // every pixel opaque
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: icon_tool ART.xpm OUT.png OUT.ico DIR\n");
    return 2;
  }
  QImage art(QString::fromLocal8Bit(argv[1]));
  if (art.isNull() || art.width() != kSize || art.height() != kSize) {
    std::fprintf(stderr, "icon_tool: %s is not a %dx%d image\n", argv[1], kSize, kSize);
    return 1;
  }
  art = art.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      if (IndexOf(art.pixel(x, y)) < 0) {
        std::fprintf(stderr, "icon_tool: pixel %d,%d is not one of the 16 colours\n", x, y);
        return 1;
      }
    }
  }
  QList<QRgb> table(std::begin(kPalette), std::end(kPalette));
  const QImage indexed = art.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither);
  if (!indexed.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "icon_tool: cannot write %s\n", argv[2]);
    return 1;
  }
  for (const int size : tarvelin::kIconSizes) {
    if (size == kSize) continue;
    const QString name =
        QString::fromLocal8Bit(argv[4]) + QStringLiteral("/tarvelin-%1.png").arg(size);
    if (!tarvelin::IconAt(art, size).save(name, "PNG")) {
      std::fprintf(stderr, "icon_tool: cannot write %s\n", qPrintable(name));
      return 1;
    }
  }
  QSaveFile ico(QString::fromLocal8Bit(argv[3]));
  const std::string bytes = IcoBytes(art);
  if (!ico.open(QIODevice::WriteOnly) ||
      ico.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()) ||
      !ico.commit()) {
    std::fprintf(stderr, "icon_tool: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
