#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "platform/posix/fd.h"
#include "platform/posix/quote_name.h"
#include "platform/posix/save_parts.h"
#include "platform/posix/save_signals.h"

namespace tarvelin {
namespace {

[[noreturn]] void Fail(int err, const char* action, const std::string& path) {
  throw PlatformError(ErrorNumberFor(err),
                      std::string(action) + " " + QuoteName(path) + ": " + std::strerror(err), err,
                      path);
}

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

// One open file. Operations that its mode does not allow fail as the platform's would.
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

// How the written bytes become the file's at Close.
enum class Commit {
  kDirect,     // a device, a pipe or standard output: the bytes go out as they come
  kReplace,    // a new file beside the old one, renamed over it
  kCreate,     // a new file that takes a name where none stands, and never replaces one
  kOverwrite,  // the last resort: the old file itself, written over once all is at hand
};

// A new file in the folder of the name that it will take. Names are taken relative to the
// folder, so that a path close to PATH_MAX still leaves room for the temporary name. The
// file is removed unless it was committed.
struct TempFile {
  Fd dir;            // the folder, opened for lookups only
  std::string temp;  // the new file's name there; empty once committed or removed
  std::string name;  // the name that it takes

  TempFile() = default;
  TempFile(TempFile&& o) noexcept
      : dir(std::move(o.dir)), temp(std::exchange(o.temp, {})), name(std::move(o.name)) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() { Remove(); }

