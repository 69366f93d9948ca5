#include "qt/qt_form.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <utility>

#include "platform/form_design.h"
#include "qt/qt_desktop.h"
#include "textfile/codec.h"

namespace tarvelin {
namespace {

QString ToQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

QString ToQString(std::string_view latin1) {
  return QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size()));
}

// The design's length in pixels at `scale` (1: as drawn).
int ScaledPixels(int twips, double scale) {
  return static_cast<int>(std::lround(twips * scale / kTwipsPerPixel));
}

QRect ScaledRect(const ControlDesign& control, double scale) {
  return QRect(ScaledPixels(control.left, scale), ScaledPixels(control.top, scale),
               ScaledPixels(control.width, scale), ScaledPixels(control.height, scale));
}

// The design was drawn for a font of 9 points, 12 pixels at Qt's 96 logical dots per inch.
constexpr double kDesignFontPixels = 12.0;
// How far the layout grows, in steps, to make room for a text that does not fit yet.
constexpr double kScaleStep = 1.0 / 16;
constexpr double kLargestScale = 8.0;

// Whether `widget` shows its whole text within `rect`.
bool Fits(const QWidget& widget, const QRect& rect) {
  const QFontMetrics metrics(widget.font());
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
    const QRect need = metrics.boundingRect(QRect(0, 0, rect.width(), INT_MAX),
                                            Qt::TextWordWrap | Qt::AlignLeft, label->text());
    return need.width() <= rect.width() && need.height() <= rect.height();
  }
  if (const auto* box = qobject_cast<const QLineEdit*>(&widget)) {
    // The box's frame and its margins take a few pixels on either side.
    const int frame = box->sizeHint().width() - metrics.horizontalAdvance(u'x') * 17;
    return metrics.horizontalAdvance(box->text()) + std::max(frame, 12) <= rect.width() &&
           box->sizeHint().height() <= rect.height();
  }
  const QSize need = widget.sizeHint();
  return need.width() <= rect.width() && need.height() <= rect.height();
}

// Assistive technology sees a plain QWidget as a filler inside something else; Form1 is the
// application's main window, a frame.
QAccessibleInterface* Form1Accessible(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String("tarvelin::QtForm1") && object->isWidgetType()) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  }
  return nullptr;
}

}  // namespace

QtForm1::QtForm1(QWidget* parent) : QWidget(parent, Qt::Window) {
  // Once a process: the factory answers for every Form1.
  [[maybe_unused]] static const bool factory = (QAccessible::installFactory(Form1Accessible), true);
  setObjectName(QStringLiteral("Form1"));
  setAcceptDrops(true);

  QWidget* previous = nullptr;
  for (const ControlDesign& control : kForm1Controls) {
    QWidget* widget = nullptr;
    switch (control.kind) {
      case ControlKind::kPushButton: {
        auto* button = new QPushButton(Tr(control.text), this);
        // Neither default nor cancel button: Enter in Status must not press it.
        button->setAutoDefault(false);
        button->setDefault(false);
        // Enter on the focused button presses it, as Space does.
        button->installEventFilter(this);
        widget = button;
        if (control.id == ControlId::kChoseFile) chose_file_ = button;
        break;
      }
      case ControlKind::kTextBox: {
        auto* box = new QLineEdit(ToQString(control.text), this);
        // A file dropped anywhere on the window is converted: the box must not take the drag
        // as text to insert.
        box->setAcceptDrops(false);
        // The box has no caption beside it: its name and description tell a screen reader
        // what it shows.
        box->setAccessibleName(Tr(u"转换结果"));
        box->setAccessibleDescription(Tr(u"上一次转换的结果"));
        widget = box;
        if (control.id == ControlId::kStatus) status_ = box;
        break;
      }
      case ControlKind::kLabel: {
        auto* label = new QLabel(Tr(control.text), this);
        // Texts are shown as they are, never read as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setFocusPolicy(Qt::NoFocus);
        widget = label;
        if (control.id == ControlId::kLabel1) label1_ = label;
        if (control.id == ControlId::kLabel2) label2_ = label;
        break;
      }
    }
    widget->setObjectName(ToQString(control.name));
    by_id_[static_cast<std::size_t>(control.id)] = widget;
    // The table is in tab order; labels take no focus and so drop out of the chain.
    if (widget->focusPolicy() != Qt::NoFocus) {
      if (previous != nullptr) setTabOrder(previous, widget);
      previous = widget;
    }
  }
  // The usage label tells what the button does: a screen reader gives it as the button's
  // description.
  label1_->setBuddy(chose_file_);
  chose_file_->setAccessibleDescription(label1_->text());
  Relayout();
  // The first control in tab order holds the focus when the window first shows.
  for (const ControlDesign& control : kForm1Controls) {
    QWidget* widget = Control(control.id);
    if (widget->focusPolicy() != Qt::NoFocus) {
      widget->setFocus(Qt::OtherFocusReason);
      break;
    }
  }
}

