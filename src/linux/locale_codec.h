#pragma once

// The content's code page on POSIX: the locale's, asked of iconv.

#include <string>

#include "textfile/codec.h"

namespace tarvelin {

// Throws std::runtime_error, with a message for a person, unless the code page of the
// current LC_CTYPE keeps `;`, CR and LF out of its multibyte characters (KeepsRuleBytesAlone).
void CheckLocaleCodePage();
// The same for a code page named as iconv names it.
void CheckCodePage(const std::string& charset);
// The code page of the current LC_CTYPE, named as iconv names it ("GBK", "UTF-8", ...).
std::string LocaleCharset();

}  // namespace tarvelin
