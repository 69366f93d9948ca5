/*
 * Converts between UTF-16 units and WTF-8 bytes, and prepares byte paths for the file calls.
 * Encoding accepts any units, while decoding is strict and reports failure, so one name has just
 * one byte form. CallPath and IsDevicePath both decode first; the former throws on bad bytes, the
 * latter answers false.
 */
#include "win32/wtf8.h"

#include <windows.h>

#include <cstdint>

#include "platform/error.h"
#include "win32/win_files.h"

namespace tarvelin::win32 {
namespace {

bool IsLead(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsTrail(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Surrogates are not refused here: a lone 0xD800 takes the three-byte branch and becomes ED A0 80.
void Put(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string Wtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (IsLead(c) && i + 1 < units.size() && IsTrail(units[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the ++i consumes the trail so that it
      // is not written again.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    Put(c, out);
  }
  return out;
}

// On false, `units` may hold the part decoded so far, so callers must check the result first.
bool FromWtf8(std::string_view bytes, std::u16string& units) {
  units.clear();
  units.reserve(bytes.size());
  bool after_lead = false;  // the last unit was a lone lead surrogate
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t n;
    char32_t c;
    if (b < 0x80) {
      n = 1;
      c = b;
    } else if (b >= 0xC2 && b < 0xE0) {
      n = 2;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b < 0xF0) {
      n = 3;
      c = b & 0x0F;
    } else if (b >= 0xF0 && b < 0xF5) {
      n = 4;
      c = b & 0x07;
    } else {
      // Continuation bytes, and C0 and C1, which could only start overlong two-byte forms; hence
      // the shortest-form check below needs no case for n == 2.
      return false;
    }
    // Keeps the loop below from reading past the end of a truncated sequence.
    if (bytes.size() - i < n) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(bytes[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    // The shortest form only, and nothing past U+10FFFF.
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF))) return false;
    // Two halves that make a pair are that character's four bytes in WTF-8, never six.
    if (after_lead && IsTrail(c)) return false;
    after_lead = IsLead(c);
    if (c < 0x10000) {
      units += static_cast<char16_t>(c);
    } else {
      // The reverse of the pairing in Wtf8: 0x1F600 less 0x10000 is 0xF600, which splits into D83D
      // and DE00.
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    i += n;
  }
  return true;
}

std::wstring CallPath(std::string_view bytes) {
  std::u16string units;
  if (!FromWtf8(bytes, units)) {
    const std::string shown(bytes);
    // The error carries both the mapped number and the Windows code, with the raw bytes as the
    // name.
    throw PlatformError(ErrorNumberFor(ERROR_NO_UNICODE_TRANSLATION),
                        "bad file name '" + shown + "'", ERROR_NO_UNICODE_TRANSLATION, shown);
  }
  return FileCallPath(units);
}

bool IsDevicePath(std::string_view bytes) {
  std::u16string units;
  return FromWtf8(bytes, units) && IsReservedDevicePath(units);
}

}  // namespace tarvelin::win32
