#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>

#include "textfile/owned.h"

namespace tarvelin {
namespace {

[[noreturn]] void Fail(int err, const char* action, const std::string& path) {
  throw PlatformError(ErrorNumberFor(err),
                      std::string(action) + " '" + path + "': " + std::strerror(err), err, path);
}

// close() is not retried on EINTR: on Linux the descriptor is gone.
struct FdTraits {
  using Type = int;
  static constexpr int kNone = -1;
  static void Close(int fd) noexcept { ::close(fd); }
};
using Fd = Owned<FdTraits>;

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

ssize_t ReadRetry(int fd, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, buf, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Writes everything, across short writes; returns 0 or the errno.
int WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::write(fd, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) return EIO;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return 0;
}

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string DirName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool IsHiddenName(std::string_view path) {
  const std::string_view base = BaseName(path);
  return !base.empty() && base.front() == '.';
}

// The path as the file system takes it; a name it cannot take is a bad file name.
std::string FsPath(std::u16string_view path) {
  std::string bytes;
  if (!Utf8Codec().EncodeAll(path, bytes) || bytes.find('\0') != std::string::npos) {
    throw PlatformError(kErrBadFileNameOrNumber, "bad file name", EINVAL);
  }
  return bytes;
}

mode_t CurrentUmask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace

int ErrorNumberFor(int err) {
  switch (err) {
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
      return kErrPermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrDiskFull;
    case EIO:
    case ENXIO:
    case ENODEV:
      return kErrDeviceIo;
    case ENOMEM:
      return kErrOutOfMemory;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
      return kErrBadFileNameOrNumber;
    default:
      return kErrPathFileAccess;
  }
}

std::string EncodePath(std::u16string_view path) { return FsPath(path); }
std::u16string DecodePath(std::string_view bytes) { return Utf8Codec().DecodeAll(bytes); }

namespace {

// The reads of a descriptor, for the line reader.
class FdSource final : public ByteSource {
 public:
  FdSource(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  std::size_t Read(char* buf, std::size_t n) override {
    const ssize_t r = ReadRetry(fd_.get(), buf, n);
    if (r < 0) Fail(errno, "cannot read", path_);
    return static_cast<std::size_t>(r);
  }

 private:
  Fd fd_;
  std::string path_;
};

std::unique_ptr<OpenFile> NewInput(Fd fd, const Codec& codec, const std::string& path,
                                   std::uint64_t size) {
  return std::make_unique<InputFile>(std::make_unique<FdSource>(std::move(fd), path), codec, path,
                                     size);
}

// A new file beside the one that it will replace. Names are taken relative to the folder,
// so that a path close to PATH_MAX still leaves room for the temporary name.
struct Replacement {
  Fd dir;            // the folder, opened for lookups only
  std::string temp;  // the new file's name there; empty once renamed or removed
  std::string name;  // the name that it replaces
};

// Creates a fresh hidden file in `dir`; invalid, with errno set, when none can be made.
Fd CreateTempIn(int dir, std::string& name) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char noise[8] = {};
    if (::getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) {
      const auto t = static_cast<unsigned long>(::clock());
      for (std::size_t i = 0; i < sizeof noise; ++i) {
        noise[i] =
            static_cast<unsigned char>((t >> (i * 3)) + static_cast<unsigned>(attempt) * 37u);
      }
    }
    name = ".tarvelin-";
    for (const unsigned char b : noise) name += kChars[b % (sizeof kChars - 1)];
    for (;;) {
      const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) return Fd(fd);
      if (errno != EINTR) break;
    }
    if (errno != EEXIST) return Fd();
  }
  return Fd();
}

class OutputFile final : public OpenFile {
 public:
  // With `replace` holding a folder, the text goes to its temporary file and replaces
  // `path` at Close; otherwise the file at `path` itself is written.
  OutputFile(Fd fd, const Codec& codec, std::string path, Replacement replace, bool sync)
      : OpenFile(std::move(path)),
        fd_(std::move(fd)),
        codec_(codec),
        replace_(std::move(replace)),
        sync_(sync),
        buf_(new char[kBlock]) {}

