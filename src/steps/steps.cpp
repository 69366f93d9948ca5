#include "steps/steps.h"

#include <cstdint>
#include <new>

#include "steps/convert.h"
#include "steps/outcome.h"

namespace tarvelin {
namespace {

constexpr int kFileNo = 1;
constexpr std::u16string_view kOpenTitle = u"打开对话框";
constexpr std::u16string_view kSaveTitle = u"文件保存对话框";
constexpr std::u16string_view kNoSuchFile = u"文件不存在!";
constexpr std::u16string_view kReplaceQuestion = u"文件已经存在，是否替换？";
constexpr std::u16string_view kWarningTitle = u"警告";

// Closing after a failure must not raise a second one over the first.
void CloseQuietly(FileSystem& files) noexcept {
  try {
    files.Close(kFileNo);
  } catch (...) {
  }
}

// Every failure the open step passes over goes through here.
template <typename F>
void PassOver(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

bool NormalFileAt(FileSystem& files, const std::u16string& path) {
  if (path.empty()) return false;
  try {
    return !files.Dir(path).empty();
  } catch (...) {
    return false;  // a lookup that fails counts as an absent file
  }
}

// The busy cursor for as long as a file is read or written, taken back on every way out.
class BusyCursor {
 public:
  explicit BusyCursor(Desktop& desktop) : desktop_(desktop) {
    PassOver([&] { desktop_.SetBusy(true); });
  }
  ~BusyCursor() {
    PassOver([&] { desktop_.SetBusy(false); });
  }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  Desktop& desktop_;
};

// Reads the whole file through the stripper. Any failure, running out of memory included,
// discards the text built so far.
std::string ReadConverted(const Platform& platform, const std::u16string& path) {
  FileSystem& files = platform.files;
  std::string text;
  try {
    files.OpenInput(kFileNo, path);
    // CR LF ends stay the same length, so the file's size is a close upper bound for typical
    // text; reserving it spares the copies of repeated growth. The conversion has the
    // platform fault the memory in ahead of it.
    if (const std::uint64_t size = files.Lof(kFileNo); size > 0) {
      try {
        text.reserve(static_cast<std::size_t>(size + size / 16 + 16));
      } catch (const std::bad_alloc&) {
        // No room for the estimate: grow as the text comes in.
      }
    }
    ConvertLines(files, kFileNo, text, 0, {}, platform.hints, {}, platform.processors);
    files.Close(kFileNo);
  } catch (...) {
    CloseQuietly(files);
    return std::string(kFileError);
  }
  if (text.empty()) return std::string(kFileNoData);
  return text;
}

}  // namespace

std::string OpenAndStrip(Platform& platform, std::optional<std::u16string_view> handed_in) {
  FileDialog* cdl = nullptr;
  try {
    cdl = &platform.desktop.Cdl();
  } catch (...) {
    return std::string(kFileError);
  }
  for (;;) {
    PassOver([&] { cdl->SetCancelError(true); });
    PassOver([&] { cdl->SetDialogTitle(kOpenTitle); });
    PassOver([&] { cdl->SetFilter(kSourceFilter); });
    if (handed_in) {
      PassOver([&] { cdl->SetFileName(*handed_in); });
      handed_in.reset();
    } else {
      try {
        cdl->ShowOpen();
      } catch (const PlatformError& e) {
        if (e.number() == kErrCancel) return std::string(kFileCancelled);
      } catch (...) {
        // Any other failure: go on with whatever path the control holds now.
      }
    }
    std::u16string path;
    PassOver([&] { path = cdl->FileName(); });
    if (NormalFileAt(platform.files, path)) {
      const BusyCursor busy(platform.desktop);
      return ReadConverted(platform, path);
    }
    PassOver([&] { platform.desktop.MsgBox(kNoSuchFile, kVbOkOnly); });
  }
}

std::string SaveText(Platform& platform, const std::string& text) {
  std::string_view failure = kFileError;
  try {
    for (;;) {
      FileDialog& cdl2 = platform.desktop.Cdl2();
      try {
        cdl2.SetCancelError(true);
      } catch (...) {
      }
      // From here on, on every pass, any failure (a cancel included) ends the step alike.
      failure = kFileCancelled;
      cdl2.SetDialogTitle(kSaveTitle);
      cdl2.SetFilter(kSourceFilter);
      cdl2.ShowSave();
      int answer = kVbYes;
      if (!platform.files.Dir(cdl2.FileName()).empty()) {
        answer = platform.desktop.MsgBox(kReplaceQuestion, kVbYesNo, kWarningTitle);
      }
      if (answer == kVbNo) continue;
      const BusyCursor busy(platform.desktop);
      platform.files.OpenOutput(kFileNo, cdl2.FileName());
      try {
        platform.files.Print(kFileNo, text);
      } catch (...) {
        CloseQuietly(platform.files);  // discards the unfinished output
        throw;
      }
      platform.files.Close(kFileNo);
      return {};
    }
  } catch (...) {
    return std::string(failure);
  }
}

}  // namespace tarvelin
