// Form1 on Qt's offscreen platform: its start-up state, its fixed layout, its texts and the
// way every result of the two steps reaches Status. The user's part in the dialogs is played
// by the scripted desktop, so no real dialog shows; files are real, in a temporary folder.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDropEvent>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "icon_art.h"
#include "linux/locale_codec.h"
#include "linux/posix_files.h"
#include "qt/qt_desktop.h"
#include "qt/qt_form.h"
#include "qt_suite.h"
#include "scripted_desktop.h"
#include "test_support.h"
#include "window/english.h"
#include "window/form1.h"

namespace tarvelin {
namespace {

using testing::Cancel;
using testing::Choose;
using testing::Pick;
using testing::ScriptedDesktop;
using testing::TempDir;

QString Q(std::u16string_view s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

constexpr std::u16string_view kNoData = u"文件没有数据!";
constexpr std::u16string_view kCancelled = u"文件取消打开!";
constexpr std::u16string_view kError = u"文件错误!";
constexpr std::u16string_view kConverted = u"文件转换成功";
constexpr std::u16string_view kSaved = u"文件保存成功!";

// Passes every text on to the window and keeps a log of what Status was given; fails, if
// asked to, at one status text.
class RecordingView final : public FormView {
 public:
  explicit RecordingView(FormView& inner) : inner_(inner) {}
  void SetCaption(std::u16string_view text) override { inner_.SetCaption(text); }
  void SetControlText(ControlId control, std::u16string_view text) override {
    if (control == ControlId::kStatus) {
      if (fail_at && text == *fail_at) throw std::runtime_error("cannot set the text");
      status_log.emplace_back(text);
    }
    inner_.SetControlText(control, text);
  }
  std::vector<std::u16string> status_log;
  std::optional<std::u16string_view> fail_at;

 private:
  FormView& inner_;
};

// The running program in small: the window, the handlers on a scripted desktop and the
// real file layer, loaded and shown as at start-up.
struct Program {
  Program() {
    window.Attach(form);
    form.Form_Load();
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  QString StatusText() const { return window.status()->text(); }
  void Click() { QTest::mouseClick(window.choseFile(), Qt::LeftButton); }

  QtForm1 window;
  RecordingView view{window};
  ScriptedDesktop desktop;
  PosixFileSystem files;
  Platform platform{desktop, files};
  Form1 form{view, platform};
};

// The window's design in pixels, written out here on its own so that a slip in the twips
// table shows.
struct Placed {
  const char* name;
  QRect rect;
};
const Placed kDesign[] = {
    {"CHOSEFILE", QRect(8, 16, 121, 81)},
    {"Status", QRect(8, 120, 289, 65)},
    {"Label1", QRect(144, 24, 153, 41)},
    {"Label2", QRect(144, 80, 153, 25)},
};

void ExpectDesignedGeometry(const QtForm1& window) {
  EXPECT_EQ(window.size(), QSize(304, 192));
  for (const Placed& p : kDesign) {
    SCOPED_TRACE(p.name);
    auto* w = window.findChild<QWidget*>(QString::fromLatin1(p.name));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), p.rect);
  }
}

TEST(WindowTest, StartsWithTitleTextsEmptyStatusAndFocusOnTheButton) {
  Program program;
  const QtForm1& w = program.window;
  EXPECT_EQ(w.objectName(), u"Form1");
  EXPECT_EQ(w.windowTitle(), u"TarvelinV1.0.0");
  EXPECT_EQ(w.choseFile()->text(), u"选择文件");
  EXPECT_EQ(w.label1()->text(), u"清除每行中以“；”开头的内容！");
  EXPECT_EQ(w.label2()->text(), Q(kCreditText));
  EXPECT_FALSE(w.label2()->text().isEmpty());
  EXPECT_TRUE(w.status()->text().isEmpty());
  EXPECT_EQ(QApplication::focusWidget(), w.choseFile());
  EXPECT_TRUE(program.view.status_log.empty());
  ExpectDesignedGeometry(w);
}

// What a screen reader is told of the window and each control, through Qt's accessibility
// interface: a frame named by its title, and every control with its role and a name.
TEST(WindowTest, EveryControlHasAnAccessibleNameAndRole) {
  Program program;
  QAccessibleInterface* form = QAccessible::queryAccessibleInterface(&program.window);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->role(), QAccessible::Window);
  EXPECT_EQ(form->text(QAccessible::Name), u"TarvelinV1.0.0");

