// The usual durable save of one file, for the bench to hold a single save against: the input
// copied to a new file of a fresh hidden name beside the output, flushed, renamed over the
// output, and the folder flushed.
//
//   tarvelin-bench-named-save INPUT OUTPUT

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

namespace {

int Fail(const char* what, const std::string& path) {
  std::perror((std::string("tarvelin-bench-named-save: ") + what + " " + path).c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tarvelin-bench-named-save INPUT OUTPUT\n");
    return 2;
  }
  const std::string out = argv[2];
  const std::size_t slash = out.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : out.substr(0, slash + 1);
  const std::string temp = dir + ".named-save-" + std::to_string(::getpid()) + "-" +
                           (slash == std::string::npos ? out : out.substr(slash + 1));
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail("cannot open", argv[1]);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Fail("cannot create", temp);
  char buf[256 * 1024];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) return Fail("cannot read", argv[1]);
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const ssize_t w = ::write(fd, buf + at, static_cast<std::size_t>(n - at));
      if (w <= 0) return Fail("cannot write", temp);
      at += w;
    }
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return Fail("cannot write", temp);
  if (::rename(temp.c_str(), out.c_str()) != 0) return Fail("cannot rename", temp);
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || ::fsync(folder) != 0) return Fail("cannot flush", dir);
  return 0;
}
