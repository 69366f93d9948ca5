#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tarvelin {

// Lets the user pick an existing normal file in the open dialog (asking again after
// "文件不存在!"), reads it through the comment stripper and returns the converted text in
// the file's own bytes, or kFileCancelled, kFileNoData or kFileError. Never a partial text.
// With `handed_in` (a file given on the command line or dropped on the window), that path
// stands in for the first choice in the dialog: the same checks, the dialog only after
// "文件不存在!".
std::string OpenAndStrip(Platform& platform,
                            std::optional<std::u16string_view> handed_in = std::nullopt);

// Lets the user pick the output in the save dialog, asks before an existing normal file is
// replaced (No shows the dialog again) and saves the bytes of `text`. Returns the empty string when the
// file holds the text, kFileError when the dialog control cannot be reached at first, and
// kFileCancelled for a cancel or any later failure.
std::string SaveText(Platform& platform, const std::string& text);

}  // namespace tarvelin
