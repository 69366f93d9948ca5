// The crash simulator: every way of saving, run through a half's real file layer on a real
// folder, with the system calls that change or flush the disk watched through a seam and
// replayed on a model of the disk that loses, at a power cut, whatever the weakest
// persistence allows it to lose.
//
// The seam: on Linux the binary is linked with --wrap for each such call (openat, write,
// ftruncate, fsync, fdatasync, sync_file_range, syncfs, linkat, renameat, renameat2,
// unlinkat); on Windows the half makes them through its table of calls (win_save_api.h),
// which the test fills with its own. Each call runs for real; the seam then tells the model
// what it changed: the folder's names as they now stand, the bytes written, the flushes.
//
// The model, and what it assumes:
// - A file's bytes and size are durable only after its own flush (fsync, fdatasync;
//   FlushFileBuffers on Windows) or a flush of the whole file system (syncfs). Each write
//   call and each size change since then is one unit that may or may not have reached the
//   disk.
// - A name operation (create, link, rename, exchange, unlink; CreateFileW, ReplaceFileW) is
//   durable only after a flush of its folder. One call is one unit. MoveFileExW with
//   MOVEFILE_WRITE_THROUGH is durable when it returns.
// - Linux, as on a file system without a journal (ext2, ext4 without one): a file's link
//   count is its own metadata, durable only after that file's own fsync (not fdatasync) or a
//   syncfs; each change of it is a unit of its own. After a cut, a name that points at a file
//   whose count on the disk is 0 reads as nothing: the check at the next boot frees the file
//   and drops the name. Windows (NTFS journals its metadata): a file's links go with its
//   names.
// - A power cut keeps any combination of the units that are not durable, each file and the
//   folder on their own, applied in the order they were made.
// After every call the test builds every state that a cut then leaves and reads the path in
// it: it holds the whole old text or the whole new text (a new path: nothing or the whole
// new text; a link to nothing: its target likewise), and once the save reports success, only
// the new text. The last resort, a write over the file itself, tears by its nature: its torn
// states are listed below as the one exception. Builds of the protocol and of each half with
// one flush taken out, or with a name given before its data's flush, run the same cases and
// must fail them (tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "test_support.h"
#include "textfile/block_reader.h"
#include "textfile/save_protocol.h"

#ifdef _WIN32
#include <windows.h>

#include "win32/win_files.h"
#include "win32/win_save_api.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>

#include "batch/flush_share.h"
#include "batch/strip_file.h"
#include "linux/posix_files.h"
#include "linux/processors.h"
#include "linux_batch.h"
#endif

namespace tarvelin {
namespace {

constexpr int kNone = -1;

// One folder and its files, each with what is durable and what is not yet.
class Disk {
 public:
  using Names = std::map<std::string, int>;                 // name -> file
  using NameOp = std::vector<std::pair<std::string, int>>;  // names set at once; kNone: gone

  // `journaled`: a file's link count goes with the names (see above).
  explicit Disk(bool journaled) : journaled_(journaled) {}

  // Called after every change, to look at the states a cut would leave.
  std::function<void()> on_change = [] {};

  // A file or a symbolic link (to `link_to` in this folder) that was there, durable, before
  // the save.
  int Existing(const std::string& name, std::string text, std::string link_to = {}) {
    const int f = NewFile();
    File& file = files_[f];
    file.durable = file.now = std::move(text);
    file.link_to = std::move(link_to);
    file.links_durable = file.links_now = 1;
    durable_[name] = now_[name] = f;
    return f;
  }
  // A file that has just been made: nothing of it is on the disk yet.
  int NewFile() {
    files_.emplace_back();
    return static_cast<int>(files_.size()) - 1;
  }

  // The names of the folder as they stand after a call that may have changed them;
  // `durable`: the change is on the disk when the call returns.
  void SetNames(const Names& names, bool durable = false) {
    NameOp op;
    for (const auto& [name, f] : now_) {
      const auto at = names.find(name);
      if (at == names.end()) op.emplace_back(name, kNone);
    }
    for (const auto& [name, f] : names) {
      const auto at = now_.find(name);
      if (at == now_.end() || at->second != f) op.emplace_back(name, f);
    }
    if (op.empty()) return;
    now_ = names;
    if (durable) {
      Apply(op, durable_);
    } else {
      pending_.push_back(std::move(op));
    }
    for (std::size_t f = 0; f < files_.size(); ++f) {
      int count = 0;
      for (const auto& entry : now_) count += entry.second == static_cast<int>(f) ? 1 : 0;
      File& file = files_[f];
      if (count == file.links_now) continue;
      file.links_now = count;
      if (durable) {
        file.links_durable = count;
      } else {
        file.links_pending.push_back(count);
      }
    }
    on_change();
  }