void QtForm1::SetCaption(std::u16string_view text) { setWindowTitle(Tr(text)); }

void QtForm1::SetControlText(ControlId control, std::u16string_view text) {
  const QString value = Tr(text);
  switch (control) {
    case ControlId::kChoseFile:
      chose_file_->setText(value);
      break;
    case ControlId::kStatus:
      status_->setText(value);
      break;
    case ControlId::kLabel1:
      label1_->setText(value);
      chose_file_->setAccessibleDescription(value);
      break;
    case ControlId::kLabel2:
      label2_->setText(value);
      break;
  }
  Relayout();
  if (control == ControlId::kStatus) {
    // The outcome is news that the user did not ask the box for: an alert, which screen
    // readers speak without the focus (the box itself reports its new text as well).
    QAccessibleEvent alert(status_, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }
}

double QtForm1::FittingScale() const {
  double scale = std::max(1.0, QFontInfo(font()).pixelSize() / kDesignFontPixels);
  const auto fits_at = [this](double s) {
    for (const ControlDesign& control : kForm1Controls) {
      if (!Fits(*Control(control.id), ScaledRect(control, s))) return false;
    }
    return true;
  };
  while (scale < kLargestScale && !fits_at(scale)) scale += kScaleStep;
  return scale;
}

void QtForm1::Relayout() {
  const double scale = FittingScale();
  for (const ControlDesign& control : kForm1Controls) {
    Control(control.id)->setGeometry(ScaledRect(control, scale));
  }
  const QSize client(ScaledPixels(kClientWidthTwips, scale),
                     ScaledPixels(kClientHeightTwips, scale));
  // A window at the design's size follows it; one that the user made larger stays as large.
  if (scale_ == 0 || size() == designed_size_) {
    resize(client);
  } else {
    resize(size().expandedTo(client));
  }
  designed_size_ = client;
  scale_ = scale;
}

void QtForm1::changeEvent(QEvent* event) {
  // A new font (the desktop's, or the application's) sizes the layout anew.
  if (event->type() == QEvent::FontChange && scale_ != 0) Relayout();
  QWidget::changeEvent(event);
}

QWidget* QtForm1::Control(ControlId control) const {
  return by_id_[static_cast<std::size_t>(control)];
}

void QtForm1::Attach(FormEvents& handlers) {
  handlers_ = &handlers;
  connect(chose_file_, &QPushButton::clicked, this,
          [this] { Handle([](FormEvents& form) { form.CHOSEFILE_Click(); }); });
}

void QtForm1::ConvertLater(std::u16string path) {
  QTimer::singleShot(0, this, [this, path = std::move(path)] {
    Handle([&path](FormEvents& form) { form.ConvertFile(path); });
  });
}

void QtForm1::Handle(const std::function<void(FormEvents&)>& call) {
  if (handlers_ == nullptr) return;
  // An exception must not unwind through Qt's event loop. A failure that the handler does
  // not catch ends the program, after telling the user, as an unhandled run-time error does.
  try {
    call(*handlers_);
  } catch (const std::exception& e) {
    QMessageBox::critical(this, QString(), QString::fromLocal8Bit(e.what()));
    QCoreApplication::exit(1);
  } catch (...) {
    QMessageBox::critical(this, QString(), QStringLiteral("unknown failure"));
    QCoreApplication::exit(1);
  }
}

QIcon QtForm1::WindowIcon(const QString& folder) {
  QIcon icon;
  const QDir dir(folder);
  for (const QString& name : dir.entryList({QStringLiteral("tarvelin-*.png")}, QDir::Files)) {
    icon.addFile(dir.filePath(name));
  }
  return icon;
}

std::optional<std::u16string> QtForm1::DroppedFile(const QMimeData& data) {
  if (!data.hasUrls()) return std::nullopt;
  const QList<QUrl> urls = data.urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
  const QString local = urls.front().toLocalFile();
  if (local.isEmpty() || QFileInfo(local).isDir()) return std::nullopt;
  // The name's bytes as the URL carries them, percent-encoded, decoded as the file layer
  // decodes names: a name that is not valid UTF-8 reaches it unchanged, as it does from the
  // command line.
  const QByteArray bytes =
      QByteArray::fromPercentEncoding(urls.front().path(QUrl::FullyEncoded).toLatin1());
  return Utf8Codec().DecodeAll(
      std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void QtForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppedFile(*event->mimeData())) event->acceptProposedAction();
}

void QtForm1::dragMoveEvent(QDragMoveEvent* event) {
  if (DroppedFile(*event->mimeData())) event->acceptProposedAction();
}

void QtForm1::dropEvent(QDropEvent* event) {
  std::optional<std::u16string> path = DroppedFile(*event->mimeData());
  if (!path) return;
  event->acceptProposedAction();
  // The conversion shows dialogs of its own; the drag source waits for no answer of them.
  ConvertLater(std::move(*path));
}

bool QtForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == chose_file_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      if (!key->isAutoRepeat()) chose_file_->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tarvelin
