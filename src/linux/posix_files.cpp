#include "linux/posix_files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "linux/fd.h"
#include "textfile/quote_name.h"
#include "linux/save_parts.h"
#include "linux/save_signals.h"
#include "textfile/save_protocol.h"

namespace tarvelin {
namespace {

[[noreturn]] void Fail(int err, const char* action, const std::string& path) {
  throw PlatformError(ErrorNumberFor(err),
                      std::string(action) + " " + QuoteName(path) + ": " + std::strerror(err), err,
                      path);
}

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  return RetryOnSignal([&] { return ::open(path, flags | O_CLOEXEC, mode); });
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

// A byte path as the calls take it, ended by a NUL; one with a NUL inside is a bad file name.
std::string CallPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    throw PlatformError(kErrBadFileNameOrNumber, "bad file name", EINVAL);
  }
  return std::string(path);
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

std::u16string DecodePath(std::string_view bytes) { return Utf8Codec().DecodeAll(bytes); }

// One open file. Operations that its mode does not allow fail as the platform's would.
namespace {

// The reads of a descriptor, for the block reader.
class FdSource final : public ByteSource, public InputRereader {
 public:
  FdSource(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  std::size_t Read(char* buf, std::size_t n) override {
    const ssize_t r = RetryOnSignal([&] { return ::read(fd_.get(), buf, n); });
    if (r < 0) Fail(errno, "cannot read", path_);
    read_ += static_cast<std::uint64_t>(r);
    return static_cast<std::size_t>(r);
  }
  // A regular file, from where the reads began (standard input may have been read in part).
  InputRereader* Rereader() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const off_t at = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (at < 0) return nullptr;
    base_ = static_cast<std::uint64_t>(at) - read_;
    return this;
  }
  std::size_t ReadAt(std::uint64_t offset, char* buf, std::size_t n) override {
    const auto at = static_cast<off_t>(base_ + offset);
    const ssize_t r = RetryOnSignal([&] { return ::pread(fd_.get(), buf, n, at); });
    if (r < 0) Fail(errno, "cannot read", path_);
    return static_cast<std::size_t>(r);
  }

 private:
  Fd fd_;
  std::string path_;
  std::uint64_t read_ = 0;  // by Read
  std::uint64_t base_ = 0;  // where the first byte that Read gave stands in the file
};

std::unique_ptr<OpenFile> NewInput(Fd fd, const std::string& path, std::uint64_t size) {
  return std::make_unique<InputFile>(std::make_unique<FdSource>(std::move(fd), path), path, size);
}

// A new file in the folder of the name that it will take. Names are taken relative to the
// folder, so that a path close to PATH_MAX still leaves room for the temporary name. The
// file is removed unless it was committed; one without a name goes with its descriptor.
struct TempFile {
  Fd dir;             // the folder, opened for lookups only
  std::string temp;   // the new file's name there; empty when it has none, or none any more
  std::string name;   // the name that it takes
  bool made = false;  // whether there is a new file, named or not

  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { Remove(); }

  void Remove() noexcept {
    if (temp.empty()) return;
    const SaveSignalsBlocked blocked;
    ::unlinkat(dir.get(), temp.c_str(), 0);
    ReleaseTempFile(dir.get(), temp.c_str());
    temp.clear();
  }
};

// The system calls of one save on POSIX: descriptors, a temporary file beside the target
// held for the signal handler, renames, and the in-place write of save_parts.h.
class PosixSaveCalls final : public SaveCalls {
 public:
  // `path` as given; `to_stdout` for standard output, which is written like a device;
  // `follow_links` false: a symbolic link at the path is refused, never written through.
  // `unlooked`: the path is taken to be free without a look (links refused only), and the
  // commit, which replaces nothing, fails where it is not.
  PosixSaveCalls(std::string path, bool to_stdout, bool follow_links, bool unlooked = false)
      : path_(std::move(path)),
        to_stdout_(to_stdout),
        follow_links_(follow_links),
        unlooked_(unlooked && !follow_links) {}

