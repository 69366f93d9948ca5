// The byte-level rules that every conversion is checked against, the window's and the GNU
// assembler's. Plain C++ on bytes, shared by the suites on both platforms and by the fuzz
// targets. Written for plainness, one line at a time with the whole line in view, apart from
// the block stripper in every way that could share a fault.

#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace tarvelin::testing {
namespace {

bool IsWordByte(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
}

// The length of the character at line[i]: 2 for a double-byte character whose second byte
// may be ASCII, else 1.
std::size_t CharAt(std::string_view line, std::size_t i, const DoubleByteChars& chars) {
  const auto b = static_cast<unsigned char>(line[i]);
  if (chars.lead[b] && i + 1 < line.size() &&
      chars.second[static_cast<unsigned char>(line[i + 1])]) {
    return 2;
  }
  return 1;
}

// Where the literal opened by the quote at line[q] closes (the closing quote's position), or
// npos when it does not close on this line.
std::size_t LiteralEnd(std::string_view line, std::size_t q, const DoubleByteChars& chars) {
  const char quote = line[q];
  std::size_t i = q + 1;
  while (i < line.size()) {
    if (line[i] == quote) return i;
    std::size_t step = CharAt(line, i, chars);
    if (quote == '`' && line[i] == '\\' && step == 1 && i + 1 < line.size()) {
      step += CharAt(line, i + 1, chars);  // the escaped character, whatever it is
    }
    i += step;
  }
  return std::string_view::npos;
}

// The kept part of a line that does not start with ';'.
std::string_view Kept(std::string_view line, const StripOptions& options) {
  if (!options.quotes) return line.substr(0, line.find(';'));
  bool token_may_start = true;
  std::size_t i = 0;
  while (i < line.size()) {
    const char b = line[i];
    const std::size_t step = CharAt(line, i, options.chars);
    if (step == 2) {  // a character of its own: no quote, no word byte
      token_may_start = true;
      i += 2;
      continue;
    }
    if (b == ';') return line.substr(0, i);
    if ((b == '\'' || b == '"' || b == '`') && token_may_start) {
      if (const std::size_t end = LiteralEnd(line, i, options.chars);
          end != std::string_view::npos) {
        token_may_start = true;  // a doubled quote opens the next literal at once
        i = end + 1;
        continue;
      }
    }
    token_may_start = !IsWordByte(static_cast<unsigned char>(b));
    ++i;
  }
  return line;
}

bool IsBlank(char b) { return b == ' ' || b == '\t'; }

void PopBlanks(std::string& s) {
  while (!s.empty() && IsBlank(s.back())) s.pop_back();
}

// The lines of `in`, without their ends.
std::vector<std::string_view> LinesOf(std::string_view in) {
  std::vector<std::string_view> lines;
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t j = i;
    while (j < in.size() && in[j] != '\r' && in[j] != '\n') ++j;
    lines.push_back(in.substr(i, j - i));
    if (j < in.size()) {
      j += (in[j] == '\r' && j + 1 < in.size() && in[j + 1] == '\n') ? 2 : 1;
    }
    i = j;
  }
  return lines;
}

// The window's rule, and its options.
std::string NasmBytes(std::string_view in, const StripOptions& options) {
  std::string out;
  for (const std::string_view line : LinesOf(in)) {
    const std::string_view kept =
        !line.empty() && line[0] == ';' ? std::string_view() : Kept(line, options);
    std::string copy(kept);
    const bool commented = kept.size() < line.size();
    if (options.trim && commented) PopBlanks(copy);
    if (commented && (line[0] == ';' || (options.trim && copy.empty()))) {
      if (options.keep_lines) out.append("\r\n");
      continue;
    }
    out.append(copy);
    out.append("\r\n");
  }
  return out;
}

bool IsDirective(std::string_view name) {
  for (const char* d :
       {"include", "include_next", "define",   "undef", "if",     "ifdef",    "ifndef",
        "elif",    "elifdef",      "elifndef", "else",  "endif",  "error",    "warning",
        "pragma",  "line",         "ident",    "sccs",  "assert", "unassert", "import"}) {
    if (name == d) return true;
  }
  return false;
}

// What one line leaves to the next under the GNU assembler's rules.
struct Carry {
  bool block = false;      // inside /* */
  bool joined = false;     // the preprocessor joins this line to the one before (a final `\`)
  bool comment = false;    // joined, inside a line comment
  bool string = false;     // joined, inside a string
  bool directive = false;  // joined, on a directive's line
  bool text = false;       // joined, after text
  bool keep = false;       // the line before ends in a kept `\`: this line stays
};

