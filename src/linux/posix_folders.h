#pragma once

#include "platform/folders.h"

namespace tarvelin {

// Folders on Linux: each folder held open by a descriptor, the next opened within it
// (openat, O_NOFOLLOW), so that a walk never leaves the tree through a name changed under it.
class PosixFolders final : public Folders {
 public:
  bool IsFolder(const std::string& path) override;
  std::unique_ptr<Folder> Open(const std::string& path) override;
  std::unique_ptr<Folder> OpenIn(Folder& parent, const std::string& name) override;
  void List(Folder& folder, std::vector<FolderEntry>& entries) override;
  std::unique_ptr<Folder> MakeIn(Folder& parent, const std::string& name, Made& made) override;
  void Flush(Folder& folder) override;
  std::vector<FolderId> Ancestry(const std::string& path) override;
};

}  // namespace tarvelin
