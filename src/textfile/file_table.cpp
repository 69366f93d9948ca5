/*
 * Keeps open files by number, each owned by the table until it is closed or abandoned, and
 * remembers the last one looked up so that repeated calls skip the map search.
 */
#include "textfile/file_table.h"

namespace tarvelin {

void OpenFile::CloseInto(SaveGroup&) { Close(); }

void OpenFile::BadMode() const { throw PlatformError(kErrBadFileMode, "bad file mode", 0, path_); }

void FileTable::Claim(int file_no) {
  if (file_no < 1 || file_no > kMaxFileNo) {
    throw PlatformError(kErrBadFileNameOrNumber, "bad file number");
  }
  if (open_.count(file_no) != 0) throw PlatformError(kErrFileAlreadyOpen, "file already open");
}

void FileTable::Put(int file_no, std::unique_ptr<OpenFile> file) {
  Claim(file_no);
  open_[file_no] = std::move(file);
}

OpenFile& FileTable::Find(int file_no) {
  const auto it = open_.find(file_no);
  if (it == open_.end()) throw PlatformError(kErrBadFileNameOrNumber, "bad file number");
  cached_no_ = file_no;
  cached_ = it->second.get();
  return *cached_;
}

std::unique_ptr<OpenFile> FileTable::Take(int file_no) {
  const auto it = open_.find(file_no);
  if (it == open_.end()) throw PlatformError(kErrBadFileNameOrNumber, "bad file number");
  std::unique_ptr<OpenFile> file = std::move(it->second);
  open_.erase(it);
  // Without this, the next Get for the same number would return a file that the table no longer
  // owns and that may be destroyed.
  if (cached_no_ == file_no) cached_ = nullptr;
  return file;
}

// Take empties the entry before the file's own Close runs, so the number is free again even if
// that throws.
void FileTable::Close(int file_no) { Take(file_no)->Close(); }

void FileTable::CloseInto(int file_no, SaveGroup& group) { Take(file_no)->CloseInto(group); }

void FileTable::Abandon(int file_no) noexcept {
  const auto it = open_.find(file_no);
  if (it == open_.end()) return;
  if (cached_no_ == file_no) cached_ = nullptr;
  open_.erase(it);  // an output's destructor removes its new file
}

}  // namespace tarvelin
