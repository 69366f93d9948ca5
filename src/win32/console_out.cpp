#include "win32/console_out.h"

#include <algorithm>
#include <string>

#include "win32/wtf8.h"

namespace tarvelin::win32 {
namespace {

// A console takes at most this many units in one WriteConsoleW on old systems (a 64 KiB
// buffer shared with the console's server).
constexpr std::size_t kConsoleChunk = 8192;

std::u16string Units(std::string_view text) {
  std::u16string units;
  if (FromWtf8(text, units)) return units;
  // Not from the system's names: decoded as UTF-8 by the system, each bad byte a U+FFFD.
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  units.assign(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                          reinterpret_cast<wchar_t*>(units.data()), n);
  }
  return units;
}

}  // namespace

ConsoleOut::ConsoleOut(HANDLE stream) : stream_(stream) {
  DWORD mode = 0;
  console_ =
      stream != nullptr && stream != INVALID_HANDLE_VALUE && ::GetConsoleMode(stream, &mode) != 0;
  code_page_ = ::GetConsoleOutputCP();
  if (code_page_ == 0) code_page_ = ::GetOEMCP();  // no console: what one made now would use
}

bool ConsoleOut::Write(std::string_view text) const {
  if (text.empty()) return true;
  const std::u16string units = Units(text);
  if (console_) {
    for (std::size_t at = 0; at < units.size();) {
      std::size_t n = std::min(kConsoleChunk, units.size() - at);
      // A pair's halves go in one call.
      if (at + n < units.size() && units[at + n - 1] >= 0xD800 && units[at + n - 1] <= 0xDBFF) --n;
      DWORD done = 0;
      if (!::WriteConsoleW(stream_, units.data() + at, static_cast<DWORD>(n), &done, nullptr) ||
          done == 0) {
        return false;
      }
      at += done;
    }
    return true;
  }
  const auto* w = reinterpret_cast<const wchar_t*>(units.data());
  const int wn = static_cast<int>(units.size());
  // A character outside the code page shows as '?', not as a look-alike that names another
  // file (UTF-8 and GB 18030 hold every character and take no flag).
  const DWORD flags = code_page_ == CP_UTF8 || code_page_ == 54936 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int n = ::WideCharToMultiByte(code_page_, flags, w, wn, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  std::string bytes(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(code_page_, flags, w, wn, bytes.data(), n, nullptr, nullptr);
  for (std::size_t at = 0; at < bytes.size();) {
    DWORD done = 0;
    if (!::WriteFile(stream_, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &done,
                     nullptr) ||
        done == 0) {
      return false;
    }
    at += done;
  }
  return true;
}

}  // namespace tarvelin::win32
