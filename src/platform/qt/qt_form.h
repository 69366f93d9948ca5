#pragma once

#include <QWidget>
#include <array>
#include <string_view>

#include "platform/form_view.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tarvelin {

// The window Form1 in Qt widgets, built from the design table kForm1Controls. Every control
// sits at its designed pixel place with no layout, so resizing or maximising the window moves
// nothing. The widgets carry the designer names as object names.
class QtForm1 final : public QWidget, public FormView {
  Q_OBJECT

 public:
  explicit QtForm1(QWidget* parent = nullptr);

  // The caption is the window title exactly; a text replaces the control's text whole.
  void SetCaption(std::u16string_view text) override;
  void SetControlText(ControlId control, std::u16string_view text) override;

  // Delivers every click of CHOSEFILE, by mouse or keyboard, to the window's handler.
  void Attach(FormEvents& handlers);

  QWidget* Control(ControlId control) const;
  QPushButton* choseFile() const { return chose_file_; }
  QLineEdit* status() const { return status_; }
  QLabel* label1() const { return label1_; }
  QLabel* label2() const { return label2_; }

 private:
  QPushButton* chose_file_ = nullptr;
  QLineEdit* status_ = nullptr;
  QLabel* label1_ = nullptr;
  QLabel* label2_ = nullptr;
  std::array<QWidget*, 4> by_id_{};  // indexed by ControlId
};

}  // namespace tarvelin
