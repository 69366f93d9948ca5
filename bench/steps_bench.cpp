// The window's conversion without the window: OpenAndStrip and SaveText on the real file
// layer, with a desktop that picks the given paths and answers Yes to the question.
//
//   tarvelin-bench-steps INPUT OUTPUT
//
// Exit status 0 when the text was saved, 1 with the outcome word otherwise.

#include <clocale>
#include <cstdio>
#include <string>

#include "platform/posix/posix_files.h"
#include "steps/steps.h"

namespace tarvelin {
namespace {

class PickingDialog final : public FileDialog {
 public:
  explicit PickingDialog(std::u16string path) : path_(std::move(path)) {}
  void SetCancelError(bool) override {}
  void SetDialogTitle(std::u16string_view) override {}
  void SetFilter(std::u16string_view) override {}
  void ShowOpen() override {}
  void ShowSave() override {}
  std::u16string FileName() override { return path_; }
  void SetFileName(std::u16string_view path) override { path_ = path; }

 private:
  std::u16string path_;
};

class PickingDesktop final : public Desktop {
 public:
  PickingDesktop(std::u16string in, std::u16string out)
      : cdl_(std::move(in)), cdl2_(std::move(out)) {}
  FileDialog& Cdl() override { return cdl_; }
  FileDialog& Cdl2() override { return cdl2_; }
  int MsgBox(std::u16string_view, int buttons, std::optional<std::u16string_view>) override {
    // Only a missing input would bring the OK box, and it would come back for ever.
    if (buttons == kVbOkOnly) throw PlatformError(kErrFileNotFound, "no such input");
    return kVbYes;
  }
  void SetBusy(bool) override {}

 private:
  PickingDialog cdl_, cdl2_;
};

}  // namespace
}  // namespace tarvelin

int main(int argc, char** argv) {
  using namespace tarvelin;
  if (argc != 3) {
    std::fputs("usage: tarvelin-bench-steps INPUT OUTPUT\n", stderr);
    return 2;
  }
  std::setlocale(LC_ALL, "");
  PickingDesktop desktop(DecodePath(argv[1]), DecodePath(argv[2]));
  PosixFileSystem files;
  Platform platform{desktop, files};
  std::u16string text;
  try {
    text = OpenAndStrip(platform);
  } catch (const PlatformError&) {
    std::fprintf(stderr, "tarvelin-bench-steps: no such input %s\n", argv[1]);
    return 2;
  }
  if (text == u"filenotdata" || text == u"filescanel" || text == u"fileerror") {
    std::fprintf(stderr, "tarvelin-bench-steps: open step: %s\n", EncodePath(text).c_str());
    return 1;
  }
  const std::u16string saved = SaveText(platform, text);
  if (!saved.empty()) {
    std::fprintf(stderr, "tarvelin-bench-steps: save step: %s\n", EncodePath(saved).c_str());
    return 1;
  }
  return 0;
}