  SaveTarget Examine() override {
    if (to_stdout_) return SaveTarget::kDevice;
    const std::string& p = path_;
    if (p.empty()) Fail(ENOENT, "cannot create", p);
    if (unlooked_) {
      target_ = p;
      return SaveTarget::kNothing;
    }
    // One lookup of the name where it is no link, which is most of the time.
    struct stat lst;
    const bool looked = ::lstat(p.c_str(), &lst) == 0;
    const bool link = looked && S_ISLNK(lst.st_mode);
    if (!follow_links_ && link) {
      throw PlatformError(ErrorNumberFor(ELOOP),
                          "not writing through the symbolic link " + QuoteName(p), ELOOP, p);
    }
    if (!looked && errno == ENOENT) {
      target_ = p;
      return SaveTarget::kNothing;
    }
    if (looked && !link) {
      st_ = lst;
    } else if (::stat(p.c_str(), &st_) != 0) {
      if (errno != ENOENT) Fail(errno, "cannot create", p);
      // A link to nothing is followed to the name where it ends.
      target_ = p;
      if (follow_links_ && link) {
        if (const int err = DanglingLinkTarget(p, target_); err != 0) {
          Fail(err, "cannot create", p);
        }
      }
      return SaveTarget::kNothing;
    }
    if (S_ISDIR(st_.st_mode)) Fail(EISDIR, "cannot create", p);
    // A hidden file is never replaced without a question, and the question never comes for
    // one.
    if (IsHiddenName(p)) Fail(EACCES, "cannot replace hidden file", p);
    if (!S_ISREG(st_.st_mode)) return SaveTarget::kDevice;
    // The file really replaced: a link is followed to it, and the same rule holds for it.
    // Where links are refused, only the folder's are followed: the name stays the one given.
    char* real = ::realpath(follow_links_ ? p.c_str() : DirName(p).c_str(), nullptr);
    if (real == nullptr) Fail(errno, "cannot create", p);
    target_ = real;
    std::free(real);
    if (!follow_links_) target_ = (target_ == "/" ? "" : target_) + "/" + std::string(BaseName(p));
    if (IsHiddenName(target_)) Fail(EACCES, "cannot replace hidden file", p);
    return SaveTarget::kFile;
  }

  [[noreturn]] void RefuseExisting() override { Fail(EEXIST, "cannot create", path_); }

  // Opened without blocking, so that a pipe with no reader fails at once, and then written
  // as usual.
  void OpenDevice() override {
    if (to_stdout_) {
      fd_ = Fd(::fcntl(1, F_DUPFD_CLOEXEC, 0));
      if (!fd_.valid()) Fail(errno, "cannot write", path_);
      return;
    }
    fd_ = Fd(OpenRetry(path_.c_str(), O_WRONLY | O_NONBLOCK | NoFollow()));
    if (!fd_.valid()) Fail(errno, "cannot open", path_);
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      Fail(errno, "cannot open", path_);
    }
  }

