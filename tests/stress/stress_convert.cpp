// One conversion of a file of 2^31 + 1 bytes through the real open and save steps, checked
// against the byte-level model of the rule. Sizes past the 32-bit range must neither wrap
// nor crash. The input is made on the fly in FOLDER; it and the output are removed after.
//
//   stress_convert one-line|many-lines FOLDER
//
// one-line:   2^31 - 1 'x', then ";y": one kept line of 2^31 - 1 characters, no terminator.
// many-lines: source lines with comments, GBK text and every kind of line end, cut off at
//             2^31 + 1 bytes in the middle of a line.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "linux/posix_files.h"
#include "scripted_desktop.h"
#include "steps/outcome.h"
#include "steps/steps.h"
#include "test_support.h"

namespace {

using namespace tarvelin;

// The cast comes before the shift, so the sum is done in 64 bits: 2147483648 + 1 = 2147483649, two
// more than a signed 32-bit integer holds.
constexpr std::uint64_t kSize = (std::uint64_t{1} << 31) + 1;

int Fail(const std::string& why) {
  std::fprintf(stderr, "stress: %s\n", why.c_str());
  return 1;
}

// Writes kSize bytes block by block, so the input never has to fit in memory. Gives false when the
// open, a write or the close fails.
bool Generate(const std::string& path, bool one_line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // The pattern is 72 bytes long and a block 1048576, so each full block stops 40 bytes into it,
  // after three of the four GBK bytes. The next block starts again at "start:", which joins two
  // lines at each seam.
  const std::string_view lines =
      "start:  mov ax, 1 ; one\r\n;\xD7\xA2\xCA\xCD only\r\n\xCA\xFD\xBE\xDD db 2\n\r\n"
      "\tint 21h;x\r; tail\n   \r\n";
  std::string block(1 << 20, 'x');
  if (!one_line) {
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = lines[i % lines.size()];
  }
  const std::string_view tail = one_line ? ";y" : "";
  // one-line leaves 2147483647 bytes for the body: 2047 full blocks and one of 1048575. many-lines
  // has no tail, so its body is 2048 full blocks and one byte, the 's' of "start:".
  const std::uint64_t body = kSize - tail.size();
  bool ok = true;
  for (std::uint64_t done = 0; ok && done < body;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), body - done));
    // A short write, as on a full disk, counts as a failure and ends the loop; it is not resumed.
    ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
    done += n;
  }
  if (ok && !tail.empty()) ok = ::write(fd, tail.data(), tail.size()) == 2;
  // The close stands first so that it also runs after a failed write.
  return ::close(fd) == 0 && ok;
}

// The file's bytes, mapped.
struct Mapped {
  explicit Mapped(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return;
    size = static_cast<std::size_t>(st.st_size);
    // An empty file is not mapped, because mmap refuses a length of 0. A mapping outlives its
    // descriptor, which can be closed at once.
    void* p = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    ::close(fd);
    if (p != MAP_FAILED) data = static_cast<const char*>(p);
  }
  ~Mapped() {
    if (data != nullptr) ::munmap(const_cast<char*>(data), size);
  }
  std::string_view view() const { return {data, data ? size : 0}; }
  // Null means that nothing is mapped: view() is then empty and the destructor unmaps nothing.
  const char* data = nullptr;
  std::size_t size = 0;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: stress_convert one-line|many-lines FOLDER");
  const std::string shape = argv[1];
  const bool one_line = shape == "one-line";
  if (!one_line && shape != "many-lines") return Fail("unknown shape " + shape);
  const std::string in = std::string(argv[2]) + "/stress-" + shape + ".asm";
  const std::string out = std::string(argv[2]) + "/stress-" + shape + ".out";
  auto start = std::chrono::steady_clock::now();
  if (!Generate(in, one_line)) return Fail("cannot write " + in);
  std::printf("stress %s: %llu bytes made in %.1f s\n", shape.c_str(),
              static_cast<unsigned long long>(kSize), Seconds(start));

  start = std::chrono::steady_clock::now();
  {
    // This block ends before the check, so the converted text, about 2 GiB for one-line, is freed
    // before the model builds its own copy.
    testing::ScriptedDesktop desktop;
    PosixFileSystem files;
    Platform platform{desktop, files};
    // Both answers must be in place before the steps run: cdl picks the input and cdl2 the output.
    desktop.cdl.picks = {testing::Choose(testing::U16(in))};
    desktop.cdl2.picks = {testing::Choose(testing::U16(out))};
    const std::string text = OpenAndStrip(platform);
    // The step returns its text and its failure marks in the same string, so the marks are ruled
    // out before the text is used.
    if (text == kFileError) return Fail("the open step gave fileerror (out of memory?)");
    if (text == kFileNoData || text == kFileCancelled) return Fail("the open step gave no text");
    std::printf("stress %s: converted to %zu units in %.1f s\n", shape.c_str(), text.size(),
                Seconds(start));
    start = std::chrono::steady_clock::now();
    const std::string saved = SaveText(platform, text);
    if (!saved.empty()) return Fail("the save step gave " + testing::Utf8(saved));
    std::printf("stress %s: saved in %.1f s\n", shape.c_str(), Seconds(start));
  }

  start = std::chrono::steady_clock::now();
  const Mapped input(in), output(out);
  if (input.size != kSize) return Fail("the input changed size");
  // For one-line the model gives 2147483647 'x' and an added CR LF, 2147483649 bytes, as many as
  // the input.
  const std::string want = testing::ExpectedBytes(input.view());
  if (output.view() != want) {
    // Looks for the first difference only after the whole comparison failed. If one side is a
    // prefix of the other, this stops at the shorter length.
    std::size_t at = 0;
    while (at < want.size() && at < output.size && want[at] == output.data[at]) ++at;
    return Fail("the output (" + std::to_string(output.size) + " bytes) differs from the model (" +
                std::to_string(want.size()) + " bytes) from byte " + std::to_string(at));
  }
  std::printf("stress %s: %zu bytes out, the model's, checked in %.1f s\n", shape.c_str(),
              output.size, Seconds(start));
  return 0;
}
