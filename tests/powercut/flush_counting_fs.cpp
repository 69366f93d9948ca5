// A pass-through FUSE file system over a folder that writes down every flush a file gets.
//
//   flush_counting_fs [--fail-fsync | --fail-fsyncdir] FOLDER LOG MOUNTPOINT
//
// Every call goes to the same name under FOLDER. Each fsync, fdatasync, close-time flush and
// folder flush that the kernel hands over is appended to LOG, one line a call, "OP INODE"
// with the inode of the file under FOLDER, so that a file is found by its final inode
// whatever names it had on the way. With --fail-fsync every fsync and fdatasync of a file
// fails with EIO, as a network disk's would when its server has lost the data; with
// --fail-fsyncdir every flush of a folder does. Runs in the foreground until the mount is
// taken away.

#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Serves a mount by turning each FUSE call into the matching system call under one folder, and
// logs the flushes as they arrive. Calls that come with a name resolve it against the descriptor
// in root, or through Full where a whole path is needed. An opened file or folder travels in
// fi->fh, as a descriptor or a DIR pointer, from the call that opens it to the one that releases
// it. main sets these globals before fuse_main starts, and the handlers only read them, so the
// server's threads share them without a lock.
int root = -1;
int log_fd = -1;
bool fail_fsync = false;
bool fail_fsyncdir = false;
// The folder as the command line gave it, for the calls that go by whole path: truncate and the
// extended attributes.
std::string folder;

// The name under the folder: "/" is the folder itself.
const char* Rel(const char* path) { return path[1] == '\0' ? "." : path + 1; }
// FUSE paths begin with a slash, so none is added: "/data" and "/a/b" give "/data/a/b".
std::string Full(const char* path) { return folder + path; }
// FUSE wants a failure as a negative errno: ENOENT, which is 2, goes back as -2. Nothing may run
// between the system call and this, or errno could be another call's.
int Result(int r) { return r < 0 ? -errno : 0; }

// The inode comes from the open descriptor, not from a name, so it holds even after a rename or an
// unlink. When fstat fails, no line is written.
void Note(const char* op, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  // Room for the longest line: "fdatasync", a space, 20 digits of a 64-bit inode, the newline and
  // the closing zero make 32 bytes.
  char line[64];
  const int n =
      std::snprintf(line, sizeof line, "%s %llu\n", op, static_cast<unsigned long long>(st.st_ino));
  // One write with O_APPEND: lines of the server's threads never mix.
  if (::write(log_fd, line, static_cast<size_t>(n)) != n) std::perror("flush_counting_fs: log");
}

void* Init(fuse_conn_info*, fuse_config* cfg) {
  // Hands out the st_ino that GetAttr fills in, where libfuse would otherwise make up its own. An
  // inode read through the mount is then the one in the log.
  cfg->use_ino = 1;
  // Every call reaches the server: nothing is answered from the kernel's caches of names.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  return nullptr;
}

// With an open file the descriptor answers, whatever has become of the name. Without one, a
// symbolic link is described itself, not what it points to.
int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  if (fi != nullptr) return Result(::fstat(static_cast<int>(fi->fh), st));
  return Result(::fstatat(root, Rel(path), st, AT_SYMLINK_NOFOLLOW));
}

int Access(const char* path, int mask) { return Result(::faccessat(root, Rel(path), mask, 0)); }