  void Remove() noexcept {
    if (temp.empty()) return;
    const SaveSignalsBlocked blocked;
    ::unlinkat(dir.get(), temp.c_str(), 0);
    ReleaseTempFile(dir.get(), temp.c_str());
    temp.clear();
  }
};

class OutputFile final : public OpenFile {
 public:
  // `fd` is the temporary file of `temp` for kReplace and kCreate, and the file at `path`
  // itself otherwise; `old_size` is that file's length for kOverwrite.
  OutputFile(Fd fd, const Codec& codec, std::string path, Commit commit, TempFile temp = {},
             off_t old_size = 0)
      : OpenFile(std::move(path)),
        fd_(std::move(fd)),
        codec_(codec),
        commit_(commit),
        temp_(std::move(temp)),
        old_size_(old_size),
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
          throw PlatformError(kErrBadFileNameOrNumber,
                              "cannot write " + QuoteName(path_) + ": a character has no code in " +
                                  codec_.charset(),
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
      if (commit_ == Commit::kOverwrite) {
        if (const int err = WriteOverInPlace(fd_.get(), whole_, old_size_); err != 0) {
          Fail(err, "cannot write", path_);
        }
      }
      if (commit_ != Commit::kDirect && ::fsync(fd_.get()) != 0 && errno != EINVAL &&
          errno != ENOTSUP) {
        Fail(errno, "cannot write", path_);
      }
      if (::close(fd_.Release()) != 0 && errno != EINTR) Fail(errno, "cannot close", path_);
      if (!temp_.temp.empty()) {
        const int dir = temp_.dir.get();
        const bool replace = commit_ == Commit::kReplace;
        if (const int err = CommitTemp(dir, temp_.temp, temp_.name, replace); err != 0) {
          Fail(err, replace ? "cannot replace" : "cannot create", path_);
        }
        temp_.temp.clear();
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
    if (commit_ == Commit::kOverwrite) {
      // Not a byte of the old file changes before the whole text is here.
      try {
        whole_.append(buf_.get(), used_);
      } catch (const std::bad_alloc&) {
        Fail(ENOMEM, "cannot write", path_);
      }
      used_ = 0;
      return;
    }
    const int err = WriteAll(fd_.get(), buf_.get(), used_);
    used_ = 0;
    if (err != 0) Fail(err, "cannot write", path_);
  }

  void Discard() noexcept {
    fd_.Reset();
    temp_.Remove();
    std::string().swap(whole_);
  }

  Fd fd_;
  const Codec& codec_;
  Commit commit_;
  TempFile temp_;
  off_t old_size_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  std::string whole_;  // for kOverwrite: every byte, until Close writes them
  std::exception_ptr failure_;
};

// The folder of `path` for lookups, and a new file in it that will take `path`'s name.
std::pair<Fd, TempFile> NewFileBeside(const std::string& path, const std::string& shown) {
  TempFile t;
  t.name = std::string(BaseName(path));
  t.dir = Fd(OpenRetry(DirName(path).c_str(), O_PATH | O_DIRECTORY));
  if (!t.dir.valid()) Fail(errno, "cannot create", shown);
  Fd fd = CreateTempIn(t.dir.get(), t.temp);
  if (!fd.valid()) {
    const int err = errno;
    t.temp.clear();
    Fail(err, "cannot create", shown);
  }
  return {std::move(fd), std::move(t)};
}

// A path where no file stands: the text goes to a new file that takes the name only where
// still none stands. A link to nothing is followed to the name where it ends.
std::unique_ptr<OutputFile> OpenNew(const std::string& p, const Codec& codec) {
  std::string target = p;
  struct stat lst;
  if (::lstat(p.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (const int err = DanglingLinkTarget(p, target); err != 0) Fail(err, "cannot create", p);
  }
  auto [fd, temp] = NewFileBeside(target, p);
  const int raw = fd.get();
  auto file =
      std::make_unique<OutputFile>(std::move(fd), codec, p, Commit::kCreate, std::move(temp));
  if (const int err = TakeOverAttributes(raw, nullptr, nullptr); err != 0) {
    Fail(err, "cannot create", p);
  }
  return file;
}

// A regular file at `p` (`target` once links are followed, `st` its status), replaced by a
// new file that takes over its attributes; or written over as a last resort where the
// folder takes no new file or refuses the rename, but the file itself may be written.
std::unique_ptr<OutputFile> OpenReplacement(const std::string& p, const std::string& target,
                                            const struct stat& st, const Codec& codec) {
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    Fail(errno, "cannot replace", p);
  }
  Fd dir(OpenRetry(DirName(target).c_str(), O_PATH | O_DIRECTORY));
  if (!dir.valid()) Fail(errno, "cannot create", p);
  struct stat dir_st;
  if (::fstat(dir.get(), &dir_st) != 0) Fail(errno, "cannot create", p);
  dir.Reset();
  if (!StickyFolderRefusesRename(dir_st, st)) {
    try {
      auto [fd, temp] = NewFileBeside(target, p);
      const int raw = fd.get();
      auto file =
          std::make_unique<OutputFile>(std::move(fd), codec, p, Commit::kReplace, std::move(temp));
      if (const int err = TakeOverAttributes(raw, target.c_str(), &st); err != 0) {
        Fail(err, "cannot create", p);
      }
      return file;
    } catch (const PlatformError& e) {
      if (e.sys_errno() != EACCES && e.sys_errno() != EPERM) throw;
    }
  }
  Fd fd(OpenRetry(target.c_str(), O_WRONLY));
  if (!fd.valid()) Fail(errno, "cannot replace", p);
  return std::make_unique<OutputFile>(std::move(fd), codec, p, Commit::kOverwrite, TempFile{},
                                      st.st_size);
}

// A device or a pipe: nothing to replace, only to write to. It is opened without blocking,
// so that a pipe with no reader fails at once, and then written as usual.
std::unique_ptr<OutputFile> OpenDevice(const std::string& p, const Codec& codec) {
  Fd fd(OpenRetry(p.c_str(), O_WRONLY | O_NONBLOCK));
  if (!fd.valid()) Fail(errno, "cannot open", p);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    Fail(errno, "cannot open", p);
  }
  return std::make_unique<OutputFile>(std::move(fd), codec, p, Commit::kDirect);
}

// The text's way to the path `p`, chosen by what stands there.
std::unique_ptr<OutputFile> OpenForSave(const std::string& p, const Codec& codec,
                                        bool may_replace) {
  if (p.empty()) Fail(ENOENT, "cannot create", p);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) {
    if (errno != ENOENT) Fail(errno, "cannot create", p);
    return OpenNew(p, codec);
  }
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, "cannot create", p);
  // A hidden file is never replaced without a question, and the question never comes for one.
  if (IsHiddenName(p)) Fail(EACCES, "cannot replace hidden file", p);
  if (!S_ISREG(st.st_mode)) return OpenDevice(p, codec);
  // The file really replaced: a link is followed to it, and the same rule holds for it.
  char* real = ::realpath(p.c_str(), nullptr);
  if (real == nullptr) Fail(errno, "cannot create", p);
  const std::string target = real;
  std::free(real);
  if (IsHiddenName(target)) Fail(EACCES, "cannot replace hidden file", p);
  if (!may_replace) Fail(EEXIST, "cannot create", p);
  return OpenReplacement(p, target, st, codec);
}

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
  Put(file_no, OpenForSave(FsPath(path), *content_, true));
}

