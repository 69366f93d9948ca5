#pragma once

// What tarvelin-strip may ask of the rule beyond the window's fixed one. The window always
// strips with the defaults.

#include <bitset>

namespace tarvelin {

// The characters of a double-byte code page whose second byte may be an ASCII byte (GBK,
// Big5, Shift_JIS): a byte of `lead` followed by a byte of `second` is one character, and its
// second byte is no quote and no backslash (0x60 and 0x5C can be one). Empty for every other
// code page: there no ASCII byte is ever part of a longer character.
struct DoubleByteChars {
  std::bitset<256> lead, second;
};

struct StripOptions {
  // A ';' inside a quoted literal ('...', "...", `...` with backslash escapes) starts no
  // comment. A quote opens a literal only where a token may start (at the line's start,
  // after a byte that is no ASCII letter, digit or '_', or right after a literal that has
  // just closed) and only when the literal closes on the same line.
  bool quotes = false;
  // A comment-only line stays, as an empty line, so that every line keeps its number.
  bool keep_lines = false;
  // Read by the quotes rule alone.
  DoubleByteChars chars;
};

}  // namespace tarvelin
