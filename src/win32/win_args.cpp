/*
 * Splits a command line into WTF-8 words and lays an argc and argv over such words. ArgvOf holds
 * pointers into the strings it is given, so they must outlive it and not be resized while argv is
 * in use.
 */
#include "win32/win_args.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <new>
#include <string_view>

#include "win32/wtf8.h"

namespace tarvelin::win32 {

std::vector<std::string> ArgumentsOf(const wchar_t* command_line) {
  int n = 0;
  LPWSTR* words = ::CommandLineToArgvW(command_line, &n);
  if (words == nullptr) throw std::bad_alloc();  // its only failure with a line to split
  // Frees the array on every way out, also when Wtf8 or push_back throws.
  struct Free {
    LPWSTR* words;
    ~Free() { ::LocalFree(words); }
  } free{words};
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const std::wstring_view w(words[i]);
    out.push_back(Wtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size())));
  }
  return out;
}

std::vector<std::string> ProgramArguments() { return ArgumentsOf(::GetCommandLineW()); }

ArgvOf::ArgvOf(std::vector<std::string>& words) {
  pointers_.reserve(words.size() + 1);
  for (std::string& w : words) pointers_.push_back(w.data());
  pointers_.push_back(nullptr);
}

}  // namespace tarvelin::win32
