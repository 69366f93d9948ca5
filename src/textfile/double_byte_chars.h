#pragma once

// Where a code page's characters may take an ASCII byte as their second byte, for the rule
// that reads quotes: in GBK, Big5 and Shift_JIS a 0x60 (backquote) or 0x5C (backslash) can
// be the second half of a character and then means nothing on its own.

#include <string_view>

#include "strip/strip_options.h"

namespace tarvelin {

// The lead and second bytes of `charset` (as iconv or the system names it: "GBK", "CP936",
// "BIG5-HKSCS", "SHIFT_JIS", "CP932", ...), or empty sets for a code page whose characters
// never hold an ASCII byte past their first (UTF-8, EUC, the single-byte pages).
DoubleByteChars DoubleByteCharsOf(std::string_view charset);

}  // namespace tarvelin