  struct Expected {
    QWidget* widget;
    QAccessible::Role role;
    QString name;
  };
  const Expected expected[] = {
      {program.window.choseFile(), QAccessible::Button, QStringLiteral("选择文件")},
      {program.window.status(), QAccessible::EditableText, QStringLiteral("转换结果")},
      {program.window.label1(), QAccessible::StaticText,
       QStringLiteral("清除每行中以“；”开头的内容！")},
      {program.window.label2(), QAccessible::StaticText, Q(kCreditText)},
  };
  ASSERT_EQ(form->childCount(), static_cast<int>(std::size(expected)));
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.widget->objectName().toStdString());
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(e.widget);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->role(), e.role);
    EXPECT_EQ(control->text(QAccessible::Name), e.name);
    EXPECT_EQ(control->parent(), form);
    EXPECT_GE(form->indexOfChild(control), 0);
  }

  // The result is read out as the box's value once a run has set it.
  program.desktop.cdl.picks.push_back(Cancel());
  program.Click();
  QAccessibleInterface* status = QAccessible::queryAccessibleInterface(program.window.status());
  EXPECT_EQ(status->text(QAccessible::Value), Q(kCancelled));
}

TEST(WindowTest, StatusIsDescribedAndTheRuleDescribesTheButton) {
  Program program;
  QtForm1& w = program.window;
  QAccessibleInterface* status = QAccessible::queryAccessibleInterface(w.status());
  EXPECT_EQ(status->text(QAccessible::Name), u"转换结果");
  EXPECT_EQ(status->text(QAccessible::Description), u"上一次转换的结果");
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(w.choseFile());
  EXPECT_EQ(button->text(QAccessible::Description), w.label1()->text());
  EXPECT_EQ(w.label1()->buddy(), w.choseFile());
  bool labelled = false;
  for (const auto& [other, relation] : button->relations(QAccessible::Label)) {
    labelled = labelled || other->object() == w.label1();
  }
  EXPECT_TRUE(labelled) << "the button is not labelled by the rule";

  // That the new text is announced is seen through AT-SPI (tests/e2e/accessibility.py):
  // the offscreen platform reports nothing to assistive technology.
}

TEST(WindowTest, TheWindowIsGivenTheIconAtEverySize) {
  const QIcon icon = QtForm1::WindowIcon(QStringLiteral(TARVELIN_RESOURCES_DIR "/icons"));
  QList<QSize> want;
  for (const int size : kIconSizes) want.append(QSize(size, size));
  QList<QSize> have = icon.availableSizes();
  std::sort(have.begin(), have.end(),
            [](const QSize& a, const QSize& b) { return a.width() < b.width(); });
  EXPECT_EQ(have, want);
  for (const int size : kIconSizes) {
    SCOPED_TRACE(size);
    const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
    EXPECT_EQ(image.size(), QSize(size, size));  // drawn for the size, never scaled
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);     // on a transparent ground
  }
}

TEST(WindowTest, TabMovesBetweenTheButtonAndStatusAlone) {
  Program program;
  QtForm1& w = program.window;
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), w.status());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), w.choseFile());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), w.status());
}

