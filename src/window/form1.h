#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/form_design.h"
#include "platform/form_view.h"
#include "platform/platform.h"
#include "tarvelin/version.h"

namespace tarvelin {

inline constexpr std::u16string_view kForm1Title = u"TarvelinV" TARVELIN_VERSION;
inline constexpr std::u16string_view kUsageText = u"清除每行中以“；”开头的内容！";
inline constexpr std::u16string_view kCreditText = u"Tarvelin 开发组 · 2026";

// The window's two handlers. They only call the steps and turn results into status texts;
// they catch nothing, so a failure in setting a text ends the handler where it happened.
class Form1 final : public FormEvents {
 public:
  Form1(FormView& view, Platform& platform) : view_(view), platform_(platform) {}

  void Form_Load() override;
  void CHOSEFILE_Click() override;
  // A file handed to the program (on its command line, or dropped on the window): converted
  // as if picked in the open dialog, then saved as after a click.
  void ConvertFile(std::u16string_view path) override;

 private:
  void Convert(std::optional<std::u16string_view> handed_in);

  FormView& view_;
  Platform& platform_;
};

}  // namespace tarvelin
