#pragma once

#include <string_view>

namespace tarvelin {

// The three words that a file step returns in place of text. Converted text never equals
// one of them: it is empty or ends in CR LF. Compare exactly.
inline constexpr std::u16string_view kFileNoData = u"filenotdata";
inline constexpr std::u16string_view kFileCancelled = u"filescanel";
inline constexpr std::u16string_view kFileError = u"fileerror";

// The filter list that both file dialogs show.
inline constexpr std::u16string_view kSourceFilter =
    u"Text File|*.TXT|ASM File|*.ASM|H File|*.H|All File|*.*";

}  // namespace tarvelin