// The GNU assembler's rules, a line at a time with the whole line in view.
std::string GasBytes(std::string_view in, const StripOptions& options) {
  const Syntax syntax = options.syntax;
  const bool hash_anywhere = syntax == Syntax::kGasX86 || syntax == Syntax::kGasRiscv;
  const bool at = syntax == Syntax::kGasArm;
  const bool slashes = syntax == Syntax::kGasArm || syntax == Syntax::kGasAarch64 || options.cpp;
  std::string out;
  Carry carry;
  for (const std::string_view line : LinesOf(in)) {
    std::string kept;
    bool commented = carry.block || carry.comment;
    bool has_text = false;
    bool standin = false;
    bool directive = carry.directive;
    bool in_string = carry.string;
    bool in_comment = carry.comment;
    bool in_block = carry.block;
    const auto keep = [&](std::string_view bytes) {
      if (standin) kept += ' ';
      standin = false;
      kept.append(bytes);
      for (const char b : bytes) has_text = has_text || !IsBlank(b);
    };
    const auto comment = [&] {
      if (options.trim) PopBlanks(kept);
      standin = false;
      commented = true;
    };
    std::size_t i = 0;
    if (in_comment) i = line.size();
    while (i < line.size()) {
      if (in_block) {
        const std::size_t close = line.find("*/", i);
        if (close == std::string_view::npos) break;
        in_block = false;
        i = close + 2;
        continue;
      }
      const char c = line[i];
      const char next = i + 1 < line.size() ? line[i + 1] : '\0';
      if (in_string) {
        const std::size_t n = c == '\\' && i + 1 < line.size() ? 2 : 1;
        keep(line.substr(i, n));
        if (c == '"') in_string = false;
        i += n;
        continue;
      }
      const bool first = !has_text && !(carry.joined && carry.text);
      if (!directive && c == '#' && (hash_anywhere || first)) {
        if (options.cpp && first) {
          std::size_t j = i + 1;
          while (j < line.size() && IsBlank(line[j])) ++j;
          const std::size_t name = j;
          while (j < line.size() && IsWordByte(static_cast<unsigned char>(line[j]))) ++j;
          if (IsDirective(line.substr(name, j - name))) {
            directive = true;
            keep(line.substr(i, j - i));
            i = j;
            continue;
          }
        }
        comment();
        in_comment = true;
        break;
      }
      if (!directive && ((c == '@' && at))) {
        comment();
        in_comment = true;
        break;
      }
      if (c == '/' && next == '*') {
        comment();
        const bool left = !kept.empty();
        in_block = true;
        const std::size_t close = line.find("*/", i + 2);
        if (close == std::string_view::npos) break;
        in_block = false;
        standin = left;
        i = close + 2;
        continue;
      }
      if (c == '/' && next == '/' && (slashes || directive)) {
        comment();
        in_comment = true;
        break;
      }
      if (c == '\'' && !directive) {
        std::size_t j = i + 1;
        if (j < line.size()) j += line[j] == '\\' && j + 1 < line.size() ? 2 : 1;
        if (j < line.size() && line[j] == '\'') ++j;
        keep(line.substr(i, j - i));
        i = j;
        continue;
      }
      if (c == '"') in_string = true;
      keep(line.substr(i, 1));
      ++i;
    }
    const bool joined = options.cpp && !line.empty() && line.back() == '\\' && !in_block;
    if (commented && !has_text) {
      if (options.keep_lines || carry.keep) out.append("\r\n");
    } else {
      out.append(kept);
      out.append("\r\n");
    }
    Carry next_carry;
    next_carry.block = in_block;
    if (joined) {
      next_carry.joined = true;
      next_carry.comment = in_comment;
      next_carry.string = in_string;
      next_carry.directive = directive;
      next_carry.text = (carry.joined && carry.text) || has_text || directive;
      next_carry.keep = !in_comment;
    }
    carry = next_carry;
  }
  return out;
}

}  // namespace

std::string ExpectedBytes(std::string_view in, const StripOptions& options) {
  return options.syntax == Syntax::kNasm ? NasmBytes(in, options) : GasBytes(in, options);
}

std::vector<std::string> SourcesIn(const std::string& dir) {
  std::vector<std::string> files;
  if (dir.empty()) return files;
  for (const std::string& name : ListFolder(dir)) {
    const std::string_view end =
        name.size() > 4 ? std::string_view(name).substr(name.size() - 4) : "";
    if (end == ".asm" || end == ".ASM") files.push_back(dir + "/" + name);
  }
  return files;
}

}  // namespace tarvelin::testing
