#pragma once

#include <string>
#include <string_view>

namespace tarvelin {

// A file name as a message shows it: in single quotes, with every control character,
// C1 control and byte that is not UTF-8 written as a shell escape ($'\n', $'\033'), as GNU
// tools quote names. The result holds no control character, so a message stays one line
// and a name cannot send escape sequences to the terminal.
std::string QuoteName(std::string_view name);

}  // namespace tarvelin
