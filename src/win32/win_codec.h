#pragma once

// The content's code page on Windows: the ANSI code page by default, converted through
// MultiByteToWideChar and WideCharToMultiByte.

#include <memory>

#include "textfile/codec.h"

namespace tarvelin::win32 {

// CP_ACP (0) means the system's ANSI code page, as GetACP() tells it. Throws
// std::invalid_argument for a code page that is neither single-byte, double-byte nor UTF-8.
std::unique_ptr<Codec> CodecForCodePage(unsigned code_page = 0);

// Throws std::runtime_error, with a message for a person, unless the code page keeps `;`, CR
// and LF out of its characters (KeepsRuleBytesAlone): the rule runs on the file's bytes.
void CheckCodePage(unsigned code_page = 0);

// The number of the code page that CodecForCodePage(code_page) converts.
unsigned CodePageNumber(unsigned code_page = 0);

}  // namespace tarvelin::win32