  // A file is replaced by a new one that takes over its attributes, unless the folder takes
  // no new file or a sticky folder refuses the rename.
  bool CreateTemp(bool replacing) override {
    replacing_ = replacing;
    if (!replacing) {
      NewFileBeside();
      if (const int err = TakeOverAttributes(fd_.get(), nullptr, nullptr); err != 0) {
        Fail(err, "cannot create", path_);
      }
      return true;
    }
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK,
                    AT_EACCESS | (follow_links_ ? 0 : AT_SYMLINK_NOFOLLOW)) != 0) {
      Fail(errno, "cannot replace", path_);
    }
    Fd dir(OpenRetry(DirName(target_).c_str(), O_PATH | O_DIRECTORY));
    if (!dir.valid()) Fail(errno, "cannot create", path_);
    struct stat dir_st;
    if (::fstat(dir.get(), &dir_st) != 0) Fail(errno, "cannot create", path_);
    dir.Reset();
    if (StickyFolderRefusesRename(dir_st, st_)) return false;
    try {
      NewFileBeside();
      if (const int err = TakeOverAttributes(fd_.get(), target_.c_str(), &st_); err != 0) {
        Fail(err, "cannot create", path_);
      }
      return true;
    } catch (const PlatformError& e) {
      if (e.sys_errno() != EACCES && e.sys_errno() != EPERM) throw;
      Discard();
      return false;
    }
  }

  void OpenInPlace() override {
    fd_ = Fd(OpenRetry(target_.c_str(), O_WRONLY | NoFollow()));
    if (!fd_.valid()) Fail(errno, "cannot replace", path_);
  }

  // A new file is flushed before it is committed: its writeback is started a stretch at a
  // time as it is written, so that the disk works while the rest is written and the flush
  // waits for little more than the last stretch. Whether the writeback started is the
  // flush's to say.
  void Write(const char* p, std::size_t n) override {
    while (n > 0) {
      const std::size_t k = std::min(n, kWritePiece);
      if (const int err = WriteAll(fd_.get(), p, k); err != 0) Fail(err, "cannot write", path_);
      written_ += static_cast<off_t>(k);
      if (temp_.made && written_ - started_ >= static_cast<off_t>(kWriteback)) {
        ::sync_file_range(fd_.get(), started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
        started_ = written_;
      }
      p += k;
      n -= k;
    }
  }

  void Reserve(std::uint64_t size) override {
    if (const int err = ReserveInPlace(fd_.get(), static_cast<off_t>(size), st_.st_size);
        err != 0) {
      Fail(err, "cannot write", path_);
    }
  }

  void WriteOver(std::string_view bytes) override {
    if (const int err = WriteOverInPlace(fd_.get(), bytes); err != 0) {
      Fail(err, "cannot write", path_);
    }
  }

  // A file without a name takes a hidden one before its flush, which then writes its link
  // count too: a replacement always (exchanged with the old file, its count must be on the
  // disk before the folder's change can be), and a new file flushed on its own, where that
  // spares the flush after the commit that a group shares instead.
  void PrepareFlush(bool alone) override {
    if (!temp_.made || !temp_.temp.empty() || !(alone || replacing_)) return;
    if (const int err = NameUnnamed(temp_.dir.get(), fd_.get(), temp_.temp); err != 0) {
      Fail(err, "cannot create", path_);
    }
  }

  // Only files are flushed here, and a file whose flush fails, for whatever reason, is not
  // known to be on the disk.
  void Sync() override {
    if (::fsync(fd_.get()) != 0) Fail(errno, "cannot write", path_);
  }

  // After the shared flush, which wrote the pages and flushed the disk's cache: where the
  // file system keeps the file's pages itself, waiting on them reports this file's own
  // write-back failure, since this descriptor was opened, without another flush of the
  // disk's cache (a flush of a file does one even when nothing is left to write, and one for
  // each file of a batch cost more than the shared flush); elsewhere the file's own flush.
  void SyncData() override {
    const int r = kind_ == FlushKind::kOwnPages
                      ? ::sync_file_range(fd_.get(), 0, 0,
                                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                              SYNC_FILE_RANGE_WAIT_AFTER)
                      : ::fdatasync(fd_.get());
    if (r != 0) Fail(errno, "cannot write", path_);
  }

  // A new file stays reachable through a second descriptor: an unnamed one is linked in
  // through it, and the file system is flushed through it where the folder cannot be.
  void CloseOutput() override {
    if (temp_.made) {
      kept_ = Fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
      // No descriptor left for it: the new file cannot be made, as when it found none.
      if (!kept_.valid()) Fail(errno, "cannot create", path_);
    }
    if (::close(fd_.Release()) != 0 && errno != EINTR) Fail(errno, "cannot close", path_);
  }

  // A file replaced stays under a hidden name until the save ends (see CommitTemp), and goes
  // with it then.
  void Commit(bool replace) override {
    const int dir = temp_.dir.get();
    unnamed_ = temp_.temp.empty();
    std::string old;
    const int err = unnamed_ ? LinkTemp(dir, kept_.get(), temp_.name)
                             : CommitTemp(dir, temp_.temp, temp_.name, replace, old);
    if (err != 0) Fail(err, replace ? "cannot replace" : "cannot create", path_);
    temp_.temp = std::move(old);
    temp_.made = false;
  }

  // Where the folder cannot be opened (written and searched, not read; no descriptor left)
  // or takes no flush, its whole file system is flushed, through the file itself; never
  // where the folder's flush failed, which would hide the failure.
  void SyncName() override {
    Fd folder(::openat(temp_.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
      if (::fsync(folder.get()) == 0) return;
      if (errno != EINVAL && errno != ENOTSUP && errno != ENOSYS) FailNotDurable(errno);
    }
    if (::syncfs(kept_.get()) != 0) FailNotDurable(errno);
  }

  // A file made without a name had its link count changed by the link, which a folder's
  // flush does not write on a file system without a journal.
  bool CommitChangedFile() override { return unnamed_; }
  void SyncCommitted() override {
    if (::fsync(kept_.get()) != 0) FailNotDurable(errno);
  }

  // Shared only where a flush of the whole file system writes the files themselves: not
  // through FUSE, whose server never sees one, nor a network file system, nor one unknown.
  std::string FileSystemKey() override {
    kind_ = KindOf(fd_.get());
    struct stat st;
    if (kind_ == FlushKind::kOwn || ::fstat(fd_.get(), &st) != 0) return {};
    return std::to_string(st.st_dev);
  }

  std::string FolderKey() override {
    struct stat st;
    if (::fstat(temp_.dir.get(), &st) != 0) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }

  // Before the commit and after it (the new file then open as kept_ only).
  bool SyncFileSystem() override {
    if (::syncfs(fd_.valid() ? fd_.get() : kept_.get()) == 0) return true;
    if (errno == ENOSYS) return false;
    Fail(errno, "cannot write", path_);
  }

  void Discard() noexcept override {
    fd_.Reset();
    kept_.Reset();
    temp_.Remove();
    temp_.made = false;
  }

  [[noreturn]] void OutOfMemory() override { Fail(ENOMEM, "cannot write", path_); }

 private:
  // The folder of the target for lookups, and a new file in it that will take its name.
  void NewFileBeside() {
    temp_.name = std::string(BaseName(target_));
    temp_.dir = Fd(OpenRetry(DirName(target_).c_str(), O_PATH | O_DIRECTORY));
    if (!temp_.dir.valid()) Fail(errno, "cannot create", path_);
    fd_ = CreateTempIn(temp_.dir.get(), temp_.temp);
    if (!fd_.valid()) Fail(errno, "cannot create", path_);
    temp_.made = true;
  }

  // How the files of a file system are flushed.
  enum class FlushKind {
    kOwn,       // each file on its own
    kShared,    // one flush for the file system serves (syncfs), each file's own after it
    kOwnPages,  // the same, the file system keeping the file's pages itself
  };
  static FlushKind KindOf(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return FlushKind::kOwn;
    switch (static_cast<unsigned long>(fs.f_type)) {
      case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
      case XFS_SUPER_MAGIC:
      case BTRFS_SUPER_MAGIC:
      case F2FS_SUPER_MAGIC:
      case TMPFS_MAGIC:
        return FlushKind::kOwnPages;
      // Its flush is that of the file system under it, which holds the pages.
      case OVERLAYFS_SUPER_MAGIC:
        return FlushKind::kShared;
      default:
        return FlushKind::kOwn;
    }
  }

  [[noreturn]] void FailNotDurable(int err) const {
    throw NotDurableError(ErrorNumberFor(err), NotDurableLine(QuoteName(path_), std::strerror(err)),
                          err, path_);
  }

  // Where links are refused, one that came to the path since Examine is not opened either.
  int NoFollow() const { return follow_links_ ? 0 : O_NOFOLLOW; }

  std::string path_;  // as given, for messages
  bool to_stdout_;
  bool follow_links_;
  bool unlooked_;
  std::string target_;  // the file or name that the save goes to, links followed
  struct stat st_ {};   // the target's status, where a file stands there
  Fd fd_;
  Fd kept_;  // the new file once fd_ is closed, until the save ends
  TempFile temp_;
  bool unnamed_ = false;  // the new file had no name until Commit
  bool replacing_ = false;
  FlushKind kind_ = FlushKind::kOwn;
  static constexpr std::size_t kWriteback = 8 * 1024 * 1024;  // bytes
  // One write call's most. The kernel gives a large write large page-cache folios, and a
  // machine whose free memory goes back to its host (a virtual one) can take far longer to
  // hand out large blocks than small pages (measured: bench/README.md, "Measured constants").
  static constexpr std::size_t kWritePiece = 256 * 1024;  // bytes
  off_t written_ = 0;                                     // the bytes written
  off_t started_ = 0;                                     // those whose writeback was started
};

std::unique_ptr<OpenFile> OpenForSave(const std::string& p, bool may_replace,
                                      bool to_stdout = false, bool follow_links = true,
                                      bool unlooked = false) {
  return std::make_unique<SaveFile>(
      std::make_unique<PosixSaveCalls>(p, to_stdout, follow_links, unlooked), p, may_replace);
}

}  // namespace

