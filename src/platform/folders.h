#pragma once

// What a walk of a tree asks of the file system, and nothing more: folders opened by name
// inside folders already open, never through a symbolic link; their entries with their kinds
// as they stand; folders made, and their new names made durable.
//
//   TreeWalk ──> Folders ──> the system's calls (one half a system)
//
// Every failure is a PlatformError whose text is the system's reason alone ("Permission
// denied"), so that the caller names the folder in its own words.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvelin {

enum class EntryKind {
  kFile,    // a regular file
  kFolder,  // a folder
  kLink,    // a symbolic link, to whatever
  kOther,   // a FIFO, a device, a socket
};

struct FolderEntry {
  std::string name;
  EntryKind kind;
};

// A folder's identity on its system, whatever the names that lead to it.
struct FolderId {
  std::uint64_t device = 0;
  std::uint64_t node = 0;
  friend bool operator==(const FolderId&, const FolderId&) = default;
};

class Folders {
 public:
  // An open folder; closed when destroyed.
  class Folder {
   public:
    virtual ~Folder() = default;
  };

  enum class Made {
    kMade,   // new: its name in the parent is not durable until the parent is flushed
    kFound,  // a folder stood there already
    kLink,   // a symbolic link stands there: nothing opened
  };

  virtual ~Folders() = default;

  // Whether `path` names a folder, links followed (a name that the user gave).
  virtual bool IsFolder(const std::string& path) = 0;
  // Opens the folder at `path`, links followed.
  virtual std::unique_ptr<Folder> Open(const std::string& path) = 0;
  // Opens the folder `name` of `parent`; a symbolic link there is not followed but fails.
  virtual std::unique_ptr<Folder> OpenIn(Folder& parent, const std::string& name) = 0;
  // Every entry of `folder` but `.` and `..`, in no order, each of the kind it is itself.
  virtual void List(Folder& folder, std::vector<FolderEntry>& entries) = 0;
  // Makes the folder `name` in `parent` (permissions from the umask), or takes the folder
  // that stands there, and opens it; null where a symbolic link stands there.
  virtual std::unique_ptr<Folder> MakeIn(Folder& parent, const std::string& name, Made& made) = 0;
  // Makes the names made in `folder` durable, and the folder's own metadata.
  virtual void Flush(Folder& folder) = 0;
  // A name as a folder tells names apart: two names with one key are one entry (on Windows,
  // names that differ only in letter case).
  virtual std::string NameKey(const std::string& name) { return name; }
  // The folder at `path` (links followed) and every folder above it, up to the root, nearest
  // first; empty where `path` names no folder that can be reached.
  virtual std::vector<FolderId> Ancestry(const std::string& path) = 0;
};

}  // namespace tarvelin
