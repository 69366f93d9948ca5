#pragma once

#include <QIcon>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/form_view.h"

class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;

namespace tarvelin {

// The window Form1 in Qt widgets, built from the design table kForm1Controls. Every control
// sits at its designed place with no layout, so resizing or maximising the window moves
// nothing. The design holds for a 9-point font: a larger one scales every place and size
// alike, and so does a text that would not fit, until every text shows whole; never below
// the design's sizes. Texts show as the installed translation has them (Tr). The widgets carry the
// designer names as object names. A file dropped on the window, or handed in on the command line,
// goes to FormEvents::ConvertFile.
class QtForm1 final : public QWidget, public FormView {
  Q_OBJECT

 public:
  explicit QtForm1(QWidget* parent = nullptr);

  // The caption is the window title exactly; a text replaces the control's text whole.
  void SetCaption(std::u16string_view text) override;
  void SetControlText(ControlId control, std::u16string_view text) override;

  // Delivers every click of CHOSEFILE, by mouse or keyboard (Space or Enter), and every
  // dropped file to the window's handlers.
  void Attach(FormEvents& handlers);

  // Converts `path` once the event loop runs, that is after the window has shown: the file
  // given on the command line.
  void ConvertLater(std::u16string path);

  // The window's icon at every size that `folder` holds as tarvelin-SIZE.png.
  static QIcon WindowIcon(const QString& folder);

  // The one local file, not a folder, that a drag carries; nothing for anything else.
  static std::optional<std::u16string> DroppedFile(const QMimeData& data);

  QWidget* Control(ControlId control) const;
  QPushButton* choseFile() const { return chose_file_; }
  QLineEdit* status() const { return status_; }
  QLabel* label1() const { return label1_; }
  QLabel* label2() const { return label2_; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The least scale of the design, at or above the font's, at which every text fits.
  double FittingScale() const;
  // Places the controls at that scale, and the window with them.
  void Relayout();

  // Runs a handler from Qt's event loop.
  void Handle(const std::function<void(FormEvents&)>& call);

  FormEvents* handlers_ = nullptr;
  QPushButton* chose_file_ = nullptr;
  QLineEdit* status_ = nullptr;
  QLabel* label1_ = nullptr;
  QLabel* label2_ = nullptr;
  std::array<QWidget*, 4> by_id_{};  // indexed by ControlId
  double scale_ = 0;                 // 0 before the first layout
  QSize designed_size_;              // the window's size at that scale
};

}  // namespace tarvelin
