#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "strip/strip_options.h"

namespace tarvelin {

// The one conversion of both programs: every line of the input open under `file_no`, through
// the line rule, appended to `text` as converted text, in the file's own bytes. With `piece`
// above 0, `deliver` gets the text made so far whenever it has reached `piece` bytes, and
// takes all of it, leaving it empty; what is left at the end stays in `text`. A piece may end
// inside a line (its kept part so far), so the pieces one after another are the converted
// text. An input longer than one read is converted on a second thread, beside the reads and
// the deliveries, which stay on the calling thread. With `hints`, the platform is told of the
// memory that `text` is about to fill. `options` widen the rule (tarvelin-strip's; the window
// keeps the defaults). `processors`: those available to the process, which the threads of a
// long input follow. Failures of the file layer pass through.
void ConvertLines(FileSystem& files, int file_no, std::string& text, std::size_t piece = 0,
                  const std::function<void(std::string&)>& deliver = {},
                  MemoryHints* hints = nullptr, const StripOptions& options = {},
                  unsigned processors = 1);

}  // namespace tarvelin