  void Write(int f, std::uint64_t at, std::string_view bytes) {
    Change(f, {false, at, std::string(bytes)});
  }
  void Resize(int f, std::uint64_t size) { Change(f, {true, size, {}}); }
  // fsync; FlushFileBuffers
  void SyncFile(int f) {
    SyncDataOf(f);
    files_[f].links_durable = files_[f].links_now;
    files_[f].links_pending.clear();
    on_change();
  }
  // fdatasync: the bytes and the size, not the links
  void SyncData(int f) {
    SyncDataOf(f);
    on_change();
  }
  void SyncFolder() {
    durable_ = now_;
    pending_.clear();
    on_change();
  }
  void SyncAll() {
    for (File& f : files_) {
      f.durable = f.now;
      f.pending.clear();
      f.links_durable = f.links_now;
      f.links_pending.clear();
    }
    SyncFolder();
  }

  // Every content that `name` may have after a cut now; nullopt: no file. Links are
  // followed.
  std::set<std::optional<std::string>> AfterCut(const std::string& name) const {
    std::set<std::optional<std::string>> states;
    for (std::uint64_t m = 0; m < (std::uint64_t{1} << pending_.size()); ++m) {
      Names names = durable_;
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        if ((m >> i) & 1) Apply(pending_[i], names);
      }
      int f = Find(names, name);
      if (f != kNone && !files_[f].link_to.empty()) f = Find(names, files_[f].link_to);
      if (f == kNone) {
        states.insert(std::nullopt);
        continue;
      }
      const File& file = files_[f];
      if (!journaled_) {
        std::set<int> links{file.links_durable};
        links.insert(file.links_pending.begin(), file.links_pending.end());
        if (links.count(0) != 0) states.insert(std::nullopt);  // freed at the next boot
        if (*links.rbegin() == 0) continue;
      }
      for (std::uint64_t d = 0; d < (std::uint64_t{1} << file.pending.size()); ++d) {
        std::string text = file.durable;
        for (std::size_t i = 0; i < file.pending.size(); ++i) {
          if ((d >> i) & 1) Apply(file.pending[i], text);
        }
        states.insert(std::move(text));
      }
    }
    return states;
  }

 private:
  struct DataOp {
    bool resize;
    std::uint64_t at;  // the offset of a write, the size of a resize
    std::string bytes;
  };
  struct File {
    std::string durable, now;
    std::vector<DataOp> pending;
    int links_durable = 0, links_now = 0;
    std::vector<int> links_pending;  // each change of the count, in order
    std::string link_to;             // a symbolic link: the name in this folder it points to
  };

  static void Apply(const DataOp& op, std::string& text) {
    if (op.resize) {
      text.resize(op.at);
      return;
    }
    if (text.size() < op.at + op.bytes.size()) text.resize(op.at + op.bytes.size());
    text.replace(op.at, op.bytes.size(), op.bytes);
  }
  static void Apply(const NameOp& op, Names& names) {
    for (const auto& [name, f] : op) {
      if (f == kNone) {
        names.erase(name);
      } else {
        names[name] = f;
      }
    }
  }
  static int Find(const Names& names, const std::string& name) {
    const auto at = names.find(name);
    return at == names.end() ? kNone : at->second;
  }
  void SyncDataOf(int f) {
    files_[f].durable = files_[f].now;
    files_[f].pending.clear();
  }
  void Change(int f, DataOp op) {
    Apply(op, files_[f].now);
    files_[f].pending.push_back(std::move(op));
    on_change();
  }

  bool journaled_;
  std::vector<File> files_;
  Names durable_, now_;
  std::vector<NameOp> pending_;
};

// What the seam does besides watching: faults that it injects.
struct Faults {
  bool no_unnamed = false;   // a file system without unnamed files (O_TMPFILE), as FUSE
  bool no_exchange = false;  // one that exchanges no names (RENAME_EXCHANGE), as ext2
  bool refuse_new = false;   // the folder takes no new file: the last resort
  bool fuse = false;         // the folder is on FUSE, as its server tells (fstatfs)
  // Calls that fail: their names as the seam logs them ("fsync(folder)"), and the error.
  std::set<std::string> calls;
  int error = 0;
};

// The seam's state: the disk it feeds, the folder it watches, the faults it injects, and a
// log of the flushes (and the calls that give names) as they were made.
struct Seam {
  Disk* disk = nullptr;
  std::string folder;
  Faults faults;
  std::map<std::uint64_t, int> files;  // the system's id of a file -> the model's
  std::vector<std::string> log;
  int unnamed_made = 0;

  // Whether `call` is one to fail; logs it either way.
  bool Fails(const std::string& call) {
    if (disk == nullptr) return false;
    log.push_back(call);
    return faults.calls.count(call) != 0;
  }
  int ModelFile(std::uint64_t id) {
    const auto at = files.find(id);
    return at == files.end() ? kNone : at->second;
  }
};
Seam seam;

}  // namespace
}  // namespace tarvelin

#ifndef _WIN32
// ---------------------------------------------------------------------------------------
// The Linux seam: every call below is the real one, and tells the model what it did.