void PosixFileSystem::OpenNewOutput(int file_no, std::u16string_view path) {
  Claim(file_no);
  Put(file_no, OpenForSave(FsPath(path), *content_, false));
}

// Faulting in hundreds of megabytes of fresh text costs more than converting it (the kernel
// zeroes every page, and on a virtual machine the host backs it too). The pages go huge where
// they can, and a thread of their own faults the advised stretches in ahead of the writer, so
// that the writer finds them ready. Only what is advised is faulted in: a writer advises a
// few megabytes ahead of itself, so the text's footprint stays that of what it holds.
class PosixFileSystem::Prefault {
 public:
  ~Prefault() { Stop(); }

  // [p, p+bytes): huge pages, and faulted in after what was advised before when it follows
  // that, in place of it otherwise. A null p stops the faulting.
  void Advise(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return Stop();
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (at + bytes) & ~(kHuge - 1);
#if defined(MADV_HUGEPAGE)
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
    try {
      std::unique_lock lock(mutex_);
      if (unsupported_) return;
      if (at != end_) next_ = at;  // not what follows the stretch before: start afresh
      end_ = at + bytes;
      if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
      lock.unlock();
      wake_.notify_one();
    } catch (...) {
      // No thread: the writer faults the pages in itself.
    }
#else
    (void)begin;
#endif
  }

 private:
  static constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;

  void Stop() noexcept {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
    stop_ = false;
    next_ = end_ = 0;
  }

#if defined(MADV_POPULATE_WRITE)
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || next_ < end_; });
      if (stop_) return;
      // A huge page at a time, so that a stop or a new range waits for one at most.
      const std::uintptr_t from = next_;
      const std::uintptr_t to = std::min(end_, (from & ~(kHuge - 1)) + kHuge);
      next_ = to;
      lock.unlock();
      const std::uintptr_t page = from & ~std::uintptr_t{4095};
      const bool ok =
          ::madvise(reinterpret_cast<void*>(page), to - page, MADV_POPULATE_WRITE) == 0 ||
          errno != EINVAL;
      lock.lock();
      if (!ok) {
        unsupported_ = true;  // a kernel without it: leave the faults to the writer
        return;
      }
    }
  }
#endif

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread worker_;
  std::uintptr_t next_ = 0, end_ = 0;  // what is still to fault in
  bool stop_ = false;
  bool unsupported_ = false;
};

PosixFileSystem::~PosixFileSystem() = default;

void PosixFileSystem::AdviseLargeText(void* p, std::size_t bytes) noexcept {
  if (!prefault_) {
    if (p == nullptr) return;
    prefault_.reset(new (std::nothrow) Prefault);
    if (!prefault_) return;
  }
  prefault_->Advise(p, bytes);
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
  Put(file_no, std::make_unique<OutputFile>(std::move(fd), *content_, "-", Commit::kDirect));
}

}  // namespace tarvelin
