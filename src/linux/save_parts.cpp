#include "linux/save_parts.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "linux/save_signals.h"

namespace tarvelin {
namespace {

// An attribute whose loss would be a loss of the user's data or of who may read the file.
bool MustComeOver(std::string_view name) {
  return name.starts_with("user.") || name == "system.posix_acl_access";
}

// The value of attribute `name` of the file at `path`; false with errno set on failure.
bool ReadAttribute(const char* path, const char* name, std::vector<char>& value) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::getxattr(path, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::getxattr(path, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew in between
  }
  return false;
}

int CopyExtendedAttributes(const char* from, int to) {
  std::vector<char> names;
  for (;;) {
    const ssize_t size = ::listxattr(from, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : errno;
    if (size == 0) return 0;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::listxattr(from, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return errno;
  }
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    const std::string_view n(name);
    at += n.size() + 1;
    if (n.empty()) continue;
    int err = 0;
    if (!ReadAttribute(from, name, value)) {
      err = errno;
    } else if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0) {
      err = errno;
    }
    if (err != 0 && MustComeOver(n)) return err;
  }
  return 0;
}

// From /proc where it can be: umask(0) and back would, for that moment, leave a file that
// another thread creates open to everyone.
mode_t ReadUmask() {
  Fd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (status.valid()) {
    char buf[4096];
    const ssize_t n = RetryOnSignal([&] { return ::read(status.get(), buf, sizeof buf - 1); });
    if (n > 0) {
      buf[n] = '\0';
      if (const char* at = std::strstr(buf, "\nUmask:\t")) {
        return static_cast<mode_t>(std::strtoul(at + 8, nullptr, 8) & 0777);
      }
    }
  }
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace

void NameGateLock::lock() {
  for (int spin = 0; spin < 2000; ++spin) {
    if (mutex_.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  mutex_.lock();
}

NameGateLock& NameGate() {
  static NameGateLock gate;
  return gate;
}

// Neither program changes its umask once it runs.
mode_t CurrentUmask() {
  static const mode_t mask = ReadUmask();
  return mask;
}

int WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = RetryOnSignal([&] { return ::write(fd, p, n); });
    if (r < 0) return errno;
    if (r == 0) return EIO;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return 0;
}

namespace {

// Gives a fresh hidden name in `dir` to what `make` makes there: `make(name)` returns 0, or
// the errno (EEXIST: the name was taken, another is tried). The file is held for the signal
// handler from the moment it has its name. Returns 0 or the errno.
template <typename Make>
int MakeUnderFreshName(int dir, std::string& name, Make make) {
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
    // Made and held in one step as far as an ending signal can tell.
    const SaveSignalsBlocked blocked;
    const int place = ReserveTempFile(dir, name.c_str());
    if (place == kTempEnding) return EINTR;
    int err;
    {
      const std::lock_guard gate(NameGate());
      err = make(name.c_str());
    }
    HoldTempFile(place, err == 0);
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

// An unnamed file is named by its descriptor alone, which only a privileged caller may do,
// or through /proc.
bool CanLinkUnnamed() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0;
  return can;
}

// By the descriptor itself where the process may (a privileged one), which spares a lookup
// through /proc for each file; the first refusal (ENOENT) sends every later file that way.
int LinkUnnamed(int fd, int dir, const char* name) {
  static std::atomic<bool> by_descriptor{true};
  if (by_descriptor.load(std::memory_order_relaxed)) {
    if (RetryOnSignal([&] { return ::linkat(fd, "", dir, name, AT_EMPTY_PATH); }) == 0) return 0;
    if (errno != ENOENT) return errno;
    by_descriptor.store(false, std::memory_order_relaxed);
  }
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  const auto link = [&] { return ::linkat(AT_FDCWD, proc, dir, name, AT_SYMLINK_FOLLOW); };
  return RetryOnSignal(link) == 0 ? 0 : errno;
}

}  // namespace

Fd CreateTempIn(int dir, std::string& name) {
  name.clear();
  if (CanLinkUnnamed()) {
    const int fd =
        RetryOnSignal([&] { return ::openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600); });
    if (fd >= 0) return Fd(fd);
    // A file system without unnamed files says so in one of these; any other failure would
    // meet a named file too.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      return Fd();
    }
  }
  int fd = -1;
  const int err = MakeUnderFreshName(dir, name, [&](const char* n) {
    fd = RetryOnSignal(
        [&] { return ::openat(dir, n, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
    return fd >= 0 ? 0 : errno;
  });
  if (err == 0) return Fd(fd);
  name.clear();
  errno = err;
  return Fd();
}

int NameUnnamed(int dir, int fd, std::string& name) {
  const int err =
      MakeUnderFreshName(dir, name, [&](const char* n) { return LinkUnnamed(fd, dir, n); });
  if (err != 0) name.clear();
  return err;
}

int LinkTemp(int dir, int fd, const std::string& name) {
  const SaveSignalsBlocked blocked;
  const std::lock_guard gate(NameGate());
  return LinkUnnamed(fd, dir, name.c_str());
}

int TakeOverAttributes(int fd, const char* old_path, const struct stat* old) {
  mode_t mode = 0666 & ~CurrentUmask();
  if (old != nullptr) {
    mode = old->st_mode & 07777;
    if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
      (void)!::fchown(fd, static_cast<uid_t>(-1), old->st_gid);  // the group, if not the owner
    }
  }
  // The mode before the ACL: setting the mode would rewrite the ACL's mask, while the ACL
  // brings the mode's group bits that go with it.
  if (::fchmod(fd, mode) != 0) {
    // A file system that keeps no modes (FAT) refuses every change, also where its files
    // already have the one wanted.
    const int err = errno;
    struct stat st;
    if ((err != EPERM && err != ENOSYS && err != EOPNOTSUPP) || ::fstat(fd, &st) != 0 ||
        (st.st_mode & 07777) != mode) {
      return err;
    }
  }
  return old != nullptr ? CopyExtendedAttributes(old_path, fd) : 0;
}

namespace {

bool Unsupported(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP; }

// Exchanges `temp` with the file at `name`; 0, or the errno. A folder that came to the name
// meanwhile goes back: a rename would not replace it either.
int Exchange(int dir, const std::string& temp, const std::string& name) {
  const SaveSignalsBlocked blocked;
  const std::lock_guard gate(NameGate());
  if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_EXCHANGE) != 0) return errno;
  struct stat st;
  if (::fstatat(dir, temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    ::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_EXCHANGE);
    return EISDIR;
  }
  return 0;
}

}  // namespace

int CommitTemp(int dir, const std::string& temp, const std::string& name, bool replace,
               std::string& old) {
  old.clear();
  if (replace) {
    old.reserve(temp.size());  // so that nothing can fail once the names are exchanged
    const int err = Exchange(dir, temp, name);
    if (err == 0) {
      old = temp;  // the old file now, still held
      return 0;
    }
    if (err != ENOENT && !Unsupported(err)) return err;
    // Nothing stands there to keep (ENOENT), or the file system exchanges nothing: the old
    // file gets a second link first, where it takes one.
    if (err != ENOENT && MakeUnderFreshName(dir, old, [&](const char* n) {
                           return ::linkat(dir, name.c_str(), dir, n, 0) == 0 ? 0 : errno;
                         }) != 0) {
      old.clear();
    }
  }
  const SaveSignalsBlocked blocked;
  const std::lock_guard gate(NameGate());
  int err = 0;
  if (replace) {
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) err = errno;
  } else if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
    err = errno;
    if (Unsupported(err)) {
      // A file system without the flag: a link fails just as well where a name exists.
      err = ::linkat(dir, temp.c_str(), dir, name.c_str(), 0) == 0 ? 0 : errno;
      if (err == 0) ::unlinkat(dir, temp.c_str(), 0);
    }
  }
  if (err == 0) {
    ReleaseTempFile(dir, temp.c_str());
  } else if (!old.empty()) {
    ::unlinkat(dir, old.c_str(), 0);
    ReleaseTempFile(dir, old.c_str());
    old.clear();
  }
  return err;
}