int ReadLink(const char* path, char* buf, size_t size) {
  // readlinkat writes no closing zero, so one byte is kept back for it. A longer target is cut,
  // not refused: a size of 5 turns "abcdefg" into "abcd".
  const ssize_t n = ::readlinkat(root, Rel(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

int MkNod(const char* path, mode_t mode, dev_t dev) {
  return Result(::mknodat(root, Rel(path), mode, dev));
}
int MkDir(const char* path, mode_t mode) { return Result(::mkdirat(root, Rel(path), mode)); }
int Unlink(const char* path) { return Result(::unlinkat(root, Rel(path), 0)); }
int RmDir(const char* path) { return Result(::unlinkat(root, Rel(path), AT_REMOVEDIR)); }
int SymLink(const char* target, const char* path) {
  return Result(::symlinkat(target, root, Rel(path)));
}
// The flags go through to renameat2, so a rename that must not replace a file keeps that condition
// under the folder.
int Rename(const char* from, const char* to, unsigned int flags) {
  return Result(::renameat2(root, Rel(from), root, Rel(to), flags));
}
int Link(const char* from, const char* to) {
  return Result(::linkat(root, Rel(from), root, Rel(to), 0));
}

int ChMod(const char* path, mode_t mode, fuse_file_info* fi) {
  if (fi != nullptr) return Result(::fchmod(static_cast<int>(fi->fh), mode));
  return Result(::fchmodat(root, Rel(path), mode, 0));
}

int ChOwn(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  if (fi != nullptr) return Result(::fchown(static_cast<int>(fi->fh), uid, gid));
  return Result(::fchownat(root, Rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi != nullptr) return Result(::ftruncate(static_cast<int>(fi->fh), size));
  // truncate has no form that takes a folder descriptor, hence the whole path.
  return Result(::truncate(Full(path).c_str(), size));
}

int UTimeNs(const char* path, const timespec tv[2], fuse_file_info* fi) {
  if (fi != nullptr) return Result(::futimens(static_cast<int>(fi->fh), tv));
  return Result(::utimensat(root, Rel(path), tv, AT_SYMLINK_NOFOLLOW));
}

int Open(const char* path, fuse_file_info* fi) {
  const int fd = ::openat(root, Rel(path), fi->flags);
  if (fd < 0) return -errno;
  // The descriptor belongs to this open from here on, and Release closes it.
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  const int fd = ::openat(root, Rel(path), fi->flags | O_CREAT, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Read(const char*, char* buf, size_t size, off_t at, fuse_file_info* fi) {
  // The offset goes with the call, so reads in parallel on one descriptor do not disturb each
  // other's position. At the end of the file the count is 0.
  const ssize_t n = ::pread(static_cast<int>(fi->fh), buf, size, at);
  return n < 0 ? -errno : static_cast<int>(n);
}

int Write(const char*, const char* buf, size_t size, off_t at, fuse_file_info* fi) {
  const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buf, size, at);
  return n < 0 ? -errno : static_cast<int>(n);
}

int StatFs(const char*, struct statvfs* st) { return Result(::fstatvfs(root, st)); }

// Comes at each close of a descriptor, so one open that was duplicated can log several lines. The
// file itself stays open until Release.
int Flush(const char*, fuse_file_info* fi) {
  Note("flush", static_cast<int>(fi->fh));
  return 0;
}

int Release(const char*, fuse_file_info* fi) { return Result(::close(static_cast<int>(fi->fh))); }

int FSync(const char*, int datasync, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  // Logged before the scripted failure, so a flush that is refused still leaves its line. The real
  // flush is then not made.
  Note(datasync != 0 ? "fdatasync" : "fsync", fd);
  if (fail_fsync) return -EIO;
  return Result(datasync != 0 ? ::fdatasync(fd) : ::fsync(fd));
}

int FAllocate(const char*, int mode, off_t at, off_t length, fuse_file_info* fi) {
  return Result(::fallocate(static_cast<int>(fi->fh), mode, at, length));
}

int SetXAttr(const char* path, const char* name, const char* value, size_t size, int flags) {
  return Result(::lsetxattr(Full(path).c_str(), name, value, size, flags));
}
// A size of 0 asks for the length alone, and lgetxattr's answer to that is passed back unchanged.
int GetXAttr(const char* path, const char* name, char* value, size_t size) {
  const ssize_t n = ::lgetxattr(Full(path).c_str(), name, value, size);
  return n < 0 ? -errno : static_cast<int>(n);
}
int ListXAttr(const char* path, char* list, size_t size) {
  const ssize_t n = ::llistxattr(Full(path).c_str(), list, size);
  return n < 0 ? -errno : static_cast<int>(n);
}
int RemoveXAttr(const char* path, const char* name) {
  return Result(::lremovexattr(Full(path).c_str(), name));
}

int OpenDir(const char* path, fuse_file_info* fi) {
  const int fd = ::openat(root, Rel(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // close may change errno, so the reason is kept first. The descriptor is still ours here, as
    // only a successful fdopendir takes it over.
    const int err = errno;
    ::close(fd);
    return -err;
  }
  fi->fh = reinterpret_cast<uint64_t>(dir);
  return 0;
}

// Lists the whole folder in each call and ignores the offset: the 0 given to fill as the next
// offset tells libfuse to do the paging itself. The rewind lets the same open folder be listed
// again.
int ReadDir(const char*, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info* fi,
            fuse_readdir_flags) {
  DIR* dir = reinterpret_cast<DIR*>(fi->fh);
  ::rewinddir(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (fill(buf, e->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

int ReleaseDir(const char*, fuse_file_info* fi) {
  return Result(::closedir(reinterpret_cast<DIR*>(fi->fh)));
}

// The descriptor is borrowed from the DIR and must not be closed here. The datasync argument is
// ignored: the log says "fsyncdir" and a full fsync is made either way.
int FSyncDir(const char*, int, fuse_file_info* fi) {
  const int fd = ::dirfd(reinterpret_cast<DIR*>(fi->fh));
  Note("fsyncdir", fd);
  if (fail_fsyncdir) return -EIO;
  return Result(::fsync(fd));
}

}  // namespace

int main(int argc, char** argv) {
  int at = 1;
  if (at < argc && std::strcmp(argv[at], "--fail-fsync") == 0) {
    fail_fsync = true;
    ++at;
  } else if (at < argc && std::strcmp(argv[at], "--fail-fsyncdir") == 0) {
    fail_fsyncdir = true;
    ++at;
  }
  // One option at most: with it argc is 5 and at is 2, which leaves the three names. Giving both
  // options leaves four and ends in the usage text.
  if (argc - at != 3) {
    std::fputs("usage: flush_counting_fs [--fail-fsync | --fail-fsyncdir] FOLDER LOG MOUNTPOINT\n",
               stderr);
    return 2;
  }
  folder = argv[at];
  root = ::open(argv[at], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Appends to a log that is already there, so lines of an earlier run stay in it.
  log_fd = ::open(argv[at + 1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (root < 0 || log_fd < 0) {
    std::perror("flush_counting_fs");
    return 2;
  }
  fuse_operations ops{};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.access = Access;
  ops.readlink = ReadLink;
  ops.mknod = MkNod;
  ops.mkdir = MkDir;
  ops.unlink = Unlink;
  ops.rmdir = RmDir;
  ops.symlink = SymLink;
  ops.rename = Rename;
  ops.link = Link;
  ops.chmod = ChMod;
  ops.chown = ChOwn;
  ops.truncate = Truncate;
  ops.utimens = UTimeNs;
  ops.open = Open;
  ops.create = Create;
  ops.read = Read;
  ops.write = Write;
  ops.statfs = StatFs;
  ops.flush = Flush;
  ops.release = Release;
  ops.fsync = FSync;
  ops.fallocate = FAllocate;
  ops.setxattr = SetXAttr;
  ops.getxattr = GetXAttr;
  ops.listxattr = ListXAttr;
  ops.removexattr = RemoveXAttr;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.releasedir = ReleaseDir;
  ops.fsyncdir = FSyncDir;
  char name[] = "flush_counting_fs";
  char foreground[] = "-f";
  char options[] = "-o";
  // default_permissions has the kernel check owners and modes itself before it hands a call over.
  char fsname[] = "fsname=flush_counting_fs,default_permissions";
  char* args[] = {name, foreground, options, fsname, argv[at + 2], nullptr};
  // The 5 leaves out the closing null pointer.
  return fuse_main(5, args, &ops, nullptr);
}