namespace tarvelin {
namespace {

bool InFolder(const struct stat& st) {
  struct stat folder;
  return ::stat(seam.folder.c_str(), &folder) == 0 && st.st_dev == folder.st_dev;
}

// The model's file behind a descriptor, or kNone.
int FileOf(int fd) {
  struct stat st;
  if (seam.disk == nullptr || ::fstat(fd, &st) != 0 || !InFolder(st)) return kNone;
  return seam.ModelFile(st.st_ino);
}

bool IsFolder(int fd) {
  struct stat st, folder;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
         ::stat(seam.folder.c_str(), &folder) == 0 && st.st_ino == folder.st_ino &&
         st.st_dev == folder.st_dev;
}

std::string Kind(int fd) { return IsFolder(fd) ? "folder" : "file"; }

// The names of the folder, as they stand, to the model.
void Rescan() {
  if (seam.disk == nullptr) return;
  Disk::Names names;
  DIR* d = ::opendir(seam.folder.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    int f = seam.ModelFile(st.st_ino);
    if (f == kNone) f = seam.files[st.st_ino] = seam.disk->NewFile();
    names[name] = f;
  }
  ::closedir(d);
  seam.disk->SetNames(names);
}

}  // namespace
}  // namespace tarvelin

using tarvelin::seam;

namespace {

// The batch calls from several threads: one call at a time goes through the watched seam.
std::recursive_mutex seam_mutex;
struct Held {
  std::unique_lock<std::recursive_mutex> lock;
  Held() {
    if (seam.disk != nullptr) lock = std::unique_lock(seam_mutex);
  }
};

}  // namespace

extern "C" {
int __real_openat(int dir, const char* path, int flags, ...);
ssize_t __real_write(int fd, const void* p, size_t n);
int __real_ftruncate(int fd, off_t size);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_sync_file_range(int fd, off64_t at, off64_t n, unsigned int flags);
int __real_syncfs(int fd);
int __real_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
int __real_renameat(int from_dir, const char* from, int to_dir, const char* to);
int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to,
                     unsigned int flags);
int __real_unlinkat(int dir, const char* path, int flags);
int __real_fstatfs(int fd, struct statfs* fs);

int __wrap_openat(int dir, const char* path, int flags, ...) {
  const Held held;
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  if (seam.disk != nullptr && (unnamed || (flags & O_CREAT) != 0)) {
    if (unnamed && seam.faults.no_unnamed) {
      errno = EOPNOTSUPP;
      return -1;
    }
    if (seam.faults.refuse_new) {
      errno = EACCES;
      return -1;
    }
  }
  const int fd = __real_openat(dir, path, flags, mode);
  if (fd >= 0 && seam.disk != nullptr) {
    if (unnamed) {
      struct stat st;
      if (::fstat(fd, &st) == 0) seam.files[st.st_ino] = seam.disk->NewFile();
      ++seam.unnamed_made;
    } else if ((flags & O_CREAT) != 0) {
      tarvelin::Rescan();
    }
  }
  return fd;
}

ssize_t __wrap_write(int fd, const void* p, size_t n) {
  const Held held;
  const ssize_t r = __real_write(fd, p, n);
  if (r > 0) {
    if (const int f = tarvelin::FileOf(fd); f != tarvelin::kNone) {
      const off_t end = ::lseek(fd, 0, SEEK_CUR);
      seam.disk->Write(f, static_cast<std::uint64_t>(end - r),
                       std::string_view(static_cast<const char*>(p), static_cast<size_t>(r)));
    }
  }
  return r;
}

int __wrap_ftruncate(int fd, off_t size) {
  const Held held;
  const int r = __real_ftruncate(fd, size);
  if (r == 0) {
    if (const int f = tarvelin::FileOf(fd); f != tarvelin::kNone) {
      seam.disk->Resize(f, static_cast<std::uint64_t>(size));
    }
  }
  return r;
}

int __wrap_fsync(int fd) {
  const Held held;
  if (seam.Fails("fsync(" + tarvelin::Kind(fd) + ")")) {
    errno = seam.faults.error;
    return -1;
  }
  const int r = __real_fsync(fd);
  if (r == 0 && seam.disk != nullptr) {
    if (tarvelin::IsFolder(fd)) {
      seam.disk->SyncFolder();
    } else if (const int f = tarvelin::FileOf(fd); f != tarvelin::kNone) {
      seam.disk->SyncFile(f);
    }
  }
  return r;
}

int __wrap_fdatasync(int fd) {
  const Held held;
  if (seam.Fails("fdatasync")) {
    errno = seam.faults.error;
    return -1;
  }
  const int r = __real_fdatasync(fd);
  if (r == 0) {
    if (const int f = tarvelin::FileOf(fd); f != tarvelin::kNone) seam.disk->SyncData(f);
  }
  return r;
}

