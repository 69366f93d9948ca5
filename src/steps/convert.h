#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace tarvelin {

// The one conversion of both programs: every line of the input open under `file_no`, through
// the line rule, appended to `text` as converted text. With `piece` above 0, `deliver` gets
// `text` whenever it has reached `piece` units, and takes it (leaving it empty or not, as it
// likes); what is left at the end stays in `text`. A piece may end inside a line (its kept
// part so far), never inside a surrogate pair, so the pieces one after another are the
// converted text. Failures of the file layer pass through.
void ConvertLines(FileSystem& files, int file_no, std::u16string& text, std::size_t piece = 0,
                  const std::function<void(std::u16string&)>& deliver = {});

}  // namespace tarvelin
