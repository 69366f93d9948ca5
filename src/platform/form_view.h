#pragma once

#include <string_view>

namespace tarvelin {

// The controls of the one window, as the handlers see them.
enum class ControlId { kChoseFile, kStatus, kLabel1, kLabel2 };

// What the handlers ask of the window: its caption and the texts of its controls. Each new
// text replaces the old one whole and shows at once. The Qt half and a test double build it.
class FormView {
 public:
  virtual ~FormView() = default;
  virtual void SetCaption(std::u16string_view text) = 0;
  virtual void SetControlText(ControlId control, std::u16string_view text) = 0;
};

// The window's handlers, as the platform's window calls them.
class FormEvents {
 public:
  virtual ~FormEvents() = default;
  virtual void Form_Load() = 0;
  virtual void CHOSEFILE_Click() = 0;
  // A file handed to the program (on its command line, or dropped on the window).
  virtual void ConvertFile(std::u16string_view path) = 0;
};

}  // namespace tarvelin