// Writes pages and waits for them, but flushes no disk's cache: nothing more is durable.
int __wrap_sync_file_range(int fd, off64_t at, off64_t n, unsigned int flags) {
  const Held held;
  if ((flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0 && seam.Fails("sync_file_range")) {
    errno = seam.faults.error;
    return -1;
  }
  return __real_sync_file_range(fd, at, n, flags);
}

int __wrap_syncfs(int fd) {
  const Held held;
  if (seam.Fails("syncfs")) {
    errno = seam.faults.error;
    return -1;
  }
  const int r = __real_syncfs(fd);
  if (r == 0 && seam.disk != nullptr) seam.disk->SyncAll();
  return r;
}

int __wrap_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  const Held held;
  const int r = __real_linkat(from_dir, from, to_dir, to, flags);
  if (r == 0) {
    seam.Fails(std::string("linkat ") + to);
    tarvelin::Rescan();
  }
  return r;
}

int __wrap_renameat(int from_dir, const char* from, int to_dir, const char* to) {
  const Held held;
  const int r = __real_renameat(from_dir, from, to_dir, to);
  if (r == 0) {
    seam.Fails(std::string("renameat ") + to);
    tarvelin::Rescan();
  }
  return r;
}

int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to,
                     unsigned int flags) {
  const Held held;
  if (seam.disk != nullptr && seam.faults.no_exchange && (flags & RENAME_EXCHANGE) != 0) {
    errno = EINVAL;
    return -1;
  }
  const int r = __real_renameat2(from_dir, from, to_dir, to, flags);
  if (r == 0) {
    seam.Fails(std::string("renameat2 ") + to);
    tarvelin::Rescan();
  }
  return r;
}

int __wrap_fstatfs(int fd, struct statfs* fs) {
  const Held held;
  const int r = __real_fstatfs(fd, fs);
  if (r == 0 && seam.faults.fuse && tarvelin::FileOf(fd) != tarvelin::kNone) {
    fs->f_type = FUSE_SUPER_MAGIC;
  }
  return r;
}

int __wrap_unlinkat(int dir, const char* path, int flags) {
  const Held held;
  const int r = __real_unlinkat(dir, path, flags);
  if (r == 0) tarvelin::Rescan();
  return r;
}
}  // extern "C"
#endif

