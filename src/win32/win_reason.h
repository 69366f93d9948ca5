#pragma once

// The reason that a line of the command line gives for a failure of the Windows API: the
// words of the Linux companion (its C library's) for the failures that both systems know,
// so that the two programs say the same; the system's own message for any other.

#include <string>

namespace tarvelin::win32 {

std::string ReasonFor(unsigned long win_error);

// ERROR_DIRECTORY_NOT_SUPPORTED, which mingw-w64's headers lack: a folder where a file was
// asked for ("Is a directory").
inline constexpr unsigned long kErrorIsFolder = 336;

}  // namespace tarvelin::win32
