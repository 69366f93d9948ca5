/*
 * Walks the name once, copying each printable UTF-8 sequence whole and escaping anything else byte
 * by byte, while one flag tracks which kind of quote is open so the pieces join into a single
 * shell word.
 */
#include "textfile/quote_name.h"

namespace tarvelin {
namespace {

// The length of the UTF-8 sequence at s[i] that is printable (no C1 control), or 0.
std::size_t PrintableSequence(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b >= 0x20 && b < 0x7F) return 1;
  std::size_t n = 0;
  char32_t c = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    c = b & 0x07;
  } else {
    return 0;
  }
  // Checked before the loop reads continuation bytes, so a sequence cut off by the end of the name
  // is not read past it.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    c = (c << 6) | (t & 0x3F);
  }
  // Two-byte overlongs need no test here, as leads C0 and C1 were refused above.
  const bool overlong = (n == 3 && c < 0x800) || (n == 4 && c < 0x10000);
  const bool bad = overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF || c < 0xA0;
  return bad ? 0 : n;
}

void AppendEscape(std::string& out, unsigned char b) {
  switch (b) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      // Three octal digits, high bits first: 0x1B gives 0, 3, 3, so \033.
      out += '\\';
      out += static_cast<char>('0' + (b >> 6));
      out += static_cast<char>('0' + ((b >> 3) & 7));
      out += static_cast<char>('0' + (b & 7));
  }
}

}  // namespace

std::string QuoteName(std::string_view name) {
  std::string out = "'";
  bool in_escape = false;  // inside $'...' rather than '...'
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = PrintableSequence(name, i);
    if (n == 0) {
      if (!in_escape) out += "'$'";
      in_escape = true;
      AppendEscape(out, static_cast<unsigned char>(name[i]));
      // One byte only, so the bytes after a bad lead are judged afresh: C2 85 becomes \302\205.
      ++i;
      continue;
    }
    if (in_escape) {
      out += "''";
      in_escape = false;
    }
    if (name[i] == '\'') {
      out += "'\\''";
    } else {
      out.append(name, i, n);
    }
    i += n;
  }
  // Closes either kind of quote.
  out += '\'';
  return out;
}

}  // namespace tarvelin