namespace tarvelin {
namespace {

using testing::TempDir;

// A path that a save goes to, and what it may hold.
struct Watched {
  std::string name;
  std::optional<std::string> old_text;  // nullopt: no file
  std::string new_text;
  bool saved = false;  // reported saved
};

// What the states after a cut showed, over a whole save.
struct Found {
  std::set<std::string> torn;       // contents that are neither the old text nor the new
  bool lost_after_success = false;  // a state without the new text once it was reported saved
  std::string first;  // the path of the first such state, and the calls that led to it
};

void Look(const Disk& disk, const std::vector<Watched>& paths, Found& found) {
  for (const Watched& w : paths) {
    for (const std::optional<std::string>& s : disk.AfterCut(w.name)) {
      if (s == w.new_text || (!w.saved && s == w.old_text)) continue;
      if (w.saved) found.lost_after_success = true;
      if (found.first.empty()) {
        found.first = w.name + (w.saved ? ", saved," : "") + " after:";
        for (const std::string& call : seam.log) found.first += " " + call;
      }
      if (s != w.old_text) found.torn.insert(s ? *s : "<nothing>");
    }
  }
}

enum class Way { kNew, kReplace, kDanglingLink, kInPlace, kBatch };

struct WayCase {
  const char* name;
  Way way;
};
constexpr WayCase kWays[] = {{"new file", Way::kNew},
                             {"replacement", Way::kReplace},
                             {"link to nothing", Way::kDanglingLink},
                             {"in place", Way::kInPlace},
                             {"batch", Way::kBatch}};

// More than one block, so that the text goes out in several writes, each a unit of its own.
std::string NewText() { return std::string(2 * kBlock + 100, 'n') + "\r\n"; }
// Longer than the new text, so that a write over it that is not cut to size shows.
std::string OldText() { return std::string(3 * kBlock, 'o'); }

// A write over the old file from its start, then the cut to size, each a unit of its own:
// the new text over the old one's head, or the old text cut to the new one's length.
std::set<std::string> InPlaceTornStates() {
  const std::string n = NewText(), o = OldText();
  return {n + o.substr(n.size()), o.substr(0, n.size())};
}

#ifdef _WIN32
// ---------------------------------------------------------------------------------------
// The Win32 seam: the half's table of calls, each the real one, telling the model what it
// did. A file is known by its index on its volume.

std::uint64_t IdOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return 0;
  return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

bool IsFolder(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return ::GetFileInformationByHandle(h, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int FileOf(HANDLE h) {
  if (seam.disk == nullptr || IsFolder(h)) return kNone;
  return seam.ModelFile(IdOf(h));
}

void Rescan(bool durable = false) {
  if (seam.disk == nullptr) return;
  Disk::Names names;
  const std::wstring pattern = win32::FileCallPath(testing::U16(seam.folder + "\\*"));
  WIN32_FIND_DATAW found;
  const HANDLE find = ::FindFirstFileW(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::u16string name(reinterpret_cast<const char16_t*>(found.cFileName));
    if (name == u"." || name == u"..") continue;
    const std::wstring path = win32::FileCallPath(testing::U16(seam.folder) + u"\\" + name);
    const HANDLE h =
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    const std::uint64_t id = IdOf(h);
    ::CloseHandle(h);
    int f = seam.ModelFile(id);
    if (f == kNone) f = seam.files[id] = seam.disk->NewFile();
    names[testing::Utf8(name)] = f;
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  std::string listed = "names:";
  for (const auto& [n, f] : names) listed += " " + n + "=" + std::to_string(f);
  seam.log.push_back(listed);
  seam.disk->SetNames(names, durable);
}

win32::SaveApi real_api;

HANDLE WINAPI WatchedCreateFile(LPCWSTR path, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE from) {
  if (seam.disk != nullptr && seam.faults.refuse_new && disposition == CREATE_NEW) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE h = real_api.create_file(path, access, share, security, disposition, flags, from);
  if (h != INVALID_HANDLE_VALUE && disposition == CREATE_NEW) Rescan();
  return h;
}

BOOL WINAPI WatchedWriteFile(HANDLE h, LPCVOID p, DWORD n, LPDWORD done, LPOVERLAPPED o) {
  const BOOL ok = real_api.write_file(h, p, n, done, o);
  if (ok && *done > 0) {
    if (const int f = FileOf(h); f != kNone) {
      LARGE_INTEGER zero{}, end{};
      ::SetFilePointerEx(h, zero, &end, FILE_CURRENT);
      seam.disk->Write(f, static_cast<std::uint64_t>(end.QuadPart) - *done,
                       std::string_view(static_cast<const char*>(p), *done));
    }
  }
  return ok;
}

BOOL WINAPI WatchedSetEndOfFile(HANDLE h) {
  const BOOL ok = real_api.set_end_of_file(h);
  if (ok) {
    if (const int f = FileOf(h); f != kNone) {
      LARGE_INTEGER zero{}, end{};
      ::SetFilePointerEx(h, zero, &end, FILE_CURRENT);
      seam.disk->Resize(f, static_cast<std::uint64_t>(end.QuadPart));
    }
  }
  return ok;
}

BOOL WINAPI WatchedFlushFileBuffers(HANDLE h) {
  const bool folder = IsFolder(h);
  if (seam.Fails(folder ? "FlushFileBuffers(folder)" : "FlushFileBuffers(file)")) {
    ::SetLastError(static_cast<DWORD>(seam.faults.error));
    return FALSE;
  }
  const BOOL ok = real_api.flush_file_buffers(h);
  if (ok && seam.disk != nullptr) {
    if (folder) {
      seam.disk->SyncFolder();
    } else if (const int f = FileOf(h); f != kNone) {
      seam.disk->SyncFile(f);
    }
  }
  return ok;
}

BOOL WINAPI WatchedReplaceFile(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                               LPVOID exclude, LPVOID reserved) {
  const BOOL ok = real_api.replace_file(replaced, replacement, backup, flags, exclude, reserved);
  if (ok) {
    seam.Fails("ReplaceFileW");
    Rescan();
  }
  return ok;
}

BOOL WINAPI WatchedMoveFile(LPCWSTR from, LPCWSTR to, DWORD flags) {
  const BOOL ok = real_api.move_file(from, to, flags);
  if (ok) {
    seam.Fails("MoveFileExW");
    Rescan((flags & MOVEFILE_WRITE_THROUGH) != 0);
  }
  return ok;
}

BOOL WINAPI WatchedDeleteFile(LPCWSTR path) {
  const BOOL ok = real_api.delete_file(path);
  if (ok) Rescan();
  return ok;
}

// The half's calls go through the seam while this lives.
struct Watching {
  Watching() {
    win32::SaveApi& api = win32::SaveCallsApi();
    real_api = api;
    api.create_file = WatchedCreateFile;
    api.write_file = WatchedWriteFile;
    api.set_end_of_file = WatchedSetEndOfFile;
    api.flush_file_buffers = WatchedFlushFileBuffers;
    api.replace_file = WatchedReplaceFile;
    api.move_file = WatchedMoveFile;
    api.delete_file = WatchedDeleteFile;
  }
  ~Watching() { win32::SaveCallsApi() = real_api; }
};

enum class Half { kWin32 };
constexpr struct {
  const char* name;
  Half half;
} kHalves[] = {{"Win32", Half::kWin32}};
constexpr bool kJournaled = true;

// The Win32 half follows no link to nothing, and has no batch of its own: its group is the
// protocol's over its calls.
bool TakesWay(Half, Way way) { return way != Way::kDanglingLink; }

using Files = win32::WinFileSystem;
std::u16string PathOf(const TempDir& dir, const std::string& name) {
  return testing::U16(dir.path() + "\\" + name);
}
std::uint64_t IdOfPath(const TempDir& dir, const std::string& name) {
  const HANDLE h = ::CreateFileW(win32::FileCallPath(PathOf(dir, name)).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const std::uint64_t id = IdOf(h);
  ::CloseHandle(h);
  return id;
}
void Prepare(Files&, Way) {}
bool LinkTo(const TempDir&, const std::string&, const std::string&) { return false; }
void OpenFor(Files& files, int no, const TempDir& dir, const std::string& name, bool) {
  files.OpenOutput(no, PathOf(dir, name));
}
std::unique_ptr<FlushShare> NewShare() { return nullptr; }

#else

struct Watching {};

enum class Half {
  kLinux,         // the new file unnamed (O_TMPFILE) until it is named
  kLinuxNamed,    // a file system without unnamed files: a hidden name from the start
  kLinuxNoSwap,   // one that exchanges no names: the old file linked again before the rename
  kLinuxNoShare,  // one without a flush of its own (syncfs): each file flushed on its own
};
constexpr struct {
  const char* name;
  Half half;
} kHalves[] = {{"Linux", Half::kLinux},
               {"Linux without unnamed files", Half::kLinuxNamed},
               {"Linux without exchanges", Half::kLinuxNoSwap},
               {"Linux without a shared flush", Half::kLinuxNoShare}};
constexpr bool kJournaled = false;

bool TakesWay(Half, Way) { return true; }

using Files = PosixFileSystem;
std::u16string PathOf(const TempDir& dir, const std::string& name) { return dir.U(name); }
std::uint64_t IdOfPath(const TempDir& dir, const std::string& name) {
  struct stat st;
  return ::lstat((dir / name).c_str(), &st) == 0 ? st.st_ino : 0;
}
// A batch refuses output links; a single save follows them, as the window does.
void Prepare(Files& files, Way way) {
  if (way == Way::kBatch) files.RefuseOutputLinks();
}
bool LinkTo(const TempDir& dir, const std::string& name, const std::string& to) {
  return ::symlink(to.c_str(), (dir / name).c_str()) == 0;
}
// The batch's way for a new output: made without a look; the others as the single form.
void OpenFor(Files& files, int no, const TempDir& dir, const std::string& name, bool fresh) {
  if (fresh) {
    files.OpenUnlookedOutput(no, dir / name);
  } else {
    files.OpenOutput(no, PathOf(dir, name));
  }
}
std::unique_ptr<FlushShare> NewShare() { return std::make_unique<SharedFlushes>(); }
#endif

// A folder of the test's own, its files known to the model as they stand before the save.
class Scene {
 public:
  explicit Scene(Half half, Faults faults = {}) : disk_(kJournaled) {
    seam = Seam();
    seam.folder = dir_.path();
    seam.faults = faults;
#ifndef _WIN32
    if (half == Half::kLinuxNamed) seam.faults.no_unnamed = true;
    if (half == Half::kLinuxNoSwap) seam.faults.no_exchange = true;
    if (half == Half::kLinuxNoShare) {
      seam.faults.calls = {"syncfs"};
      seam.faults.error = ENOSYS;
    }
#else
    (void)half;
#endif
  }
  ~Scene() { seam = Seam(); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Before Watch: files that stand there, durable.
  void Existing(const std::string& name, const std::string& text) {
    testing::WriteBytes(dir_ / name, text);
    ids_.emplace_back(name, text, std::string());
  }
  bool ExistingLink(const std::string& name, const std::string& to) {
    if (!LinkTo(dir_, name, to)) return false;
    ids_.emplace_back(name, std::string(), to);
    return true;
  }
  // From now on every call of the half goes to the model, which looks at every state after
  // each.
  void Watch(std::vector<Watched>& paths, Found& found) {
    for (const auto& [name, text, to] : ids_) {
      seam.files[IdOfPath(dir_, name)] = disk_.Existing(name, text, to);
    }
    disk_.on_change = [&] { Look(disk_, paths, found); };
    seam.disk = &disk_;
  }
  const TempDir& dir() const { return dir_; }
  Disk& disk() { return disk_; }

 private:
  TempDir dir_;
  Disk disk_;
  std::vector<std::tuple<std::string, std::string, std::string>> ids_;
};

// Saves by one way on one half, looking at every state after every call. Fails the test
// where the half does not take the way as it should.
Found Replay(Half half, Way way) {
  Faults faults;
  faults.refuse_new = way == Way::kInPlace;
  Scene scene(half, faults);
  [[maybe_unused]] const Watching watching;
  Found found;
  std::vector<Watched> paths;
  const std::string text = NewText();
  Files files;
  Prepare(files, way);
  auto save = [&](const std::string& name) {
    OpenFor(files, 2, scene.dir(), name, false);
    files.Print(2, text);
    files.Close(2);
  };
  switch (way) {
    case Way::kNew:
      paths = {{"out.asm", std::nullopt, text}};
      scene.Watch(paths, found);
      save("out.asm");
      break;
    case Way::kReplace:
    case Way::kInPlace:
      scene.Existing("out.asm", OldText());
      paths = {{"out.asm", OldText(), text}};
      scene.Watch(paths, found);
      save("out.asm");
      break;
    case Way::kDanglingLink:
      if (!scene.ExistingLink("out.asm", "target.asm")) {
        ADD_FAILURE() << "no symbolic link";
        return found;
      }
      paths = {{"out.asm", std::nullopt, text}};
      scene.Watch(paths, found);
      save("out.asm");
      break;
    case Way::kBatch: {
      // The batch's group: a new file and two replacements in one folder.
      scene.Existing("b.asm", OldText());
      scene.Existing("c.asm", OldText());
      paths = {
          {"a.asm", std::nullopt, text}, {"b.asm", OldText(), text}, {"c.asm", OldText(), text}};
      scene.Watch(paths, found);
      const std::unique_ptr<FlushShare> share = NewShare();
      SaveGroup group(share.get());
      for (const Watched& w : paths) {
        OpenFor(files, 2, scene.dir(), w.name, !w.old_text);
        files.Print(2, text);
        files.CloseInto(2, group);
      }
      const std::vector<std::exception_ptr> failed = group.Commit();
      for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_FALSE(failed[i]) << paths[i].name;
      break;
    }
  }
  for (Watched& w : paths) w.saved = true;
  Look(scene.disk(), paths, found);
  seam.disk = nullptr;
  // The saves ran the way that was meant, and left the new text.
  for (const Watched& w : paths) {
    const std::string target = way == Way::kDanglingLink ? "target.asm" : w.name;
    EXPECT_EQ(testing::ReadBytes(scene.dir() / target), text) << target;
  }
#ifndef _WIN32
  // Where the folder's file system makes unnamed files at all.
  const int probe = ::open(scene.dir().path().c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
  if (probe >= 0) ::close(probe);
  if ((half == Half::kLinux || half == Half::kLinuxNoShare) && way != Way::kInPlace && probe >= 0) {
    EXPECT_GT(seam.unnamed_made, 0) << "no file was made without a name";
  }
#endif
  EXPECT_EQ(testing::ListFolder(scene.dir().path()).size(),
            paths.size() + (way == Way::kDanglingLink ? 1 : 0))
      << "a file left behind";
  return found;
}

// Every build of this suite runs it: the one of the real halves must pass it, each mutant
// build must fail it (tests/CMakeLists.txt).
TEST(CrashSimTest, EveryWayLeavesTheOldTextOrTheNewAtAnyCut) {
  for (const auto& h : kHalves) {
    for (const WayCase& w : kWays) {
      if (!TakesWay(h.half, w.way)) continue;
      SCOPED_TRACE(std::string(h.name) + ", " + w.name);
      const Found found = Replay(h.half, w.way);
      SCOPED_TRACE(found.first);
      EXPECT_FALSE(found.lost_after_success);
      if (w.way == Way::kInPlace) {
        EXPECT_EQ(found.torn, InPlaceTornStates());  // the documented exception, and no more
      } else {
        EXPECT_EQ(found.torn, std::set<std::string>{});
      }
    }
  }
}

#ifndef _WIN32

// What a save made of a file, as the folder shows it afterwards.
enum class Left {
  kWritten,  // the new text, reported written
  kOld,      // reported failed before the name: the old text, or nothing where none was
  kInPlace,  // reported failed after the name: the new text, and a line that says so
};

struct FlushFault {
  const char* name;
  std::set<std::string> calls;  // the calls that fail (as the seam logs them)
  int error;
  bool batch;  // two new files and a replacement by one batch; one replacement otherwise
  Left left;   // for every file
  // A call that must, or must not, come after the first failing one ("" for none).
  std::string then, never;
  bool fuse = false;  // the folder is on FUSE
};

const FlushFault kFlushFaults[] = {
    // The folder's flush fails once the name is in place: said as such, not hidden behind a
    // flush of the whole file system, and a batch takes no such file again ("exists; use
    // --force" would be a lie).
    {"folder flush fails", {"fsync(folder)"}, EIO, false, Left::kInPlace, "", "syncfs"},
    {"folder flush fails in a batch", {"fsync(folder)"}, EIO, true, Left::kInPlace, "", ""},
    // A folder that takes no flush: the whole file system's serves instead.
    {"folder takes no flush", {"fsync(folder)"}, EINVAL, false, Left::kWritten, "syncfs", ""},
    // A file's flush fails, even as "unsupported": nothing is named.
    {"file flush refused", {"fsync(file)"}, EINVAL, false, Left::kOld, "", ""},
    // A batch's file whose own write-back failed, though the shared flush served.
    {"own write-back fails in a batch", {"sync_file_range"}, EIO, true, Left::kOld, "", ""},
    // A FUSE server that fails every flush, which a flush of the whole file system never
    // reaches: no file counts as written.
    {"FUSE server fails every flush",
     {"fsync(file)", "fsync(folder)", "fdatasync", "sync_file_range"},
     EIO,
     false,
     Left::kOld,
     "",
     "",
     true},
    {"FUSE server fails every flush in a batch",
     {"fsync(file)", "fsync(folder)", "fdatasync", "sync_file_range"},
     EIO,
     true,
     Left::kOld,
     "",
     "",
     true},
};

void PrintTo(const FlushFault& f, std::ostream* os) { *os << f.name; }

// Standard error, where a batch writes its lines, goes to `path` while this lives.
class CapturedErrors {
 public:
  explicit CapturedErrors(const std::string& path) : saved_(::dup(2)), path_(path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedErrors() { Restore(); }
  CapturedErrors(const CapturedErrors&) = delete;
  CapturedErrors& operator=(const CapturedErrors&) = delete;
  std::string Take() {
    Restore();
    return testing::ReadBytes(path_);
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  int saved_;
  std::string path_;
};

class FlushFaultTest : public ::testing::TestWithParam<FlushFault> {};

TEST_P(FlushFaultTest, ReportsWhatTheFileIsLeftAs) {
  const FlushFault& f = GetParam();
  Faults faults;
  faults.calls = f.calls;
  faults.error = f.error;
  faults.fuse = f.fuse;
  Scene scene(Half::kLinux, faults);
  TempDir inputs;
  const std::string source = "mov ax, 1 ; one\r\n";
  const std::string text = "mov ax, 1 \r\n";
  const std::vector<std::string> names = f.batch
                                             ? std::vector<std::string>{"a.asm", "b.asm", "c.asm"}
                                             : std::vector<std::string>{"c.asm"};
  for (const std::string& n : names) testing::WriteBytes(inputs / n, source);
  scene.Existing("c.asm", "old\r\n");
  std::vector<Watched> none;
  Found found;
  scene.Watch(none, found);
  std::string said;
  int status = 0;
  if (f.batch) {
    BatchRequest request;
    request.target_dir = scene.dir().path();
    for (const std::string& n : names) request.files.push_back(inputs / n);
    request.force = true;
    request.jobs = 2;
    CapturedErrors errors(inputs / "errors");
    status = StripBatchOnLinux(request);
    said = errors.Take();
  } else {
    StripRequest request;
    request.input = inputs / "c.asm";
    request.output = scene.dir() / "c.asm";
    request.force = true;
    PosixFileSystem files;
    const StripOutcome outcome = StripFile(request, files, ProcessorsAvailable());
    status = outcome.status;
    said = outcome.message.empty() ? "" : outcome.message + "\n";
  }
  seam.disk = nullptr;
  EXPECT_EQ(status, f.left == Left::kWritten ? kExitWritten : kExitFailure) << said;
  const auto lines = static_cast<std::size_t>(std::count(said.begin(), said.end(), '\n'));
  EXPECT_EQ(lines, f.left == Left::kWritten ? 0 : names.size()) << said;
  EXPECT_EQ(said.find("exists"), std::string::npos) << said;
  EXPECT_EQ(said.find("is written but may not survive a power cut") != std::string::npos,
            f.left == Left::kInPlace)
      << said;
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    const std::string out = scene.dir() / n;
    if (f.left != Left::kOld) {
      EXPECT_EQ(testing::ReadBytes(out), text);
    } else if (n == "c.asm") {
      EXPECT_EQ(testing::ReadBytes(out), "old\r\n");
    } else {
      EXPECT_FALSE(testing::Exists(out));
    }
  }
  EXPECT_EQ(testing::ListFolder(scene.dir().path()).size(),
            f.left == Left::kOld ? std::size_t{1} : names.size())
      << "a file left behind";
  // What came after the first failure.
  const auto failed = std::find_if(seam.log.begin(), seam.log.end(),
                                   [&](const std::string& c) { return f.calls.count(c) != 0; });
  ASSERT_NE(failed, seam.log.end()) << "the fault was never met";
  const std::vector<std::string> after(failed + 1, seam.log.end());
  if (!f.then.empty()) {
    EXPECT_NE(std::find(after.begin(), after.end(), f.then), after.end());
  }
  if (!f.never.empty()) {
    EXPECT_EQ(std::find(after.begin(), after.end(), f.never), after.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Flushes, FlushFaultTest, ::testing::ValuesIn(kFlushFaults),
                         [](const auto& p) {
                           std::string name = p.param.name;
                           for (char& c : name) {
                             if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
                           }
                           return name;
                         });

#endif

}  // namespace
}  // namespace tarvelin
