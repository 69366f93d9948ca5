// Makes tarvelin.ico of the icon's PNGs, one image per PNG, each at its own size:
//   icon_tool OUT.ico PNG...
// Images up to 255 px are 32-bit bitmaps (colour with alpha, and the AND mask of the
// transparent pixels for programs that ignore alpha); a 256 px image is stored as its PNG,
// as Windows Vista and later read it.

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QSaveFile>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "icon_art.h"

namespace {

void Put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

// One image's data: a BITMAPINFOHEADER, the pixels bottom up, then the mask.
std::string Bitmap(const QImage& art) {
  const QImage image = art.convertToFormat(QImage::Format_ARGB32);
  const int n = image.width();
  const std::uint32_t mask_row = static_cast<std::uint32_t>((n + 31) / 32 * 4);
  std::string out;
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(n));
  Put32(out, static_cast<std::uint32_t>(2 * n));  // the height counts the image and its mask
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 0);
  Put32(out, static_cast<std::uint32_t>(n * n * 4) + mask_row * static_cast<std::uint32_t>(n));
  for (int i = 0; i < 4; ++i) Put32(out, 0);
  for (int y = n - 1; y >= 0; --y) {
    for (int x = 0; x < n; ++x) Put32(out, image.pixel(x, y));  // B, G, R, A in the file
  }
  for (int y = n - 1; y >= 0; --y) {
    std::string row(mask_row, '\0');
    for (int x = 0; x < n; ++x) {
      if (qAlpha(image.pixel(x, y)) == 0) row[x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
    out += row;
  }
  return out;
}

std::string Png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: icon_tool OUT.ico PNG...\n");
    return 2;
  }
  std::vector<std::string> images;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) {
    const QImage image(QString::fromLocal8Bit(argv[i]));
    if (image.isNull() || image.width() != image.height() || image.width() > 256) {
      std::fprintf(stderr, "icon_tool: %s is not a square image of up to 256 px\n", argv[i]);
      return 1;
    }
    sizes.push_back(image.width());
    images.push_back(image.width() > tarvelin::kIcoLargestBitmap ? Png(image) : Bitmap(image));
  }
  std::string out;
  Put16(out, 0);
  Put16(out, 1);  // an icon
  Put16(out, static_cast<unsigned>(images.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    out.push_back(static_cast<char>(sizes[i] & 0xff));  // 256 is written as 0
    out.push_back(static_cast<char>(sizes[i] & 0xff));
    out.push_back(0);  // no palette
    out.push_back(0);
    Put16(out, 1);   // planes
    Put16(out, 32);  // bits a pixel
    Put32(out, static_cast<std::uint32_t>(images[i].size()));
    Put32(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const std::string& image : images) out += image;

  QSaveFile ico(QString::fromLocal8Bit(argv[1]));
  if (!ico.open(QIODevice::WriteOnly) ||
      ico.write(out.data(), static_cast<qint64>(out.size())) != static_cast<qint64>(out.size()) ||
      !ico.commit()) {
    std::fprintf(stderr, "icon_tool: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
