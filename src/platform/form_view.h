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

}  // namespace tarvelin
