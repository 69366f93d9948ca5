#pragma once

// Strings between the system's UTF-16 (char16_t) and the Windows API's wchar_t, which are the
// same 16-bit units under another type, and UTF-8 for messages.

#include <string>
#include <string_view>

namespace tarvelin::win32 {

inline std::wstring Wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }
inline std::u16string U16(std::wstring_view s) { return std::u16string(s.begin(), s.end()); }

// For the text of a PlatformError; units that are no characters become U+FFFD.
std::string Utf8ForMessage(std::u16string_view s);

}  // namespace tarvelin::win32
