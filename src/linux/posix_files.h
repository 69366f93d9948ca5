#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "textfile/codec.h"
#include "textfile/file_table.h"

namespace tarvelin {

// The file layer on POSIX: descriptors, large blocks of the content's own bytes, and saves
// that complete or change nothing. File names are UTF-8, converted losslessly.
class PosixFileSystem final : public FileTable {
 public:
  PosixFileSystem();
  ~PosixFileSystem() override;

  std::u16string Dir(std::u16string_view path) override;
  void OpenInput(int file_no, std::u16string_view path) override;
  // An existing regular file is replaced; a new path is made without replacing a file that
  // appeared there meanwhile (the commit then fails with EEXIST).
  void OpenOutput(int file_no, std::u16string_view path) override;
  // The same, but an existing regular file fails at once (EEXIST) instead of being replaced.
  void OpenNewOutput(int file_no, std::u16string_view path);
  // Whether OpenNewOutput would refuse `path` now: a regular file stands there, links
  // followed. Lets a caller refuse before it reads anything; OpenNewOutput still refuses a
  // file made there meanwhile. Looked up in turn with the other threads' saves.
  bool RefusesNewOutput(std::u16string_view path);

  // Opens standard input or output under a file number, for the command-line tool.
  void OpenStdin(int file_no);
  void OpenStdout(int file_no);
  // Whether standard output is the regular file that the input `path` names, or standard
  // input itself: written while it is read, the file would feed on its own output
  // (`tarvelin-strip f >> f`) until the disk is full.
  bool StdoutIsInput(std::u16string_view path);
  bool StdoutIsStdin();

  // Block size of reads and writes.
  static constexpr std::size_t kBlock = tarvelin::kBlock;
};

// File names between UTF-16 and the bytes of the file system.
std::string EncodePath(std::u16string_view path);
std::u16string DecodePath(std::string_view bytes);

// The number that a platform failure with this errno carries.
int ErrorNumberFor(int err);

}  // namespace tarvelin