TEST(WindowTest, ResizingOrMaximisingMovesNothing) {
  Program program;
  QtForm1& w = program.window;
  for (const QSize size : {QSize(800, 600), QSize(120, 60), QSize(304, 192)}) {
    SCOPED_TRACE(size.width());
    w.resize(size);
    QApplication::processEvents();
    EXPECT_EQ(w.size(), size);
    for (const Placed& p : kDesign) {
      SCOPED_TRACE(p.name);
      EXPECT_EQ(w.findChild<QWidget*>(QString::fromLatin1(p.name))->geometry(), p.rect);
    }
  }
  w.showMaximized();
  QApplication::processEvents();
  for (const Placed& p : kDesign) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(w.findChild<QWidget*>(QString::fromLatin1(p.name))->geometry(), p.rect);
  }
}

// Glyph index 0 is a font's "missing glyph" box: every character must come out of some font.
bool EveryCharacterHasAGlyph(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  while (layout.createLine().isValid()) {
  }
  layout.endLayout();
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (const quint32 glyph : run.glyphIndexes()) {
      if (glyph == 0) return false;
    }
  }
  return true;
}

// Every text of the window within its control, and the controls no smaller than drawn.
void ExpectEveryTextWhole(QtForm1& w) {
  EXPECT_GE(w.width(), 304);
  EXPECT_GE(w.height(), 192);
  for (const Placed& p : kDesign) {
    SCOPED_TRACE(p.name);
    const QRect at = w.findChild<QWidget*>(QString::fromLatin1(p.name))->geometry();
    EXPECT_GE(at.width(), p.rect.width());
    EXPECT_GE(at.height(), p.rect.height());
    EXPECT_LE(at.right(), w.width());
    EXPECT_LE(at.bottom(), w.height());
  }
  for (QLabel* label : {w.label1(), w.label2()}) {
    SCOPED_TRACE(label->objectName().toStdString());
    EXPECT_TRUE(EveryCharacterHasAGlyph(label->text(), label->font()));
    const QRect box = label->contentsRect();
    const QRect need = label->fontMetrics().boundingRect(
        QRect(0, 0, box.width(), INT_MAX), Qt::TextWordWrap | Qt::AlignLeft, label->text());
    EXPECT_LE(need.width(), box.width());
    EXPECT_LE(need.height(), box.height());
  }
  // Label2 holds one line.
  EXPECT_LE(w.label2()->fontMetrics().horizontalAdvance(w.label2()->text()), w.label2()->width());

  EXPECT_TRUE(EveryCharacterHasAGlyph(w.choseFile()->text(), w.choseFile()->font()));
  EXPECT_LE(w.choseFile()->sizeHint().width(), w.choseFile()->width());
  EXPECT_LE(w.choseFile()->sizeHint().height(), w.choseFile()->height());

  for (const std::u16string_view text : {kNoData, kCancelled, kError, kConverted, kSaved}) {
    SCOPED_TRACE(testing::Utf8(text));
    w.SetControlText(ControlId::kStatus, text);
    const QString shown = w.status()->text();
    EXPECT_TRUE(EveryCharacterHasAGlyph(shown, w.status()->font()));
    // The line edit keeps a few pixels of margin and frame on either side.
    EXPECT_LE(w.status()->fontMetrics().horizontalAdvance(shown), w.status()->width() - 12);
    EXPECT_LE(w.status()->sizeHint().height(), w.status()->height());
  }
  EXPECT_TRUE(EveryCharacterHasAGlyph(w.windowTitle(), QApplication::font()));
}

TEST(WindowTest, EveryTextShowsWholeAndReadable) {
  Program program;
  ExpectEveryTextWhole(program.window);
  // The usage text is too long for one line of its box: it wraps, and both lines show.
  EXPECT_GT(
      program.window.label1()->fontMetrics().horizontalAdvance(program.window.label1()->text()),
      program.window.label1()->width());
}

