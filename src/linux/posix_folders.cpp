/*
 * Opens, lists, makes and flushes folders through descriptors, and identifies a folder and its
 * parents by device and inode. Open starts from a path; OpenIn and MakeIn then work relative to
 * the descriptor of the folder they are given, so a rename higher up does not lead them elsewhere.
 * Failures leave as PlatformError, while IsFolder and Ancestry answer with what they could learn.
 */
#include "linux/posix_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "linux/fd.h"
#include "linux/posix_files.h"
#include "platform/error.h"

namespace tarvelin {
namespace {

class PosixFolder final : public Folders::Folder {
 public:
  explicit PosixFolder(Fd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};

// The cast is unchecked: `folder` must come from Open, OpenIn or MakeIn of this class.
int FdOf(Folders::Folder& folder) { return static_cast<PosixFolder&>(folder).fd(); }

[[noreturn]] void Fail(int err, const std::string& path) {
  throw PlatformError(ErrorNumberFor(err), std::strerror(err), err, path);
}

int OpenAtRetry(int at, const char* path, int flags) {
  return RetryOnSignal([&] { return ::openat(at, path, flags | O_CLOEXEC); });
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY;

EntryKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

}  // namespace

bool PosixFolders::IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::unique_ptr<Folders::Folder> PosixFolders::Open(const std::string& path) {
  Fd fd(OpenAtRetry(AT_FDCWD, path.c_str(), kFolderFlags));
  if (!fd.valid()) Fail(errno, path);
  return std::make_unique<PosixFolder>(std::move(fd));
}

std::unique_ptr<Folders::Folder> PosixFolders::OpenIn(Folder& parent, const std::string& name) {
  // Unlike Open, which follows a link, this refuses one as the last component, so a walk down
  // cannot leave the tree through it.
  Fd fd(OpenAtRetry(FdOf(parent), name.c_str(), kFolderFlags | O_NOFOLLOW));
  if (!fd.valid()) Fail(errno, name);
  return std::make_unique<PosixFolder>(std::move(fd));
}

// Entries are appended in the order readdir gives them; `entries` is not cleared first, and keeps
// those already added if a later read throws.
void PosixFolders::List(Folder& folder, std::vector<FolderEntry>& entries) {
  // The listing takes a descriptor of its own, so that the folder's stays for openat.
  const int fd = OpenAtRetry(FdOf(folder), ".", kFolderFlags);
  if (fd < 0) Fail(errno, ".");
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Saved because close may change errno; after a failed fdopendir the descriptor is still ours
    // to close.
    const int err = errno;
    ::close(fd);
    Fail(err, ".");
  }
  // Closes the stream, and the descriptor it took over, on return and on a throw alike.
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};
  for (;;) {
    // A null from readdir means the end or a failure, and only errno tells which, so a value left
    // by an earlier call must be cleared.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) Fail(errno, ".");
      return;
    }
    const char* name = e->d_name;
    // Skips "." and ".." only; ".a" and "..." are kept.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    EntryKind kind;
    switch (e->d_type) {
      case DT_REG:
        kind = EntryKind::kFile;
        break;
      case DT_DIR:
        kind = EntryKind::kFolder;
        break;
      case DT_LNK:
        kind = EntryKind::kLink;
        break;
      case DT_UNKNOWN: {
        // Some file systems do not say: the entry itself, links not followed.
        struct stat st;
        if (::fstatat(FdOf(folder), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
        kind = KindOf(st.st_mode);
        break;
      }
      default:
        kind = EntryKind::kOther;
    }
    entries.push_back({name, kind});
  }
}

std::unique_ptr<Folders::Folder> PosixFolders::MakeIn(Folder& parent, const std::string& name,
                                                      Made& made) {
  const int at = FdOf(parent);
  made = Made::kMade;
  if (::mkdirat(at, name.c_str(), 0777) != 0) {
    // An existing name is no failure yet: the open below decides whether it is a folder.
    if (errno != EEXIST) Fail(errno, name);
    made = Made::kFound;
  }
  Fd fd(OpenAtRetry(at, name.c_str(), kFolderFlags | O_NOFOLLOW));
  if (!fd.valid()) {
    const int err = errno;
    struct stat st;
    // A link gives null with `made` set to kLink, so the caller must look at `made` before using
    // the result.
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      made = Made::kLink;
      return nullptr;
    }
    // Something that is no folder stood there: that it exists is the reason.
    Fail(made == Made::kFound && err == ENOTDIR ? EEXIST : err, name);
  }
  return std::make_unique<PosixFolder>(std::move(fd));
}

void PosixFolders::Flush(Folder& folder) {
  if (RetryOnSignal([&] { return ::fsync(FdOf(folder)); }) != 0) Fail(errno, ".");
}

// Nearest first: "/a/b" without links gives b, a, then the root, whose ".." repeats its id and
// ends the loop. A failed open or fstat ends the list early, without a throw.
std::vector<FolderId> PosixFolders::Ancestry(const std::string& path) {
  std::vector<FolderId> ids;
  // O_PATH: a folder that may not be read still has an identity and a parent.
  Fd fd(OpenAtRetry(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY));
  // The root is its own parent; the bound only guards against a loop.
  while (fd.valid() && ids.size() < 4096) {
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) break;
    const FolderId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (!ids.empty() && ids.back() == id) break;
    ids.push_back(id);
    fd = Fd(OpenAtRetry(fd.get(), "..", O_PATH | O_DIRECTORY));
  }
  return ids;
}

}  // namespace tarvelin
