#pragma once

// The content's code page on Windows: the ANSI code page by default, asked of
// MultiByteToWideChar.

#include "textfile/codec.h"

namespace tarvelin::win32 {

// Throws std::runtime_error, with a message for a person, unless the code page keeps `;`, CR
// and LF out of its characters (KeepsRuleBytesAlone): the rule runs on the file's bytes.
void CheckCodePage(unsigned code_page = 0);

// The number of the code page: CP_ACP (0) means the system's ANSI code page, as GetACP()
// tells it.
unsigned CodePageNumber(unsigned code_page = 0);

}  // namespace tarvelin::win32
