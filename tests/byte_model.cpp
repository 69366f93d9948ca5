// The byte-level rule that every conversion is checked against. Plain C++ on bytes, shared
// by the suites on both platforms and by the fuzz targets.

#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace tarvelin::testing {

std::string ExpectedBytes(std::string_view in) {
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
    if (!line.empty() && line[0] == ';') continue;
    out.append(line.substr(0, line.find(';')));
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
