#include "platform/qt/qt_form.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <exception>

#include "platform/form_design.h"

namespace tarvelin {
namespace {

QString ToQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

QString ToQString(std::string_view latin1) {
  return QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size()));
}

QRect PixelRect(const ControlDesign& control) {
  return QRect(Pixels(control.left), Pixels(control.top), Pixels(control.width),
               Pixels(control.height));
}

}  // namespace

QtForm1::QtForm1(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("Form1"));
  resize(Pixels(kClientWidthTwips), Pixels(kClientHeightTwips));

  QWidget* previous = nullptr;
  for (const ControlDesign& control : kForm1Controls) {
    QWidget* widget = nullptr;
    switch (control.kind) {
      case ControlKind::kPushButton: {
        auto* button = new QPushButton(ToQString(control.text), this);
        // Neither default nor cancel button: Enter in Status must not press it.
        button->setAutoDefault(false);
        button->setDefault(false);
        widget = button;
        if (control.id == ControlId::kChoseFile) chose_file_ = button;
        break;
      }
      case ControlKind::kTextBox: {
        auto* box = new QLineEdit(ToQString(control.text), this);
        widget = box;
        if (control.id == ControlId::kStatus) status_ = box;
        break;
      }
      case ControlKind::kLabel: {
        auto* label = new QLabel(ToQString(control.text), this);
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
    widget->setGeometry(PixelRect(control));
    by_id_[static_cast<std::size_t>(control.id)] = widget;
    // The table is in tab order; labels take no focus and so drop out of the chain.
    if (widget->focusPolicy() != Qt::NoFocus) {
      if (previous != nullptr) setTabOrder(previous, widget);
      previous = widget;
    }
  }
  // The first control in tab order holds the focus when the window first shows.
  for (const ControlDesign& control : kForm1Controls) {
    QWidget* widget = Control(control.id);
    if (widget->focusPolicy() != Qt::NoFocus) {
      widget->setFocus(Qt::OtherFocusReason);
      break;
    }
  }
}

void QtForm1::SetCaption(std::u16string_view text) { setWindowTitle(ToQString(text)); }

void QtForm1::SetControlText(ControlId control, std::u16string_view text) {
  const QString value = ToQString(text);
  switch (control) {
    case ControlId::kChoseFile:
      chose_file_->setText(value);
      break;
    case ControlId::kStatus:
      status_->setText(value);
      break;
    case ControlId::kLabel1:
      label1_->setText(value);
      break;
    case ControlId::kLabel2:
      label2_->setText(value);
      break;
  }
}

QWidget* QtForm1::Control(ControlId control) const {
  return by_id_[static_cast<std::size_t>(control)];
}

void QtForm1::Attach(FormEvents& handlers) {
  connect(chose_file_, &QPushButton::clicked, this, [this, &handlers] {
    // An exception must not unwind through Qt's event loop. A failure that the handler does
    // not catch ends the program, after telling the user, as an unhandled run-time error does.
    try {
      handlers.CHOSEFILE_Click();
    } catch (const std::exception& e) {
      QMessageBox::critical(this, QString(), QString::fromLocal8Bit(e.what()));
      QCoreApplication::exit(1);
    } catch (...) {
      QMessageBox::critical(this, QString(), QStringLiteral("unknown failure"));
      QCoreApplication::exit(1);
    }
  });
}

}  // namespace tarvelin
