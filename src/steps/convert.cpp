#include "steps/convert.h"

#include "strip/strip.h"

namespace tarvelin {

void ConvertLines(FileSystem& files, int file_no, std::u16string& text, std::size_t piece,
                  const std::function<void(std::u16string&)>& deliver) {
  // The rule over whole stretches of decoded text: no call and no copy for each of millions
  // of lines, and the runs of kept lines copied as they are.
  TextStripper stripper;
  while (true) {
    const std::u16string_view stretch = files.TextInput(file_no);
    if (stretch.empty()) break;
    stripper.Append(text, stretch);
    if (piece > 0 && text.size() >= piece) deliver(text);
  }
  stripper.Finish(text);
}

}  // namespace tarvelin