bool StickyFolderRefusesRename(const struct stat& folder, const struct stat& file) {
  const uid_t me = ::geteuid();
  return (folder.st_mode & S_ISVTX) != 0 && me != 0 && file.st_uid != me && folder.st_uid != me;
}

int ReserveInPlace(int fd, off_t size, off_t old_size) {
  // A file-size limit would stop the writes part way, after the old content has changed.
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(size) > limit.rlim_cur) {
    return EFBIG;
  }
  if (size > 0) {
    // KEEP_SIZE: the reservation changes neither the length nor the content, also when it
    // fails part way.
    const auto reserve = [&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size); };
    const int err = RetryOnSignal(reserve) == 0 ? 0 : errno;
    // Without reservations only a text that fits in the old blocks is sure to fit.
    if (err != 0 && !((err == EOPNOTSUPP || err == ENOSYS) && size <= old_size)) return err;
  }
  return 0;
}

int WriteOverInPlace(int fd, std::string_view bytes) {
  const auto size = static_cast<off_t>(bytes.size());
  if (::lseek(fd, 0, SEEK_SET) != 0) return errno;
  if (const int err = WriteAll(fd, bytes.data(), bytes.size()); err != 0) return err;
  if (::ftruncate(fd, size) != 0) return errno;
  return 0;
}

int DanglingLinkTarget(const std::string& path, std::string& target) {
  target = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(st.st_mode)) return EEXIST;  // something came to be there meanwhile
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(target.c_str(), buf, sizeof buf);
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) == sizeof buf) return ENAMETOOLONG;
    const std::string link(buf, static_cast<std::size_t>(n));
    if (link.empty()) return ENOENT;
    if (link.front() == '/') {
      target = link;
    } else {
      const std::size_t slash = target.rfind('/');
      target = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
    }
  }
  return ELOOP;
}

}  // namespace tarvelin