PosixFileSystem::PosixFileSystem() = default;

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
  OpenInputPath(file_no, FsPath(path));
}

void PosixFileSystem::OpenInputPath(int file_no, std::string_view path) {
  Claim(file_no);
  const std::string p = CallPath(path);
  Fd fd(OpenRetry(p.c_str(), O_RDONLY));
  if (!fd.valid()) Fail(errno, "cannot open", p);
  PutInput(file_no, std::move(fd), p);
}

void PosixFileSystem::OpenRegularInput(int file_no, std::string_view path) {
  Claim(file_no);
  const std::string p = CallPath(path);
  // Without O_NONBLOCK the open of a FIFO waits for a writer, for ever if none comes.
  Fd fd(OpenRetry(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) Fail(errno, "cannot open", p);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) Fail(errno, "cannot open", p);
  if (!S_ISREG(st.st_mode)) {
    throw PlatformError(kErrPathFileAccess, "cannot open " + QuoteName(p) + ": not a regular file",
                        EINVAL, p);
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    Fail(errno, "cannot open", p);
  }
  PutInput(file_no, std::move(fd), p);
}

void PosixFileSystem::PutInput(int file_no, Fd fd, const std::string& p) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) Fail(errno, "cannot open", p);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, "cannot open", p);
  const std::uint64_t size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (S_ISREG(st.st_mode)) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Put(file_no, NewInput(std::move(fd), p, size));
}