  ~OutputFile() override { Discard(); }

  void Print(std::u16string_view text) override {
    if (failure_) std::rethrow_exception(failure_);
    try {
      const std::size_t per_unit = codec_.MaxBytesPerUnit();
      std::size_t i = 0;
      while (i < text.size()) {
        std::size_t room = (kBlock - used_) / per_unit;
        if (room < 2) {
          Flush();
          continue;
        }
        std::size_t k = text.size() - i < room ? text.size() - i : room;
        // Keep a surrogate pair within one piece.
        if (i + k < text.size() && text[i + k - 1] >= 0xD800 && text[i + k - 1] <= 0xDBFF) --k;
        std::size_t written = 0;
        const bool ok = codec_.Encode(text.substr(i, k), buf_.get() + used_, written);
        used_ += written;
        if (!ok) {
          throw PlatformError(
              kErrBadFileNameOrNumber,
              "cannot write '" + path_ + "': a character has no code in " + codec_.charset(),
              EILSEQ, path_);
        }
        i += k;
      }
    } catch (...) {
      failure_ = std::current_exception();
      throw;
    }
  }

  void Close() override {
    if (failure_) {
      Discard();
      std::rethrow_exception(failure_);
    }
    try {
      Flush();
      if (sync_ && ::fsync(fd_.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
        Fail(errno, "cannot write", path_);
      }
      if (::close(fd_.Release()) != 0 && errno != EINTR) Fail(errno, "cannot close", path_);
      if (!replace_.temp.empty()) {
        const int dir = replace_.dir.get();
        if (::renameat(dir, replace_.temp.c_str(), dir, replace_.name.c_str()) != 0) {
          Fail(errno, "cannot replace", path_);
        }
        replace_.temp.clear();
        // Make the new name durable too; a folder that cannot be synced is no failure.
        Fd sync_dir(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (sync_dir.valid()) ::fsync(sync_dir.get());
      }
    } catch (...) {
      Discard();
      throw;
    }
  }

 private:
  void Flush() {
    if (used_ == 0) return;
    const int err = WriteAll(fd_.get(), buf_.get(), used_);
    used_ = 0;
    if (err != 0) Fail(err, "cannot write", path_);
  }

  void Discard() noexcept {
    fd_.Reset();
    if (!replace_.temp.empty()) ::unlinkat(replace_.dir.get(), replace_.temp.c_str(), 0);
    replace_.temp.clear();
  }

  Fd fd_;
  const Codec& codec_;
  Replacement replace_;
  bool sync_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  std::exception_ptr failure_;
};

}  // namespace

PosixFileSystem::PosixFileSystem() : PosixFileSystem(CodecForLocale()) {}
PosixFileSystem::PosixFileSystem(std::unique_ptr<Codec> content) : content_(std::move(content)) {}

std::u16string PosixFileSystem::Dir(std::u16string_view path) {
  const std::string p = FsPath(path);
  if (p.empty()) return {};
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    Fail(errno, "cannot look up", p);
  }
  if (!S_ISREG(st.st_mode) || IsHiddenName(p)) return {};
  return DecodePath(BaseName(p));
}

void PosixFileSystem::OpenInput(int file_no, std::u16string_view path) {
  Claim(file_no);
  const std::string p = FsPath(path);
  Fd fd(OpenRetry(p.c_str(), O_RDONLY));
  if (!fd.valid()) Fail(errno, "cannot open", p);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) Fail(errno, "cannot open", p);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, "cannot open", p);
  const std::uint64_t size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (S_ISREG(st.st_mode)) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Put(file_no, NewInput(std::move(fd), *content_, p, size));
}

