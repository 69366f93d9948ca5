#pragma once

// The system calls under the POSIX save, each piece on its own, for the save calls of
// posix_files.cpp; the order of steps is the portable one of textfile/save_protocol.h:
//
//   new file beside the path, with no name yet ──> takes over owner, mode, attributes
//        ──> written ──> a hidden name (a replacement, or a file flushed on its own)
//        ──> flushed ──> committed: renamed or linked in where none may be replaced, or
//        exchanged with the old file ──> its folder flushed ──> (a file linked in without
//        a name before) flushed again, for its link count ──> the old file, now under the
//        new one's hidden name, removed
//   (last resort) the whole text at hand ──> its space reserved ──> written over the file

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <string_view>

#include "linux/fd.h"

namespace tarvelin {

// Taken around the calls that create, commit or first look up an output's name. The kernel
// makes these one at a time for each folder anyway, and its folder lock, contended by many
// threads of a batch that writes one folder, costs more than this one. The calls are short,
// so a thread that finds the gate taken waits a moment awake before it sleeps: a wake-up
// costs more than the call, and a plain mutex made the batch a fifth slower (measured:
// bench/README.md, "Measured constants").
class NameGateLock {
 public:
  void lock();
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};
NameGateLock& NameGate();

// The process's umask, read once.
mode_t CurrentUmask();

// Creates a new file in the folder `dir` for a save. Where the file system can, the file has
// no name (`name` left empty) until LinkTemp gives it one, so that a
// program killed part way leaves nothing; otherwise it is a fresh hidden file, its name in
// `name`, held for the signal handler (save_signals.h). Invalid, with errno set, when none
// can be made.
Fd CreateTempIn(int dir, std::string& name);

// Gives the unnamed file `fd` in the folder `dir` a fresh hidden name, `name`, held for the
// signal handler. Returns 0 or the errno.
int NameUnnamed(int dir, int fd, std::string& name);

// Gives the unnamed file `fd` the name `name` in the folder `dir`, only if nothing stands
// there (EEXIST otherwise). Returns 0 or the errno.
int LinkTemp(int dir, int fd, const std::string& name);

// Gives the new file `fd` the owner, group and permissions of the old one (`old` null: those
// of a fresh file under the umask), then the old file's extended attributes, its ACL among
// them. Returns 0 or the errno: attributes of the user's own namespace and the ACL must come
// over; others that the user may not set are passed over.
int TakeOverAttributes(int fd, const char* old_path, const struct stat* old);

// Commits `temp` under `name` in the folder `dir`, replacing whatever stands there, or, with
// `replace` false, only if nothing does (EEXIST otherwise). The held temporary file is let
// go once it has its name. A file replaced keeps a link under a hidden name, `old` (empty:
// none), held for the signal handler, for the caller to remove once the new name is durable:
// exchanged with the new file where the file system can, linked again before the rename
// elsewhere. A plain rename over it would drop its link count to nothing at once, and on a
// file system without a journal that count may reach the disk before the folder does: a
// power cut would then leave the name pointing at a freed file, neither text. Returns 0 or
// the errno.
int CommitTemp(int dir, const std::string& temp, const std::string& name, bool replace,
               std::string& old);

// Whether a sticky folder (such as /tmp) keeps this user from renaming over `file`.
bool StickyFolderRefusesRename(const struct stat& folder, const struct stat& file);

// Reserves the space for `size` bytes in the file `fd`, of `old_size` bytes, changing
// neither its length nor its content, so that a full disk fails before the old content
// changes. Returns 0 or the errno.
int ReserveInPlace(int fd, off_t size, off_t old_size);

// Writes `bytes` over the whole file `fd` and cuts it to their length. Returns 0 or the errno.
int WriteOverInPlace(int fd, std::string_view bytes);

// The path at which a chain of links from `path` ends, where nothing exists yet. Returns 0
// or the errno (ELOOP for a chain that never ends).
int DanglingLinkTarget(const std::string& path, std::string& target);

// Writes everything, across short writes; returns 0 or the errno.
int WriteAll(int fd, const char* p, std::size_t n);

}  // namespace tarvelin
