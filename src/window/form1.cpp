/*
 * Runs one conversion for a click or a handed-in path: strip the input, show the outcome, save,
 * show that outcome. Stripped text and outcome markers come back in the same string, so comparison
 * alone tells them apart.
 */
#include "window/form1.h"

#include "steps/outcome.h"
#include "steps/steps.h"

namespace tarvelin {

void Form1::Form_Load() {
  view_.SetCaption(kForm1Title);
  view_.SetControlText(ControlId::kLabel1, kUsageText);
  view_.SetControlText(ControlId::kLabel2, kCreditText);
}

void Form1::CHOSEFILE_Click() { Convert(std::nullopt); }

void Form1::ConvertFile(std::u16string_view path) { Convert(path); }

void Form1::Convert(std::optional<std::u16string_view> handed_in) {
  std::string text = OpenAndStrip(platform_, handed_in);
  // Each marker must return before SaveText, which would otherwise be handed it as the text to
  // save.
  if (text == kFileNoData) {
    view_.SetControlText(ControlId::kStatus, u"文件没有数据!");
    return;
  }
  if (text == kFileCancelled) {
    view_.SetControlText(ControlId::kStatus, u"文件取消打开!");
    return;
  }
  if (text == kFileError) {
    view_.SetControlText(ControlId::kStatus, u"文件错误!");
    return;
  }
  // Stands in the window while the user picks where to save.
  view_.SetControlText(ControlId::kStatus, u"文件转换成功");
  const std::string saved = SaveText(platform_, text);
  // Any result but these two markers is shown as a successful save.
  if (saved == kFileCancelled) {
    view_.SetControlText(ControlId::kStatus, u"文件取消打开!");
  } else if (saved == kFileError) {
    view_.SetControlText(ControlId::kStatus, u"文件错误!");
  } else {
    view_.SetControlText(ControlId::kStatus, u"文件保存成功!");
  }
}

}  // namespace tarvelin
