// The window's conversion without the window: OpenAndStrip and SaveText on the real file
// layer, with a desktop that picks the given paths and answers Yes to the question.
//
//   tarvelin-bench-steps INPUT OUTPUT
//
// Exit status 0 when the text was saved, 1 with the outcome word otherwise.

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "linux/posix_files.h"
#include "linux/prefault.h"
#include "linux/processors.h"
#include "steps/steps.h"

namespace tarvelin {
namespace {

// Picks its path at the first showing and cancels any later one: the open step shows its
// dialog again only after "文件不存在!", and the user then gives up.
class PickingDialog final : public FileDialog {
 public:
  explicit PickingDialog(std::u16string path) : path_(std::move(path)) {}
  void SetCancelError(bool) override {}
  void SetDialogTitle(std::u16string_view) override {}
  void SetFilter(std::u16string_view) override {}
  void ShowOpen() override { Show(); }
  void ShowSave() override { Show(); }
  std::u16string FileName() override { return path_; }
  void SetFileName(std::u16string_view path) override { path_ = path; }

 private:
  void Show() {
    if (shown_++ > 0) throw PlatformError(kErrCancel, "cancelled");
  }

  std::u16string path_;
  int shown_ = 0;
};

class PickingDesktop final : public Desktop {
 public:
  PickingDesktop(std::u16string in, std::u16string out)
      : cdl_(std::move(in)), cdl2_(std::move(out)) {}
  FileDialog& Cdl() override { return cdl_; }
  FileDialog& Cdl2() override { return cdl2_; }
  // "文件不存在!" is acknowledged (the dialog that follows cancels); the question is answered
  // Yes.
  int MsgBox(std::u16string_view, int buttons, std::optional<std::u16string_view>) override {
    return buttons == kVbOkOnly ? kVbOk : kVbYes;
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
  Prefaulter hints;
  Platform platform{desktop, files, &hints, ProcessorsAvailable()};
  // TARVELIN_BENCH_PHASES set: the open and the save step's times on standard error.
  const bool phases = std::getenv("TARVELIN_BENCH_PHASES") != nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  const std::string text = OpenAndStrip(platform);
  const auto t1 = std::chrono::steady_clock::now();
  if (text == "filenotdata" || text == "filescanel" || text == "fileerror") {
    std::fprintf(stderr, "tarvelin-bench-steps: open step: %s\n", text.c_str());
    return 1;
  }
  const std::string saved = SaveText(platform, text);
  if (phases) {
    const auto t2 = std::chrono::steady_clock::now();
    const auto secs = [](auto d) { return std::chrono::duration<double>(d).count(); };
    std::fprintf(stderr, "open %.3f s, save %.3f s\n", secs(t1 - t0), secs(t2 - t1));
  }
  if (!saved.empty()) {
    std::fprintf(stderr, "tarvelin-bench-steps: save step: %s\n", saved.c_str());
    return 1;
  }
  return 0;
}