void PosixFileSystem::OpenOutput(int file_no, std::u16string_view path) {
  OpenOutputPath(file_no, FsPath(path));
}

void PosixFileSystem::OpenOutputPath(int file_no, std::string_view path) {
  Claim(file_no);
  Put(file_no, OpenForSave(CallPath(path), true, false, !output_links_refused_));
}

void PosixFileSystem::OpenNewOutput(int file_no, std::string_view path) {
  Claim(file_no);
  Put(file_no, OpenForSave(CallPath(path), false, false, !output_links_refused_));
}

void PosixFileSystem::OpenUnlookedOutput(int file_no, std::string_view path) {
  if (!output_links_refused_) return OpenNewOutput(file_no, path);
  Claim(file_no);
  Put(file_no, OpenForSave(CallPath(path), false, false, false, true));
}

bool PosixFileSystem::WrittenInPlace(std::string_view path) {
  const std::string p = CallPath(path);
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

PosixFileSystem::OutputLook PosixFileSystem::LookAtOutput(std::string_view input,
                                                          std::string_view output) {
  const std::string out = CallPath(output);
  const std::string in = input.empty() || input == "-" ? std::string() : CallPath(input);
  OutputLook look;
  struct stat out_st, link_st, in_st;
  const std::lock_guard gate(NameGate());
  look.found = ::lstat(out.c_str(), &link_st) == 0;
  if (!look.found && errno == ENOENT) return look;
  look.link = look.found && S_ISLNK(link_st.st_mode);
  if (::stat(out.c_str(), &out_st) != 0) return look;
  look.regular = S_ISREG(out_st.st_mode);
  if (in.empty() || ::stat(in.c_str(), &in_st) != 0) return look;
  look.same_file = in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino;
  if (look.same_file && BaseName(in) == BaseName(out)) {
    // The same entry however the folder is spelled ("f" and "./f").
    struct stat in_dir, out_dir;
    look.same_name = ::stat(DirName(in).c_str(), &in_dir) == 0 &&
                     ::stat(DirName(out).c_str(), &out_dir) == 0 &&
                     in_dir.st_dev == out_dir.st_dev && in_dir.st_ino == out_dir.st_ino;
  }
  return look;
}

PosixFileSystem::~PosixFileSystem() = default;

void PosixFileSystem::OpenStdin(int file_no) {
  Claim(file_no);
  Fd fd(::fcntl(0, F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) Fail(errno, "cannot read", "-");
  struct stat st;
  const std::uint64_t size = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)
                                 ? static_cast<std::uint64_t>(st.st_size)
                                 : 0;
  Put(file_no, NewInput(std::move(fd), "-", size));
}

void PosixFileSystem::OpenStdout(int file_no) {
  Claim(file_no);
  Put(file_no, OpenForSave("-", true, true));
}

namespace {

// Whether standard output is a regular file, and the one that `input` names (null: the one
// open as standard input).
bool StdoutIs(const std::string* input) {
  struct stat out, in;
  if (::fstat(1, &out) != 0 || !S_ISREG(out.st_mode)) return false;
  const int r = input == nullptr ? ::fstat(0, &in) : ::stat(input->c_str(), &in);
  return r == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

}  // namespace

bool PosixFileSystem::StdoutIsInput(std::string_view path) {
  const std::string p = CallPath(path);
  return StdoutIs(&p);
}

bool PosixFileSystem::StdoutIsStdin() { return StdoutIs(nullptr); }

}  // namespace tarvelin
