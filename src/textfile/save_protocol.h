#pragma once

// The save of both platforms: one order of steps over a handful of system calls, so that a
// save either completes or changes nothing, whichever platform runs it:
//
//   what stands at the path ──> nothing: a new file beside it, committed without replacing
//                          ├─> a file: a new file beside it, committed by replacing the old
//                          │     └─> (last resort, where the folder takes no new file) the
//                          │         whole text at hand ──> its space reserved ──> written over
//                          └─> a device or a pipe: written as the bytes come
//   any failure on the way ──> discarded: the new file removed, the old one as it was
//
// A new file is flushed before it takes the name, and the name and whatever the commit changed
// of the file itself (its link count) are flushed before the save counts as done, so that a
// power cut at any instant leaves the old text or the new one (tests/crash_sim_test.cpp
// replays every way of each half's real calls under the weakest persistence POSIX allows).
// Only the last resort cannot promise that: a cut during its write leaves a mix. A flush that
// fails once the name is in place is reported as such (NotDurableError): the new text is
// there, but may not outlast a power cut.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "textfile/file_table.h"
#include "textfile/text_writer.h"

namespace tarvelin {

// A failure after the new file took its name: the new text is in place, but its folder or its
// own record could not be flushed, so a power cut may still lose it. Nothing is undone (the
// old text is gone from the name already), and nothing should be tried again as if the file
// had not been written.
class NotDurableError : public PlatformError {
 public:
  using PlatformError::PlatformError;
};

// Memory ran out after the new file took its name: as with a NotDurableError, the new text is
// in place but its flushes may not all have run. It carries nothing, so that making it takes
// no memory but the exception's own.
class OutOfMemoryAfterName : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "memory exhausted"; }
};

// The line of a NotDurableError for the file `quoted` (already quoted as the platform quotes
// names), `reason` the system's.
std::string NotDurableLine(std::string_view quoted, std::string_view reason);

// Whether `failure` came once the name was in place: a NotDurableError or an
// OutOfMemoryAfterName.
bool NameInPlace(const std::exception_ptr& failure) noexcept;

// What stands at the path that a save goes to.
enum class SaveTarget {
  kNothing,  // no file: one is made that takes the name only where still none stands
  kFile,     // a regular file, to be replaced
  kDevice,   // a device, a pipe or standard output: nothing to replace, only to write to
};

// The system calls of one save to one path, on one platform. Each call that fails throws the
// platform's PlatformError, with the message and number that the platform gives it. The
// protocol calls them in its order only, and Discard whatever happened before.
class SaveCalls {
 public:
  virtual ~SaveCalls() = default;

  // What stands at the path; throws where nothing may be saved there (a folder, a file that
  // is not the user's to replace, a device that saves nothing).
  virtual SaveTarget Examine() = 0;
  // Throws the failure of a file that stands where none may be replaced.
  [[noreturn]] virtual void RefuseExisting() = 0;
  // Opens the device for writing.
  virtual void OpenDevice() = 0;
  // Makes a new file beside the path, with the attributes that the saved file is to have
  // (`replacing`: those of the file it replaces). False, only where `replacing`, when the
  // folder takes no new file but the old file itself may be written.
  virtual bool CreateTemp(bool replacing) = 0;
  // Opens the old file itself for writing, changing nothing of it yet.
  virtual void OpenInPlace() = 0;

  // Writes all of [p, p+n) to what is open.
  virtual void Write(const char* p, std::size_t n) = 0;
  // Reserves the space for `size` bytes in the old file, changing neither its length nor its
  // content, so that a full disk fails before the old text changes.
  virtual void Reserve(std::uint64_t size) = 0;
  // Writes `bytes` over the old file from its start and cuts it to their length.
  virtual void WriteOver(std::string_view bytes) = 0;
  // Readies a new file for its flush, before it: `alone`, flushed on its own (Sync), not by
  // a group's shared flush. A file that has no name may take a hidden one here, where that
  // spares a flush after the commit: its flush then writes its link count with its data.
  virtual void PrepareFlush(bool /*alone*/) {}
  // Makes what was written durable.
  virtual void Sync() = 0;
  // The file's own flush of its data once a shared flush of its file system has served
  // (SyncFileSystem): its pages are clean by then, so it costs little, and it reports a
  // write-back failure of this file, which the shared flush may have reported to another
  // caller or to none.
  virtual void SyncData() { Sync(); }
  // Closes what is open.
  virtual void CloseOutput() = 0;
  // Gives the new file the path's name: `replace`, over the file that stands there; otherwise
  // only if none stands there (failing if one came meanwhile).
  virtual void Commit(bool replace) = 0;
  // Makes the name that Commit gave durable: its folder flushed, or the whole file system
  // where the folder cannot be opened or takes no flush. Throws NotDurableError.
  virtual void SyncName() = 0;
  // Whether Commit changed something of the new file itself that its folder's flush does not
  // make durable: the link count of a file that had no name until Commit, which on a file
  // system without a journal only the file's own flush, or one of the whole file system,
  // writes.
  virtual bool CommitChangedFile() { return false; }
  // Makes that durable by the file's own flush. Throws NotDurableError.
  virtual void SyncCommitted() {}

