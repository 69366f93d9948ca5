#pragma once

// The content's code page on POSIX: the locale's, converted through iconv.

#include <memory>
#include <string>

#include "textfile/codec.h"

namespace tarvelin {

// The code page of the current LC_CTYPE, as setlocale() left it.
std::unique_ptr<Codec> CodecForLocale();
// Throws std::runtime_error, with a message for a person, unless the code page of the
// current LC_CTYPE keeps `;`, CR and LF out of its multibyte characters (KeepsRuleBytesAlone).
void CheckLocaleCodePage();
// The same for a code page named as iconv names it.
void CheckCodePage(const std::string& charset);

// A code page named as iconv names it ("GBK", "UTF-8", "ANSI_X3.4-1968"). Throws
// std::invalid_argument for one that iconv cannot convert.
std::unique_ptr<Codec> CodecForCharset(const std::string& charset);

}  // namespace tarvelin
