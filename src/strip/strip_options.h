#pragma once

// What tarvelin-strip may ask of the rule beyond the window's fixed one. The window always
// strips with the defaults.

#include <bitset>
#include <cstdint>
#include <string_view>

namespace tarvelin {

// The comment syntax of the assembler that a source is written for. kNasm is the window's:
// `;` starts a comment. The others are the GNU assembler's for its targets; there `;`
// separates statements, and the string and character literals are part of the rule.
enum class Syntax : std::uint8_t { kNasm, kGasX86, kGasArm, kGasAarch64, kGasRiscv };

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
  // The comment syntax; `quotes` is read by kNasm alone (the others always read literals).
  Syntax syntax = Syntax::kNasm;
  // The source goes through the C preprocessor first: `//` starts a comment, and a line of a
  // preprocessing directive (with the lines that a final `\` continues) keeps its `#`s.
  // Read by the GNU syntaxes alone.
  bool cpp = false;
  // `cpp` follows the input's name instead (ForInputNamed), as GCC decides by the suffix.
  bool cpp_by_name = false;
  // The blanks in front of a removed comment go too, and a line that held a comment and is
  // left blank is dropped (or empty, with keep_lines).
  bool trim = false;
  // Read by the quotes rule alone.
  DoubleByteChars chars;
};

// The options for the input named `name` ("-": standard input): with cpp_by_name, the
// preprocessor's lines are read in a GNU syntax for a name that ends in ".S" or ".sx".
inline StripOptions ForInputNamed(StripOptions options, std::string_view name) {
  if (options.cpp_by_name) {
    options.cpp =
        options.syntax != Syntax::kNasm && (name.ends_with(".S") || name.ends_with(".sx"));
  }
  return options;
}

}  // namespace tarvelin