  // For flushes shared by a SaveGroup: the file system and the folder that the new file is
  // in (equal keys, the same one; empty: share with none, as where a flush of the whole file
  // system does not reach the place that keeps the files), and one flush of every file's data
  // and records on that file system, false where there is none and each file's own serves.
  // FileSystemKey is asked while the file is open.
  virtual std::string FileSystemKey() { return {}; }
  virtual std::string FolderKey() { return {}; }
  virtual bool SyncFileSystem() { return false; }
  // Closes what is open and removes the new file, if there is one. Never fails.
  virtual void Discard() noexcept = 0;
  // Throws the failure of a text too large to hold in memory.
  [[noreturn]] virtual void OutOfMemory() = 0;
};

// How the written bytes become the file's at Close.
enum class SaveWay {
  kDirect,     // a device: the bytes go out as they come
  kReplace,    // a new file beside the old one, put in its place
  kCreate,     // a new file that takes a name where none stands, and never replaces one
  kOverwrite,  // the last resort: the old file itself, written over once all is at hand
};

// Chooses the way of a save by what stands at the path, and opens what the text goes to.
SaveWay OpenSave(SaveCalls& calls, bool may_replace);

class SaveGroup;

// An output file that is saved by the protocol: Print writes into the chosen way, Close
// commits, and a failure anywhere, or a file never closed, discards.
class SaveFile final : public OpenFile, private ByteSink {
 public:
  // Chooses the way and opens it (see OpenSave); throws, having discarded, when it fails.
  // `path` names the file in messages.
  SaveFile(std::unique_ptr<SaveCalls> calls, std::string path, bool may_replace);
  ~SaveFile() override;

  void Print(std::string_view bytes) override;
  void Close() override;
  // A new file, written whole, goes to `group` for its flushes and its commit; any other way
  // closes here as by Close.
  void CloseInto(SaveGroup& group) override;

  SaveWay way() const { return way_; }

 private:
  void Write(const char* p, std::size_t n) override;
  void Discard() noexcept;

  std::unique_ptr<SaveCalls> calls_;
  SaveWay way_;
  TextWriter writer_;
  std::string whole_;  // for kOverwrite: every byte, until Close writes them
  bool open_ = true;
};

// The flushes of whole file systems and of folders, shared by the groups that many threads
// commit at once: one flush serves every group that asked for it before it began.
class FlushShare {
 public:
  virtual ~FlushShare() = default;
  // Whether every write that `calls`' file, and any other, finished before this call is now
  // durable on its file system (`key`, as FileSystemKey gives it): true once a flush of that
  // file system that began after the call has served, run on this thread or on another (as
  // SaveCalls::SyncFileSystem, of this file or of another file on it). False where none
  // serves: each file's own Sync is then needed.
  virtual bool Flush(const std::string& key, SaveCalls& calls) = 0;
  // The same for the names given in the folder `key` (as FolderKey gives it): true once a
  // flush of that folder (SaveCalls::SyncName) that began after the call has served.
  virtual bool FlushFolder(const std::string& key, SaveCalls& calls) = 0;
};

// New files that are flushed together, as a batch saves them: each written whole and added
// (SaveFile::CloseInto), then Commit makes the data of all of them durable at once (one
// flush of their file system where the platform has one, and each file's own flush of its
// data after it), gives each its name, flushes each folder once, then what each commit
// changed of its file, and only then counts a file as saved. No file takes its name before
// its data is durable, and none counts as saved before its name and its own record are.
class SaveGroup {
 public:
  // `share`: where flushes of file systems are shared with other groups; null: this group's
  // own.
  explicit SaveGroup(FlushShare* share = nullptr) : share_(share) {}
  SaveGroup(const SaveGroup&) = delete;
  SaveGroup& operator=(const SaveGroup&) = delete;
  ~SaveGroup();  // discards what was not committed

  std::size_t size() const { return files_.size(); }
  void Add(std::unique_ptr<SaveCalls> calls, bool replace);
  // Commits every file, and empties the group. For each file, in the order of Add: null where
  // it is saved, its failure otherwise (NameInPlace once it took its name). Throws only where
  // memory runs out before any file takes its name, having discarded them all.
  std::vector<std::exception_ptr> Commit();

 private:
  struct Pending {
    std::unique_ptr<SaveCalls> calls;
    bool replace;
  };
  std::vector<Pending> files_;
  FlushShare* share_;
};

}  // namespace tarvelin
