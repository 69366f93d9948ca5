/*
 * Turns a Windows error code into the text that a failure line shows. One switch maps groups of
 * related codes to fixed English words, so several codes can share one reason. A code outside the
 * switch falls through to the system's message table, whose text is trimmed and converted to
 * WTF-8. If that yields nothing, the number itself is reported, so the result is never empty.
 */
#include "win32/win_reason.h"

#include <windows.h>

#include "win32/wtf8.h"

namespace tarvelin::win32 {

std::string ReasonFor(unsigned long win_error) {
  switch (win_error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return "Permission denied";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "File exists";
    case ERROR_DIRECTORY:
      return "Not a directory";
    case kErrorIsFolder:
      return "Is a directory";
    case ERROR_DIR_NOT_EMPTY:
      return "Directory not empty";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_CANT_RESOLVE_FILENAME:
      return "Too many levels of symbolic links";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Cannot allocate memory";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NO_UNICODE_TRANSLATION:
      return "Invalid argument";
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
      return "Input/output error";
    default:
      break;
  }
  // In the user's language, without the line end that the system puts after it.
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer, so LocalFree must release it after the copy. IGNORE_INSERTS leaves placeholders such
  // as %1 as they are, since no arguments are passed for them.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, win_error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string units;
  if (n != 0 && text != nullptr) units.assign(reinterpret_cast<const char16_t*>(text), n);
  ::LocalFree(text);
  // Full stops go too, the ideographic one included, so the reason ends like the fixed ones above.
  while (!units.empty() &&
         (units.back() == u'\r' || units.back() == u'\n' || units.back() == u' ' ||
          units.back() == u'.' || units.back() == u'。')) {
    units.pop_back();
  }
  if (units.empty()) return "Windows error " + std::to_string(win_error);
  return Wtf8(units);
}

}  // namespace tarvelin::win32
