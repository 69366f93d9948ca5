#pragma once

#include <memory>
#include <string>

#include "linux/fd.h"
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
  // For a batch whose outputs are mostly new: a new file made without looking at the path
  // first, which takes the name only where nothing stands there. Anything that does (a file,
  // a link, a pipe) fails the commit with EEXIST, and the caller then takes the careful way.
  // Only once output links are refused, so that none is ever followed.
  void OpenUnlookedOutput(int file_no, std::u16string_view path);
  // How a named output stands now, and to the input `input` ("-" or empty: none), so that a
  // caller can refuse before it reads anything; OpenNewOutput still refuses a file made there
  // meanwhile. Looked up in turn with the other threads' saves.
  struct OutputLook {
    bool regular = false;    // a regular file stands there, links followed: OpenNewOutput refuses
    bool same_file = false;  // the very file that `input` names (device and inode)
    bool same_name = false;  // and by the same name: one entry of one folder
    bool link = false;       // the name itself is a symbolic link
    bool found = false;      // anything stands there, a link to nothing among them
  };
  OutputLook LookAtOutput(std::u16string_view input, std::u16string_view output);
  // From now on, an output whose name is a symbolic link is refused instead of followed, also
  // one that appears there during the save: nothing is written outside the output's folder.
  void RefuseOutputLinks() { output_links_refused_ = true; }
  // Opens a regular file only, without blocking on the way: anything else (a FIFO, a device)
  // is refused ("not a regular file").
  void OpenRegularInput(int file_no, std::u16string_view path);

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

 private:
  // Puts the opened input `fd` under `file_no`.
  void PutInput(int file_no, Fd fd, const std::string& p);
  bool output_links_refused_ = false;
};

// A file name of the file system's bytes in UTF-16, as the file layer takes it.
std::u16string DecodePath(std::string_view bytes);

// The number that a platform failure with this errno carries.
int ErrorNumberFor(int err);

}  // namespace tarvelin
