// The byte-level rule that every conversion is checked against. Plain C++ on bytes, shared
// by the suites on both platforms and by the fuzz targets. Written for plainness, one line at
// a time, apart from the block stripper in every way that could share a fault.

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

}  // namespace

std::string ExpectedBytes(std::string_view in, const StripOptions& options) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t j = i;
    while (j < in.size() && in[j] != '\r' && in[j] != '\n') ++j;
    const std::string_view line = in.substr(i, j - i);
    if (j < in.size()) {
      j += (in[j] == '\r' && j + 1 < in.size() && in[j + 1] == '\n') ? 2 : 1;
    }
    i = j;
    if (!line.empty() && line[0] == ';') {
      if (options.keep_lines) out.append("\r\n");
      continue;
    }
    out.append(Kept(line, options));
    out.append("\r\n");
  }
  return out;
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
