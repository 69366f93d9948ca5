#include "steps/convert.h"

#include <algorithm>

#include "strip/strip.h"

namespace tarvelin {
namespace {

// A text with room reserved for much more than it holds (the open step's whole text) is fresh
// memory, which costs more to fault in than to convert into. The platform is told of it a
// stretch at a time, a few megabytes ahead of the writer, so that it can fault the stretch in
// on another core meanwhile, and only what the text is about to use.
class AheadOfText {
 public:
  AheadOfText(FileSystem& files, std::u16string& text)
      : files_(files), text_(text), data_(text.data()), advised_(text.size()) {}
  ~AheadOfText() {
    if (advising_) files_.AdviseLargeText(nullptr, 0);
  }
  AheadOfText(const AheadOfText&) = delete;
  AheadOfText& operator=(const AheadOfText&) = delete;

  void Advance() {
    if (text_.size() + kAhead <= advised_ || advised_ >= text_.capacity()) return;
    if (text_.data() != data_) return;  // the text moved: no more of the old memory
    const std::size_t end = std::min(text_.capacity(), text_.size() + 2 * kAhead);
    if (!advising_ && end - advised_ < 2 * kAhead) return;  // room for little: not worth it
    files_.AdviseLargeText(data_ + advised_, (end - advised_) * sizeof(char16_t));
    advised_ = end;
    advising_ = true;
  }

 private:
  static constexpr std::size_t kAhead = 4 * 1024 * 1024 / sizeof(char16_t);  // units

  FileSystem& files_;
  std::u16string& text_;
  char16_t* data_;
  std::size_t advised_;  // the units advised so far
  bool advising_ = false;
};

}  // namespace

void ConvertLines(FileSystem& files, int file_no, std::u16string& text, std::size_t piece,
                  const std::function<void(std::u16string&)>& deliver,
                  const StripOptions& options) {
  // The rule over whole stretches of decoded text: no call and no copy for each of millions
  // of lines, and the runs of kept lines copied as they are.
  TextStripper stripper(options);
  AheadOfText ahead(files, text);
  while (true) {
    ahead.Advance();
    const std::u16string_view stretch = files.TextInput(file_no);
    if (stretch.empty()) break;
    stripper.Append(text, stretch);
    if (piece > 0 && text.size() >= piece) deliver(text);
  }
  stripper.Finish(text);
}

}  // namespace tarvelin
