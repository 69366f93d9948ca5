// Any bytes, through the real open and save steps on the real file layer, must come out as
// the byte-level model of the rule says: lines end at CR LF, CR or LF, a line that starts
// with ';' vanishes, the others are cut at their first ';' and end in CR LF. The conversion
// runs on the file's own bytes, so this holds for every input whatever the code page.
//
// Input layout: one selector byte, then the file's content.
//   selector >= 0xF0      a padding line in front of the content, so that the content meets
//                         a block boundary: of the reader (bit 0x08 clear) or of the
//                         stripper's masks (bit 0x08 set), `selector & 0x07` bytes before it;
//                         an odd count ends the padding with its own LF
// The content goes into a memfd that the open step reads through its /proc path. The save
// step writes to a pipe (a device-like path, written in place) or, when the content's
// length is a multiple of 8, to a regular file on tmpfs (the replace-at-close path).

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "linux/fd.h"
#include "linux/posix_files.h"
#include "scripted_desktop.h"
#include "steps/outcome.h"
#include "steps/steps.h"
#include "test_support.h"

namespace {

using tarvelin::Platform;
using tarvelin::PosixFileSystem;
using tarvelin::testing::Choose;
using tarvelin::testing::ScriptedDesktop;

constexpr std::size_t kMaxContent = 64 * 1024;
constexpr std::size_t kMaskBlock = 64 * 64;  // bytes that the stripper makes masks for at once

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "whole_path_fuzzer: %s\n", what);
  std::abort();
}

std::string Hex(std::string_view s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

[[noreturn]] void Mismatch(const std::string& got, const std::string& want) {
  std::fprintf(stderr, "saved:    %s\nexpected: %s\n", Hex(got.substr(0, 512)).c_str(),
               Hex(want.substr(0, 512)).c_str());
  Fail("saved bytes differ from the model");
}

std::u16string FdPath(int fd) {
  return tarvelin::testing::U16("/proc/self/fd/" + std::to_string(fd));
}

struct Rig {
  Rig() {
    in_fd = ::memfd_create("tarvelin-fuzz-in", MFD_CLOEXEC);
    int p[2];
    if (in_fd < 0 || ::pipe2(p, O_CLOEXEC) != 0) Fail("no memfd or pipe");
    out_r = p[0];
    out_w = p[1];
    ::fcntl(out_r, F_SETFL, O_NONBLOCK);
    ::fcntl(out_w, F_SETPIPE_SZ, 1 << 20);
    pipe_room = static_cast<std::size_t>(::fcntl(out_w, F_GETPIPE_SZ));
    in_path = FdPath(in_fd);
    pipe_path = FdPath(out_w);
    // tmpfs where there is one, so that the save's fsync costs nothing.
    const char* tmp = std::getenv("TMPDIR");
    for (const char* base : {"/dev/shm", tmp && *tmp ? tmp : "/tmp"}) {
      std::string tmpl = std::string(base) + "/tarvelin-fuzz-XXXXXX";
      if (::mkdtemp(tmpl.data()) != nullptr) {
        dir = tmpl;
        break;
      }
    }
    if (dir.empty()) Fail("no temporary folder");
    file_path = tarvelin::testing::U16(dir + "/out.asm");
  }

  ~Rig() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  static Rig& Instance() {
    static Rig rig;
    return rig;
  }

  void SetInput(const std::string& bytes) {
    if (::ftruncate(in_fd, 0) != 0) Fail("ftruncate");
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t w =
          ::pwrite(in_fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (w <= 0) Fail("pwrite");
      done += static_cast<std::size_t>(w);
    }
  }

  // Descriptors on the input, the pipe or the output folder: the rig's own three, unless a
  // step left one open. (Others come and go with libFuzzer's symbolizer.)
  int OurDescriptors() const {
    struct stat in_st, pipe_st;
    if (::fstat(in_fd, &in_st) != 0 || ::fstat(out_w, &pipe_st) != 0) Fail("fstat");
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int fd = std::atoi(e.path().filename().c_str());
      struct stat st;
      if (::fstat(fd, &st) != 0) continue;
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
      if ((st.st_dev == in_st.st_dev && st.st_ino == in_st.st_ino) ||
          (st.st_dev == pipe_st.st_dev && st.st_ino == pipe_st.st_ino) ||
          target.rfind(dir + "/", 0) == 0) {
        ++n;
      }
    }
    return n;
  }

  std::string DrainPipe() {
    std::string out;
    char buf[65536];
    for (;;) {
      const ssize_t r = tarvelin::RetryOnSignal([&] { return ::read(out_r, buf, sizeof buf); });
      if (r <= 0) break;
      out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
  }

  int in_fd = -1, out_r = -1, out_w = -1;
  std::size_t pipe_room = 0;
  std::u16string in_path, pipe_path, file_path;
  std::string dir;
  PosixFileSystem files;
  std::uint64_t runs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size - 1 > kMaxContent) return -1;
  Rig& rig = Rig::Instance();
  const unsigned sel = data[0];
  PosixFileSystem& fs = rig.files;

  std::string input;
  if (sel >= 0xF0) {
    const std::size_t off = sel & 0x07;
    const std::size_t boundary =
        (sel & 0x08) != 0 ? kMaskBlock : PosixFileSystem::kBlock;
    input.assign(boundary - off, 'x');
    if (off % 2 == 1) input.back() = '\n';
  }
  input.append(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string want = tarvelin::testing::ExpectedBytes(input);
  rig.SetInput(input);

  ScriptedDesktop desktop;
  Platform platform{desktop, fs};
  desktop.cdl.picks = {Choose(rig.in_path)};
  const std::string text = tarvelin::OpenAndStrip(platform);
  if (want.empty()) {
    if (text != tarvelin::kFileNoData) Fail("no line kept, yet no \"filenotdata\"");
  } else {
    if (text.size() < 2 || text.substr(text.size() - 2) != "\r\n") {
      Fail("converted text does not end in CR LF");
    }
    const bool to_file = (size - 1) % 8 == 0;
    if (to_file || want.size() <= rig.pipe_room) {
      desktop.cdl2.picks = {Choose(to_file ? rig.file_path : rig.pipe_path)};
      desktop.answers = {tarvelin::kVbYes};
      if (!tarvelin::SaveText(platform, text).empty()) Fail("the save failed");
      const std::string got =
          to_file ? tarvelin::testing::ReadBytes(rig.dir + "/out.asm") : rig.DrainPipe();
      if (got != want) Mismatch(got, want);
    } else if (text != want) {
      Mismatch(text, want);
    }
  }
  if (++rig.runs % 1024 == 0 && rig.OurDescriptors() != 3) {
    Fail("a descriptor was left open");
  }
  return 0;
}