// The English texts installed as the program installs them under a language other than
// Chinese, for as long as this lives.
class EnglishInstalled {
 public:
  EnglishInstalled() {
    QHash<QString, QString> texts;
    for (const EnglishText& t : kEnglishTexts) texts.insert(Q(t.written), Q(t.english));
    translator_ = InstallOwnTranslation(texts);
  }
  ~EnglishInstalled() {
    QCoreApplication::removeTranslator(translator_);
    delete translator_;
  }
  EnglishInstalled(const EnglishInstalled&) = delete;
  EnglishInstalled& operator=(const EnglishInstalled&) = delete;

 private:
  QTranslator* translator_;
};

// The desktop's font for every widget, for as long as this lives.
class AppFont {
 public:
  explicit AppFont(double points) : old_(QApplication::font()) {
    QFont font = old_;
    font.setPointSizeF(points);
    QApplication::setFont(font);
  }
  ~AppFont() { QApplication::setFont(old_); }
  AppFont(const AppFont&) = delete;
  AppFont& operator=(const AppFont&) = delete;

 private:
  QFont old_;
};

struct FontCase {
  double points;
  bool english;
};

class FontSizeTest : public ::testing::TestWithParam<FontCase> {};

TEST_P(FontSizeTest, TheWindowGrowsWithTheFontAndCutsNoText) {
  const AppFont font(GetParam().points);
  std::optional<EnglishInstalled> english;
  if (GetParam().english) english.emplace();
  Program program;
  ExpectEveryTextWhole(program.window);
  // From 12 points on, the design grows with the font (the font's size in whole pixels).
  const double grown = QFontInfo(QApplication::font()).pixelSize() / 12.0;
  if (GetParam().points >= 12) {
    EXPECT_GE(program.window.width(), 304 * grown - 1);
    EXPECT_GE(program.window.choseFile()->height(), 81 * grown - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(NineToSixteenPoints, FontSizeTest,
                         ::testing::Values(FontCase{9, false}, FontCase{12, false},
                                           FontCase{14, false}, FontCase{16, false},
                                           FontCase{9, true}, FontCase{12, true},
                                           FontCase{14, true}, FontCase{16, true}),
                         [](const auto& param_info) {
                           return std::to_string(static_cast<int>(param_info.param.points)) + "pt" +
                                  (param_info.param.english ? "English" : "AsWritten");
                         });

TEST(WindowTest, AFontChangedWhileShownSizesTheWindowAnew) {
  Program program;
  ASSERT_EQ(program.window.size(), QSize(304, 192));
  {
    const AppFont font(16);
    QApplication::processEvents();
    EXPECT_GT(program.window.width(), 500);
    ExpectEveryTextWhole(program.window);
  }
  QApplication::processEvents();
  ExpectDesignedGeometry(program.window);
}

TEST(WindowTest, UnderEnglishTheWindowSpeaksEnglishButKeepsItsTitle) {
  const EnglishInstalled english;
  Program program;
  QtForm1& w = program.window;
  EXPECT_EQ(w.windowTitle(), u"TarvelinV1.0.0");
  EXPECT_EQ(w.choseFile()->text(), u"Choose File");
  EXPECT_EQ(w.label1()->text(), u"Cuts every line at its first “;”!");
  EXPECT_EQ(w.label2()->text(), u"Tarvelin team · 2026");
  EXPECT_EQ(w.status()->accessibleName(), u"Result");
  program.desktop.cdl.picks.push_back(Cancel());
  program.Click();
  EXPECT_EQ(w.status()->text(), u"Cancelled!");
}

TEST(EnglishTextsTest, ChineseForChineseLocalesAndTheCLocaleEnglishForTheRest) {
  const std::pair<const char*, bool> cases[] = {
      {"zh_CN.UTF-8", true},
      {"zh_CN.GBK", true},
      {"zh_TW.Big5", true},
      {"zh", true},
      {"C", true},
      {"C.UTF-8", true},
      {"POSIX", true},
      {"", true},
      {"en_US.UTF-8", false},
      {"de_DE@euro", false},
      {"ja_JP.eucJP", false},
      {"zu_ZA.UTF-8", false},
  };
  for (const auto& [locale, written] : cases) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(ShowsWrittenTexts(locale), written);
  }
  // Every text has its own English; none is left for another.
  for (const EnglishText& t : kEnglishTexts) {
    SCOPED_TRACE(testing::Utf8(t.written));
    EXPECT_EQ(InEnglish(t.written), t.english);
    EXPECT_NE(t.english, t.written);
  }
  EXPECT_EQ(InEnglish(kForm1Title), kForm1Title);
}

// One row of the table from the results of the two steps to the status text.
struct Row {
  const char* name;
  // What the open step meets.
  enum class Open { kCancel, kEmptyFile, kOnlyComments, kNoDialog, kSource } open;
  // What the save step meets (for converted text).
  enum class Save { kNone, kCancel, kNoDialog, kChoose } save;
  std::vector<std::u16string_view> status;  // the texts given to Status, in order
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class StatusTableTest : public ::testing::TestWithParam<Row> {};

TEST_P(StatusTableTest, ResultsShowInStatus) {
  const Row& row = GetParam();
  TempDir dir;
  const std::string source = "  mov ax, 1 ; one\r\n; a note\r\nint 21h\r\n";
  Program program;
  switch (row.open) {
    case Row::Open::kCancel:
      program.desktop.cdl.picks = {Cancel()};
      break;
    case Row::Open::kEmptyFile:
      testing::WriteBytes(dir / "in.asm", "");
      program.desktop.cdl.picks = {Choose(dir.U("in.asm"))};
      break;
    case Row::Open::kOnlyComments:
      testing::WriteBytes(dir / "in.asm", "; one\r\n;two\n;\r");
      program.desktop.cdl.picks = {Choose(dir.U("in.asm"))};
      break;
    case Row::Open::kNoDialog:
      program.desktop.cdl_unreachable = true;
      break;
    case Row::Open::kSource:
      testing::WriteBytes(dir / "in.asm", source);
      program.desktop.cdl.picks = {Choose(dir.U("in.asm"))};
      break;
  }
  // While the save dialog is up, the window shows that the text is ready.
  QString during_save = QStringLiteral("(no save dialog)");
  auto look = [&] { during_save = program.StatusText(); };
  switch (row.save) {
    case Row::Save::kNone:
      break;
    case Row::Save::kCancel:
      program.desktop.cdl2.picks = {Pick{std::nullopt, look, 0}};
      break;
    case Row::Save::kNoDialog:
      program.desktop.cdl2_unreachable_after = 0;
      break;
    case Row::Save::kChoose:
      program.desktop.cdl2.picks = {Pick{dir.U("out.asm"), look, 0}};
      break;
  }

  program.Click();

  std::vector<std::u16string> expected(row.status.begin(), row.status.end());
  EXPECT_EQ(program.view.status_log, expected);
  EXPECT_EQ(program.StatusText(), Q(row.status.back()));
  EXPECT_EQ(program.desktop.cdl2.showings.size(),
            row.save == Row::Save::kCancel || row.save == Row::Save::kChoose ? 1u : 0u);
  if (row.save == Row::Save::kCancel || row.save == Row::Save::kChoose) {
    EXPECT_EQ(during_save, Q(kConverted));
  }
  if (row.save == Row::Save::kChoose) {
    EXPECT_EQ(testing::ReadBytes(dir / "out.asm"), testing::ExpectedBytes(source));
  } else {
    EXPECT_FALSE(testing::Exists(dir / "out.asm"));
  }
  EXPECT_TRUE(program.desktop.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    EveryRow, StatusTableTest,
    ::testing::Values(
        Row{"OpenCancelled", Row::Open::kCancel, Row::Save::kNone, {kCancelled}},
        Row{"EmptyFile", Row::Open::kEmptyFile, Row::Save::kNone, {kNoData}},
        Row{"OnlyComments", Row::Open::kOnlyComments, Row::Save::kNone, {kNoData}},
        Row{"OpenDialogUnreachable", Row::Open::kNoDialog, Row::Save::kNone, {kError}},
        Row{"SaveCancelled", Row::Open::kSource, Row::Save::kCancel, {kConverted, kCancelled}},
        Row{"SaveDialogUnreachable",
            Row::Open::kSource,
            Row::Save::kNoDialog,
            {kConverted, kError}},
        Row{"Saved", Row::Open::kSource, Row::Save::kChoose, {kConverted, kSaved}}),
    [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

TEST(WindowTest, SecondClickKeepsTheLastOutcomeOrTypedTextUntilItEnds) {
  TempDir dir;
  testing::WriteBytes(dir / "in.asm", "a;b\r\n");
  Program program;
  // A completed conversion first.
  program.desktop.cdl.picks = {Choose(dir.U("in.asm"))};
  program.desktop.cdl2.picks = {Choose(dir.U("out.asm"))};
  program.Click();
  ASSERT_EQ(program.StatusText(), Q(kSaved));

  // The next click starts at once, and the open dialog shows over the old outcome.
  QString during_open;
  program.desktop.cdl.picks = {Pick{std::nullopt, [&] { during_open = program.StatusText(); }, 0}};
  program.Click();
  EXPECT_EQ(during_open, Q(kSaved));
  EXPECT_EQ(program.StatusText(), Q(kCancelled));

  // Now the user types into Status; a click leaves that text standing until it ends.
  QLineEdit* status = program.window.status();
  status->setFocus();
  QTest::keyClick(status, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(status, QStringLiteral("my note"));
  ASSERT_EQ(program.StatusText(), u"my note");
  QString during_open_again, during_save;
  program.desktop.cdl.picks = {
      Pick{dir.U("in.asm"), [&] { during_open_again = program.StatusText(); }, 0}};
  program.desktop.cdl2.picks = {Pick{std::nullopt, [&] { during_save = program.StatusText(); }, 0}};
  program.Click();
  EXPECT_EQ(during_open_again, u"my note");
  EXPECT_EQ(during_save, Q(kConverted));
  EXPECT_EQ(program.StatusText(), Q(kCancelled));
  EXPECT_EQ(program.desktop.cdl.showings.size(), 3u);
}

TEST(WindowTest, KeyboardPressesTheFocusedButtonButEnterInStatusDoesNot) {
  Program program;
  program.desktop.cdl.picks = {Cancel(), Cancel(), Cancel(), Cancel()};
  // Space, Enter and the keypad's Enter on the focused button each click it once.
  QTest::keyClick(program.window.choseFile(), Qt::Key_Space);
  EXPECT_EQ(program.desktop.cdl.showings.size(), 1u);
  EXPECT_EQ(program.StatusText(), Q(kCancelled));
  QTest::keyClick(program.window.choseFile(), Qt::Key_Return);
  EXPECT_EQ(program.desktop.cdl.showings.size(), 2u);
  QTest::keyClick(program.window.choseFile(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(program.desktop.cdl.showings.size(), 3u);
  // Enter held down presses it once, not again with every repeat.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(program.window.choseFile(), &repeat);
  EXPECT_EQ(program.desktop.cdl.showings.size(), 3u);
  // With a modifier it is some other command, not a press.
  QTest::keyClick(program.window.choseFile(), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(program.desktop.cdl.showings.size(), 3u);
  // The button is no default button: Enter or Escape in Status leave it alone.
  program.window.status()->setFocus();
  QTest::keyClick(program.window.status(), Qt::Key_Return);
  QTest::keyClick(program.window.status(), Qt::Key_Escape);
  EXPECT_EQ(program.desktop.cdl.showings.size(), 3u);
}

// A drag as the window system delivers it: moved over the window at `at`, then dropped
// there if the window took it. Returns whether the window took the drag.
bool DragAndDrop(QtForm1& window, const QMimeData& data, QPoint at) {
  QWindow* handle = window.windowHandle();
  QDragMoveEvent move(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &move);
  if (!move.isAccepted()) {
    QDragLeaveEvent leave;
    QApplication::sendEvent(handle, &leave);
    return false;
  }
  QDropEvent drop(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &drop);
  return true;
}

QMimeData* Urls(const QList<QUrl>& urls) {
  auto* data = new QMimeData;
  data->setUrls(urls);
  // As file managers offer them: the paths as text too, which a line edit would take.
  QStringList text;
  for (const QUrl& url : urls) text << url.toString();
  data->setText(text.join(u'\n'));
  return data;
}

// A file handed to the program goes through the open step's checks, then the save dialog,
// as after a click: from the command line once the window shows, or dropped on any part of
// the window.
TEST(WindowTest, AHandedInFileConvertsAsIfPickedInTheOpenDialog) {
  TempDir dir;
  const std::string source = "  mov ax, 1 ; one\r\n; a note\nint 21h";
  testing::WriteBytes(dir / "源.asm", source);
  enum class Way { kCommandLine, kDropOnLabel, kDropOnStatus, kDropOnButton };
  for (const Way way :
       {Way::kCommandLine, Way::kDropOnLabel, Way::kDropOnStatus, Way::kDropOnButton}) {
    SCOPED_TRACE(static_cast<int>(way));
    Program program;
    program.desktop.cdl2.picks = {Choose(dir.U("out.asm"))};
    if (way == Way::kCommandLine) {
      program.window.ConvertLater(dir.U("源.asm"));
      // Nothing happens before the event loop runs: the window shows first.
      EXPECT_TRUE(program.desktop.cdl2.showings.empty());
    } else {
      const QPoint at = way == Way::kDropOnLabel    ? QPoint(200, 40)
                        : way == Way::kDropOnStatus ? QPoint(100, 150)
                                                    : QPoint(60, 50);
      const std::unique_ptr<QMimeData> data(
          Urls({QUrl::fromLocalFile(QString::fromStdString(dir / "源.asm"))}));
      EXPECT_TRUE(DragAndDrop(program.window, *data, at));
    }
    QApplication::processEvents();
    EXPECT_TRUE(program.desktop.cdl.showings.empty());  // no open dialog
    ASSERT_EQ(program.desktop.cdl2.showings.size(), 1u);
    EXPECT_EQ(program.view.status_log,
              (std::vector<std::u16string>{std::u16string(kConverted), std::u16string(kSaved)}));
    EXPECT_EQ(testing::ReadBytes(dir / "out.asm"), testing::ExpectedBytes(source));
    EXPECT_TRUE(program.desktop.boxes.empty());
    EXPECT_EQ(program.desktop.busy_depth, 0);
    std::filesystem::remove(dir / "out.asm");
  }
}

TEST(WindowTest, ADroppedNameThatIsNotUtf8ReachesTheFileUnchanged) {
  TempDir dir;
  testing::WriteBytes(dir / "gbk-\xd4\xb4.asm", "a ; b\r\n");
  Program program;
  program.desktop.cdl2.picks = {Choose(dir.U("out.asm"))};
  // As a file manager offers such a name: its bytes percent-encoded.
  const QUrl url(QStringLiteral("file://") + QString::fromStdString(dir.path()) +
                 QStringLiteral("/gbk-%D4%B4.asm"));
  const std::unique_ptr<QMimeData> data(Urls({url}));
  EXPECT_TRUE(DragAndDrop(program.window, *data, QPoint(200, 40)));
  QApplication::processEvents();
  EXPECT_TRUE(program.desktop.boxes.empty());
  EXPECT_EQ(testing::ReadBytes(dir / "out.asm"), "a \r\n");
}

TEST(WindowTest, AHandedInPathThatNamesNoNormalFileIsSaidSoAndTheOpenDialogFollows) {
  TempDir dir;
  testing::WriteBytes(dir / ".hidden.asm", "a\r\n");
  for (const char* name : {"missing.asm", ".hidden.asm"}) {
    SCOPED_TRACE(name);
    Program program;
    program.desktop.cdl.picks = {Cancel()};
    program.window.ConvertLater(dir.U(name));
    QApplication::processEvents();
    ASSERT_EQ(program.desktop.boxes.size(), 1u);
    EXPECT_EQ(program.desktop.boxes[0].prompt, u"文件不存在!");
    EXPECT_EQ(program.desktop.boxes[0].buttons, kVbOkOnly);
    EXPECT_EQ(program.desktop.cdl.showings.size(), 1u);
    EXPECT_EQ(program.StatusText(), Q(kCancelled));
  }
}

TEST(WindowTest, ADragIsTakenOnlyWithExactlyOneLocalFile) {
  TempDir dir;
  testing::WriteBytes(dir / "a.asm", "a\r\n");
  testing::WriteBytes(dir / "b.asm", "b\r\n");
  std::filesystem::create_directory(dir / "folder.asm");
  const QUrl a = QUrl::fromLocalFile(QString::fromStdString(dir / "a.asm"));
  const QUrl b = QUrl::fromLocalFile(QString::fromStdString(dir / "b.asm"));
  const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(dir / "folder.asm"));
  struct Case {
    const char* name;
    QMimeData* data;
  };
  auto* text_only = new QMimeData;
  text_only->setText(QString::fromStdString(dir / "a.asm"));
  const Case cases[] = {
      {"two files", Urls({a, b})},
      {"a file twice", Urls({a, a})},
      {"a folder", Urls({folder})},
      {"a file and a folder", Urls({a, folder})},
      {"a remote file", Urls({QUrl(QStringLiteral("https://example.org/a.asm"))})},
      {"no URL", Urls({})},
      {"text alone", text_only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<QMimeData> data(c.data);
    Program program;
    for (const QPoint at : {QPoint(200, 40), QPoint(100, 150), QPoint(60, 50)}) {
      EXPECT_FALSE(DragAndDrop(program.window, *data, at));
    }
    // A drop that comes anyway (the window system does not ask first everywhere) is ignored.
    QDropEvent drop(QPointF(200, 40), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&program.window, &drop);
    QApplication::processEvents();
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_TRUE(program.desktop.cdl.showings.empty());
    EXPECT_TRUE(program.desktop.cdl2.showings.empty());
    EXPECT_TRUE(program.desktop.boxes.empty());
    EXPECT_TRUE(program.StatusText().isEmpty());
  }
}

TEST(WindowTest, AFailureInSettingATextEndsTheClickAndTheProgramAfterTellingTheUser) {
  TempDir dir;
  testing::WriteBytes(dir / "in.asm", "a;b\r\n");
  Program program;
  program.view.fail_at = kConverted;
  program.desktop.cdl.picks = {Choose(dir.U("in.asm"))};
  program.desktop.cdl2.picks = {Choose(dir.U("out.asm"))};
  // Plays the user who reads the box and closes it.
  QString told;
  QTimer reader;
  QObject::connect(&reader, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      told = box->text();
      box->done(0);
    }
  });
  reader.start(10);
  // The click inside the program's loop, as it comes in a real run.
  QTimer::singleShot(0, [&] { program.Click(); });
  QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });  // a deadline
  EXPECT_EQ(QApplication::exec(), 1);
  EXPECT_EQ(told, u"cannot set the text");
  EXPECT_TRUE(program.desktop.cdl2.showings.empty());  // the save step was never called
  EXPECT_FALSE(testing::Exists(dir / "out.asm"));
}

}  // namespace
}  // namespace tarvelin

int main(int argc, char** argv) { return tarvelin::testing::RunQtSuite(argc, argv); }
