#include "steps/convert.h"

#include <span>
#include <string_view>

#include "strip/strip.h"

namespace tarvelin {

void ConvertLines(FileSystem& files, int file_no, std::u16string& text, std::size_t piece,
                  const std::function<void(std::u16string&)>& deliver) {
  // Many lines a call: the same lines as Eof and LineInput give, without two calls for each
  // of millions.
  constexpr std::size_t kLinesAtOnce = 256;
  std::u16string_view lines[kLinesAtOnce];
  while (const std::size_t n = files.LineInputs(file_no, lines, kLinesAtOnce)) {
    AppendStripped(text, std::span<const std::u16string_view>(lines, n));
    if (piece > 0 && text.size() >= piece) deliver(text);
  }
}

}  // namespace tarvelin
