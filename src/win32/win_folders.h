#pragma once

// Folders on Windows, for the walk of a tree. Each folder open is held by a handle that
// lets nobody rename or remove it meanwhile (no FILE_SHARE_DELETE), and NTFS renames no
// folder above an open one, so the path that names it keeps naming it: Win32 has no call
// that opens a name within a handle, as openat does. A reparse point that stands for another
// name (a symbolic link, a junction) is a link, never followed; one that does not (a cloud
// file's placeholder, deduplicated data) is the file or folder it holds. Hidden and system
// entries, and the reserved device names, are of no kind to take (kOther), as they are no
// normal files (the window's rule). Names are WTF-8 (wtf8.h).
//
// Flush: NTFS journals its metadata, so a folder made or a name added is either whole or
// absent after a power cut, never torn; but it writes its log lazily, and a name made just
// before the cut may be gone. FlushFileBuffers on the folder's handle makes the system write
// it; a file system that flushes no folder (ERROR_INVALID_FUNCTION) has nothing to offer
// beyond the files' own write-through renames, and is let be.

#include <windows.h>

#include "platform/folders.h"

namespace tarvelin::win32 {

// The calls by which the folders are listed, made and flushed, so that a test can stand in
// for a reparse point where the file system under it makes none.
struct FolderApi {
  decltype(&::CreateFileW) create_file = &::CreateFileW;
  decltype(&::FindFirstFileExW) find_first_file_ex = &::FindFirstFileExW;
  decltype(&::FindNextFileW) find_next_file = &::FindNextFileW;
  decltype(&::GetFileInformationByHandleEx) get_file_information_by_handle_ex =
      &::GetFileInformationByHandleEx;
  decltype(&::CreateDirectoryW) create_directory = &::CreateDirectoryW;
  decltype(&::FlushFileBuffers) flush_file_buffers = &::FlushFileBuffers;
};

FolderApi& FolderCallsApi();

// The kind of an entry as a listing describes it.
EntryKind KindOf(const WIN32_FIND_DATAW& found);

class WinFolders final : public Folders {
 public:
  bool IsFolder(const std::string& path) override;
  std::unique_ptr<Folder> Open(const std::string& path) override;
  std::unique_ptr<Folder> OpenIn(Folder& parent, const std::string& name) override;
  void List(Folder& folder, std::vector<FolderEntry>& entries) override;
  std::unique_ptr<Folder> MakeIn(Folder& parent, const std::string& name, Made& made) override;
  void Flush(Folder& folder) override;
  std::vector<FolderId> Ancestry(const std::string& path) override;
  std::string NameKey(const std::string& name) override;
};

}  // namespace tarvelin::win32
