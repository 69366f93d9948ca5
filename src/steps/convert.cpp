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
  AheadOfText(MemoryHints* hints, std::string& text)
      : hints_(hints), text_(text), data_(text.data()), advised_(text.size()) {}
  ~AheadOfText() {
    if (advising_) hints_->AdviseLargeText(nullptr, 0);
  }
  AheadOfText(const AheadOfText&) = delete;
  AheadOfText& operator=(const AheadOfText&) = delete;

  void Advance() {
    if (hints_ == nullptr) return;
    if (text_.size() + kAhead <= advised_ || advised_ >= text_.capacity()) return;
    if (text_.data() != data_) return;  // the text moved: no more of the old memory
    const std::size_t end = std::min(text_.capacity(), text_.size() + 2 * kAhead);
    if (!advising_ && end - advised_ < 2 * kAhead) return;  // room for little: not worth it
    hints_->AdviseLargeText(data_ + advised_, end - advised_);
    advised_ = end;
    advising_ = true;
  }

 private:
  static constexpr std::size_t kAhead = 4 * 1024 * 1024;  // bytes

  MemoryHints* hints_;
  std::string& text_;
  char* data_;
  std::size_t advised_;  // the bytes advised so far
  bool advising_ = false;
};

}  // namespace

void ConvertLines(FileSystem& files, int file_no, std::string& text, std::size_t piece,
                  const std::function<void(std::string&)>& deliver, MemoryHints* hints,
                  const StripOptions& options) {
  // The rule over whole stretches of the file's bytes: no call and no copy for each of
  // millions of lines, and the runs of kept lines copied as they are.
  TextStripper stripper(options);
  AheadOfText ahead(hints, text);
  while (true) {
    ahead.Advance();
    const std::string_view stretch = files.TextInput(file_no);
    if (stretch.empty()) break;
    stripper.Append(text, stretch);
    if (piece > 0 && text.size() >= piece) deliver(text);
  }
  stripper.Finish(text);
}

}  // namespace tarvelin
