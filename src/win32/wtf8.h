#pragma once

// Paths as the command line's engine holds them on Windows: byte strings in WTF-8, UTF-8 that
// also carries a lone surrogate (three bytes, as UTF-8 would write the unit if it were a
// character), so that every name the system can give, a broken one too, comes back to the
// same UTF-16 at the file calls. Only these functions turn one into the other.

#include <string>
#include <string_view>

namespace tarvelin::win32 {

// The WTF-8 of `units`; a surrogate pair becomes the one character's four bytes.
std::string Wtf8(std::u16string_view units);

// The units of `bytes` into `units`. False for bytes that are no WTF-8 (a stray byte, a
// sequence too long for its character, a surrogate pair written as two halves): no name
// of the system's could have given them, and a guess would open another file.
bool FromWtf8(std::string_view bytes, std::u16string& units);

// The path `bytes` as the file calls take it: FileCallPath of its units (\\?\ in front of a
// full path of MAX_PATH units or more, a \\?\ path as it is). Throws PlatformError for bytes
// that are no WTF-8 and for a path too long.
std::wstring CallPath(std::string_view bytes);

// Whether the path `bytes` names a device (IsReservedDevicePath), bytes that are no WTF-8
// never being one.
bool IsDevicePath(std::string_view bytes);

}  // namespace tarvelin::win32
