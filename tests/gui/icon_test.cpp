// The icon files: one picture in three files (the artwork, the PNG that the window and the
// desktop show, the ICO of the Windows program), 32 x 32 in the 16 standard colours, opaque,
// with a one-pixel black frame around white, blue and light grey; and the same design at
// every other hicolor size.

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <string>

#include "icon_art.h"
#include "qt_suite.h"

namespace {

const QString kDir = QStringLiteral(TARVELIN_RESOURCES_DIR "/");

constexpr QRgb kBlack = 0xff000000, kWhite = 0xffffffff, kBlue = 0xff0000ff,
               kLightGrey = 0xffc0c0c0;
const QSet<QRgb> kStandard16 = {
    0xff000000, 0xff800000, 0xff008000, 0xff808000, 0xff000080, 0xff800080, 0xff008080, 0xffc0c0c0,
    0xff808080, 0xffff0000, 0xff00ff00, 0xffffff00, 0xff0000ff, 0xffff00ff, 0xff00ffff, 0xffffffff};

QImage Load(const QString& name) {
  QImageReader reader(kDir + name);
  QImage image = reader.read();
  EXPECT_FALSE(image.isNull()) << name.toStdString() << ": " << reader.errorString().toStdString();
  return image;
}

TEST(IconTest, EveryFileHoldsTheSamePictureInTheSixteenColours) {
  const QImage art = Load(QStringLiteral("tarvelin.xpm")).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(art.size(), QSize(32, 32));
  QSet<QRgb> used;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const QRgb p = art.pixel(x, y);
      ASSERT_TRUE(kStandard16.contains(p)) << x << "," << y;  // opaque, too
      used.insert(p);
      const bool frame = x == 0 || y == 0 || x == 31 || y == 31;
      if (frame) {
        EXPECT_EQ(p, kBlack) << x << "," << y;
      } else {
        EXPECT_NE(p, kBlack) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(used, (QSet<QRgb>{kBlack, kWhite, kBlue, kLightGrey}));
  EXPECT_EQ(art.pixel(1, 1), kWhite);

  for (const char* name : {"tarvelin.png", "tarvelin.ico"}) {
    SCOPED_TRACE(name);
    const QImage copy = Load(QString::fromLatin1(name)).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(copy, art) << "remake it: cmake --build <dir> --target icons";
  }
}

TEST(IconTest, EveryHicolorSizeIsDrawnFromTheArtwork) {
  const QImage art = Load(QStringLiteral("tarvelin.xpm"));
  for (const int size : tarvelin::kIconSizes) {
    SCOPED_TRACE(size);
    const QString name = size == 32 ? QStringLiteral("tarvelin.png")
                                    : QStringLiteral("icons/tarvelin-%1.png").arg(size);
    const QImage icon = Load(name).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(icon.size(), QSize(size, size));
    EXPECT_EQ(icon, tarvelin::IconAt(art, size)) << "remake it: cmake --build <dir> --target icons";
    // Opaque, framed in black, and the sign's blue in the middle of its ring.
    for (int i = 0; i < size; ++i) {
      EXPECT_EQ(qAlpha(icon.pixel(i, size / 2)), 255);
    }
    EXPECT_EQ(icon.pixel(0, 0), kBlack);
    EXPECT_EQ(icon.pixel(size - 1, size - 1), kBlack);
    EXPECT_EQ(qBlue(icon.pixel(size * 4 / 32, size / 2)), 255);  // the ring's left side
    EXPECT_LT(qRed(icon.pixel(size * 4 / 32, size / 2)), 128);
  }
}

// Little-endian fields of the ICO header and its one bitmap header.
unsigned Field(const QByteArray& b, int at, int size) {
  unsigned v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

TEST(IconTest, IcoIsOneFourBitImageWithAnOpaqueMask) {
  QFile f(kDir + QStringLiteral("tarvelin.ico"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray b = f.readAll();
  ASSERT_EQ(b.size(), 6 + 16 + 40 + 64 + 512 + 128);
  EXPECT_EQ(Field(b, 2, 2), 1u);   // an icon
  EXPECT_EQ(Field(b, 4, 2), 1u);   // one image
  EXPECT_EQ(Field(b, 6, 1), 32u);  // 32 x 32
  EXPECT_EQ(Field(b, 7, 1), 32u);
  EXPECT_EQ(Field(b, 8, 1), 16u);  // colours
  EXPECT_EQ(Field(b, 12, 2), 4u);  // bits a pixel
  EXPECT_EQ(Field(b, 22 + 14, 2), 4u);
  const QByteArray mask = b.right(128);
  EXPECT_EQ(mask, QByteArray(128, '\0'));  // no transparent pixel
}

}  // namespace

int main(int argc, char** argv) {
  tarvelin::testing::QtSuite suite;
  suite.widgets = false;
  return tarvelin::testing::RunQtSuite(argc, argv, suite);
}
