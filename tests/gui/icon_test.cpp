// The icon files: one scalable artwork (tarvelin.svg) in five of the standard 16 colours, on a
// transparent ground, rendered at every size into icons/, and the Windows .ico made of those
// renderings at the sizes that Windows asks for.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <iterator>
#include <string>

#include "icon_art.h"
#include "qt_suite.h"

namespace {

const QString kDir = QStringLiteral(TARVELIN_RESOURCES_DIR "/");

constexpr QRgb kBlack = 0xff000000, kWhite = 0xffffffff, kBlue = 0xff0000ff,
               kLightGrey = 0xffc0c0c0, kGreen = 0xff008000;

QString PngName(int size) { return QStringLiteral("icons/tarvelin-%1.png").arg(size); }

QImage Load(const QString& path) {
  QImage image(path);
  EXPECT_FALSE(image.isNull()) << path.toStdString();
  return image.convertToFormat(QImage::Format_ARGB32);
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return f.readAll();
}

TEST(IconTest, TheArtworkIsInFiveOfTheStandardColours) {
  const QString svg = QString::fromUtf8(ReadAll(kDir + QStringLiteral("tarvelin.svg")));
  QSet<QRgb> used;
  const QRegularExpression colour(QStringLiteral("#([0-9A-Fa-f]{6})\\b"));
  for (auto it = colour.globalMatch(svg); it.hasNext();) {
    used.insert(0xff000000u | it.next().captured(1).toUInt(nullptr, 16));
  }
  EXPECT_EQ(used, (QSet<QRgb>{kBlack, kWhite, kBlue, kLightGrey, kGreen}));
  // Nothing in it may paint the ground: only the page, its frame, its lines and the badge.
  EXPECT_FALSE(svg.contains(QStringLiteral("<image")));
}

// Every size: square, a transparent ground at the corners, the page's black frame at its left,
// a blue line of code on white paper, and the green badge.
TEST(IconTest, EverySizeShowsTheDesignOnATransparentGround) {
  for (const int size : tarvelin::kIconSizes) {
    SCOPED_TRACE(size);
    const QImage icon = Load(kDir + PngName(size));
    ASSERT_EQ(icon.size(), QSize(size, size));
    for (const QPoint corner :
         {QPoint(0, 0), QPoint(size - 1, 0), QPoint(0, size - 1), QPoint(size - 1, size - 1)}) {
      EXPECT_EQ(qAlpha(icon.pixel(corner)), 0) << corner.x() << "," << corner.y();
    }
    const auto at = [&](int x, int y) { return icon.pixel(x * size / 256, y * size / 256); };
    const QRgb frame = at(40, 140), line = at(100, 120), paper = at(100, 100),
               badge = at(186, 168);
    EXPECT_GT(qAlpha(frame), 160);
    EXPECT_LT(qGray(frame), 96);
    EXPECT_EQ(qAlpha(line), 255);
    EXPECT_GT(qBlue(line), 200);
    EXPECT_LT(qRed(line), 128);
    EXPECT_EQ(qAlpha(paper), 255);
    EXPECT_GT(qGray(paper), 200);
    EXPECT_EQ(qAlpha(badge), 255);
    EXPECT_GT(qGreen(badge), 100);
    EXPECT_LT(qRed(badge), 64);
    EXPECT_LT(qBlue(badge), 64);
  }
}

TEST(IconTest, EverySizeIsRenderedFromTheArtwork) {
  const QString rsvg = QStandardPaths::findExecutable(QStringLiteral("rsvg-convert"));
  if (rsvg.isEmpty()) GTEST_SKIP() << "no rsvg-convert (Debian's librsvg2-bin) to render with";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const int size : tarvelin::kIconSizes) {
    SCOPED_TRACE(size);
    const QString out = dir.filePath(QStringLiteral("%1.png").arg(size));
    const QString n = QString::number(size);
    ASSERT_EQ(
        QProcess::execute(rsvg, {QStringLiteral("-w"), n, QStringLiteral("-h"), n,
                                 kDir + QStringLiteral("tarvelin.svg"), QStringLiteral("-o"), out}),
        0);
    EXPECT_EQ(Load(out), Load(kDir + PngName(size)))
        << "remake it: cmake --build <dir> --target icons";
  }
}

// Little-endian fields of the ICO file.
unsigned Field(const QByteArray& b, qsizetype at, int size) {
  unsigned v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// One image of the .ico: a PNG as it is, or a 32-bit bitmap (rows bottom up, B G R A) with
// its AND mask, which must mark exactly the transparent pixels.
QImage IcoImage(const QByteArray& data, int size) {
  if (data.startsWith("\x89PNG"))
    return QImage::fromData(data, "PNG").convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(Field(data, 0, 4), 40u);
  EXPECT_EQ(Field(data, 4, 4), static_cast<unsigned>(size));
  EXPECT_EQ(Field(data, 8, 4), static_cast<unsigned>(2 * size));
  EXPECT_EQ(Field(data, 14, 2), 32u);
  const qsizetype mask_row = (size + 31) / 32 * 4;
  EXPECT_EQ(data.size(), 40 + size * size * 4 + mask_row * size);
  QImage image(size, size, QImage::Format_ARGB32);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const qsizetype row = size - 1 - y;
      const QRgb p = Field(data, 40 + (row * size + x) * 4, 4);
      image.setPixel(x, y, p);
      const auto mask =
          static_cast<unsigned char>(data[40 + size * size * 4 + row * mask_row + x / 8]);
      EXPECT_EQ((mask & (0x80 >> (x % 8))) != 0, qAlpha(p) == 0) << x << "," << y;
    }
  }
  return image;
}

TEST(IconTest, TheIcoHoldsTheRenderingsAtTheWindowsSizes) {
  const QByteArray b = ReadAll(kDir + QStringLiteral("tarvelin.ico"));
  ASSERT_GE(b.size(), 6);
  EXPECT_EQ(Field(b, 0, 2), 0u);
  EXPECT_EQ(Field(b, 2, 2), 1u);  // an icon
  ASSERT_EQ(Field(b, 4, 2), std::size(tarvelin::kIcoSizes));
  for (std::size_t i = 0; i < std::size(tarvelin::kIcoSizes); ++i) {
    const int size = tarvelin::kIcoSizes[i];
    SCOPED_TRACE(size);
    const qsizetype entry = 6 + 16 * static_cast<qsizetype>(i);
    EXPECT_EQ(Field(b, entry, 1), static_cast<unsigned>(size & 0xff));  // 256 is 0
    EXPECT_EQ(Field(b, entry + 1, 1), static_cast<unsigned>(size & 0xff));
    EXPECT_EQ(Field(b, entry + 6, 2), 32u);  // bits a pixel
    const unsigned bytes = Field(b, entry + 8, 4), offset = Field(b, entry + 12, 4);
    ASSERT_LE(offset + bytes, static_cast<unsigned>(b.size()));
    const QByteArray data = b.mid(offset, bytes);
    EXPECT_EQ(data.startsWith("\x89PNG"), size > tarvelin::kIcoLargestBitmap);
    EXPECT_EQ(IcoImage(data, size), Load(kDir + PngName(size)))
        << "remake it: cmake --build <dir> --target icons";
  }
}

}  // namespace

int main(int argc, char** argv) {
  tarvelin::testing::QtSuite suite;
  suite.widgets = false;
  return tarvelin::testing::RunQtSuite(argc, argv, suite);
}