void PosixFileSystem::OpenOutput(int file_no, std::u16string_view path) {
  Claim(file_no);
  const std::string p = FsPath(path);
  if (p.empty()) Fail(ENOENT, "cannot create", p);
  struct stat st;
  const bool exists = ::stat(p.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) Fail(errno, "cannot create", p);
  if (exists && S_ISDIR(st.st_mode)) Fail(EISDIR, "cannot create", p);
  // A hidden file is never replaced without a question, and the question never comes for one.
  if (exists && IsHiddenName(p)) Fail(EACCES, "cannot replace hidden file", p);

  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe: there is nothing to replace, only to write to.
    Fd fd(OpenRetry(p.c_str(), O_WRONLY));
    if (!fd.valid()) Fail(errno, "cannot open", p);
    Put(file_no, std::make_unique<OutputFile>(std::move(fd), *content_, p, Replacement{}, false));
    return;
  }

  struct stat lst;
  if (!exists && ::lstat(p.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    // A link to nothing yet: create the file that it names. There is no old content to keep.
    Fd fd(OpenRetry(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (!fd.valid()) Fail(errno, "cannot create", p);
    Put(file_no, std::make_unique<OutputFile>(std::move(fd), *content_, p, Replacement{}, true));
    return;
  }

  // The file that is really replaced: a link is followed to it.
  std::string target = p;
  if (exists) {
    char* real = ::realpath(p.c_str(), nullptr);
    if (real == nullptr) Fail(errno, "cannot create", p);
    target = real;
    std::free(real);
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      Fail(errno, "cannot replace", p);
    }
  }

  Replacement replace;
  replace.name = std::string(BaseName(target));
  replace.dir = Fd(OpenRetry(DirName(target).c_str(), O_PATH | O_DIRECTORY));
  if (!replace.dir.valid()) Fail(errno, "cannot create", p);
  Fd fd = CreateTempIn(replace.dir.get(), replace.temp);
  if (!fd.valid()) {
    const int err = errno;
    replace.temp.clear();
    if (exists && (err == EACCES || err == EPERM)) {
      // The folder takes no new file but the file itself may be written: in place, as a last
      // resort.
      Fd in_place(OpenRetry(target.c_str(), O_WRONLY | O_TRUNC));
      if (!in_place.valid()) Fail(errno, "cannot create", p);
      Put(file_no, std::make_unique<OutputFile>(std::move(in_place), *content_, target,
                                                Replacement{}, true));
      return;
    }
    Fail(err, "cannot create", p);
  }
  // From here the temporary file goes with `file`, which removes it unless it is committed.
  const int raw = fd.get();
  std::unique_ptr<OutputFile> file;
  try {
    const std::string temp_name = replace.temp;
    try {
      file =
          std::make_unique<OutputFile>(std::move(fd), *content_, target, std::move(replace), true);
    } catch (...) {
      ::unlink((DirName(target) + "/" + temp_name).c_str());
      throw;
    }
  } catch (const std::bad_alloc&) {
    Fail(ENOMEM, "cannot create", p);
  }
  // The new file takes the old one's owner and permissions, or those of a fresh file.
  mode_t mode = 0666 & ~CurrentUmask();
  if (exists) {
    mode = st.st_mode & 07777;
    if (::fchown(raw, st.st_uid, st.st_gid) != 0) {
      (void)!::fchown(raw, static_cast<uid_t>(-1), st.st_gid);  // the group, if not the owner
    }
  }
  if (::fchmod(raw, mode) != 0) Fail(errno, "cannot create", p);
  Put(file_no, std::move(file));
}

// Asks for huge pages under a large buffer: faulting in hundreds of megabytes of fresh text
// page by small page costs more than converting it.
void PosixFileSystem::AdviseLargeText(void* p, std::size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (at + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void PosixFileSystem::OpenStdin(int file_no) {
  Claim(file_no);
  Fd fd(::fcntl(0, F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) Fail(errno, "cannot read", "-");
  struct stat st;
  const std::uint64_t size = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)
                                 ? static_cast<std::uint64_t>(st.st_size)
                                 : 0;
  Put(file_no, NewInput(std::move(fd), *content_, "-", size));
}

void PosixFileSystem::OpenStdout(int file_no) {
  Claim(file_no);
  Fd fd(::fcntl(1, F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) Fail(errno, "cannot write", "-");
  Put(file_no, std::make_unique<OutputFile>(std::move(fd), *content_, "-", Replacement{}, false));
}

}  // namespace tarvelin
