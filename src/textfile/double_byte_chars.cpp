#include "textfile/double_byte_chars.h"

#include <string>

namespace tarvelin {
namespace {

struct Range {
  unsigned char first, last;
};

struct Page {
  const char* const* names;  // spelled without case, '-' or '_'
  Range lead[2];
  Range second[3];
};

constexpr const char* kGbk[] = {"GBK", "CP936", "MS936", "WINDOWS936", "GB18030", "936", nullptr};
constexpr const char* kBig5[] = {"BIG5", "BIG5HKSCS", "CP950", "WINDOWS950", "950", nullptr};
constexpr const char* kSjis[] = {"SHIFTJIS",   "SJIS",       "MSKANJI", "CP932",
                                 "WINDOWS31J", "WINDOWS932", "932",     nullptr};
constexpr const char* kUhc[] = {"CP949", "UHC", "WINDOWS949", "949", nullptr};

// The two-byte forms. GB18030's four-byte form has digits for its second and fourth bytes,
// which no rule reads; a lead byte followed by a digit is taken as a byte on its own, and the
// digit then as itself, which is what it is.
constexpr Page kPages[] = {
    {kGbk, {{0x81, 0xFE}, {0, 0}}, {{0x40, 0x7E}, {0x80, 0xFE}, {0, 0}}},
    {kBig5, {{0x81, 0xFE}, {0, 0}}, {{0x40, 0x7E}, {0xA1, 0xFE}, {0, 0}}},
    {kSjis, {{0x81, 0x9F}, {0xE0, 0xFC}}, {{0x40, 0x7E}, {0x80, 0xFC}, {0, 0}}},
    {kUhc, {{0x81, 0xFE}, {0, 0}}, {{0x41, 0x5A}, {0x61, 0x7A}, {0x81, 0xFE}}},
};

void Set(std::bitset<256>& set, Range r) {
  if (r.first == 0) return;
  for (unsigned b = r.first; b <= r.last; ++b) set.set(b);
}

}  // namespace

DoubleByteChars DoubleByteCharsOf(std::string_view charset) {
  std::string key;
  for (const char ch : charset) {
    if (ch == '-' || ch == '_') continue;
    key += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
  }
  DoubleByteChars chars;
  for (const Page& page : kPages) {
    for (const char* const* name = page.names; *name != nullptr; ++name) {
      if (key != *name) continue;
      for (const Range r : page.lead) Set(chars.lead, r);
      for (const Range r : page.second) Set(chars.second, r);
      return chars;
    }
  }
  return chars;
}

}  // namespace tarvelin
