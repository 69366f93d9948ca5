#pragma once

// The content's code page on POSIX: the locale's, converted through iconv.

#include <memory>
#include <string>

#include "textfile/codec.h"

namespace tarvelin {

// The code page of the current LC_CTYPE, as setlocale() left it.
std::unique_ptr<Codec> CodecForLocale();
// A code page named as iconv names it ("GBK", "UTF-8", "ANSI_X3.4-1968"). Throws
// std::invalid_argument for one that iconv cannot convert.
std::unique_ptr<Codec> CodecForCharset(const std::string& charset);

}  // namespace tarvelin
