#pragma once

#include <string_view>

namespace tarvelin {

// The three words that a file step returns in place of text. Converted text never equals
// one of them: it is empty or ends in CR LF. Compare exactly.
inline constexpr std::string_view kFileNoData = "filenotdata";
inline constexpr std::string_view kFileCancelled = "filescanel";
inline constexpr std::string_view kFileError = "fileerror";

// The filter list that both file dialogs show.
inline constexpr std::u16string_view kSourceFilter =
    u"Text File|*.TXT|ASM File|*.ASM|H File|*.H|All File|*.*";

}  // namespace tarvelin
