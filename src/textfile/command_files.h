#pragma once

// The file layer as the command line uses it: paths as the bytes that the command line and a
// list gave (on Linux the system's own bytes, on Windows WTF-8 turned into UTF-16 at each call
// of the system), standard input and output under file numbers, and the looks and opens of a
// batch. The window's FileSystem calls of a half convert their UTF-16 path once and end in
// the same opens.

#include <string_view>

#include "textfile/file_table.h"

namespace tarvelin {

class CommandFiles : public FileTable {
 public:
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
  virtual OutputLook LookAtOutput(std::string_view input, std::string_view output) = 0;
  // Whether something other than a regular file stands at `path`, links followed: a save
  // there writes in place, and may block for as long as a reader wishes.
  virtual bool WrittenInPlace(std::string_view path) = 0;

  virtual void OpenInputPath(int file_no, std::string_view path) = 0;
  // Opens a regular file only, without blocking on the way: anything else (a FIFO, a device)
  // is refused ("not a regular file").
  virtual void OpenRegularInput(int file_no, std::string_view path) = 0;
  // An existing regular file is replaced; a new path is made without replacing a file that
  // appeared there meanwhile (the commit then fails with EEXIST).
  virtual void OpenOutputPath(int file_no, std::string_view path) = 0;
  // The same, but an existing regular file fails at once (EEXIST) instead of being replaced.
  virtual void OpenNewOutput(int file_no, std::string_view path) = 0;
  // For a batch whose outputs are mostly new: a new file made without looking at the path
  // first, which takes the name only where nothing stands there. Anything that does (a file,
  // a link, a pipe) fails the commit with EEXIST, and the caller then takes the careful way.
  // Only once output links are refused, so that none is ever followed.
  virtual void OpenUnlookedOutput(int file_no, std::string_view path) = 0;
  // From now on, an output whose name is a symbolic link is refused instead of followed, also
  // one that appears there during the save: nothing is written outside the output's folder.
  virtual void RefuseOutputLinks() = 0;

  // Standard input or output under a file number.
  virtual void OpenStdin(int file_no) = 0;
  virtual void OpenStdout(int file_no) = 0;
  // Whether standard output is the regular file that the input `path` names, or standard
  // input itself: written while it is read, the file would feed on its own output
  // (`tarvelin-strip f >> f`) until the disk is full.
  virtual bool StdoutIsInput(std::string_view path) = 0;
  virtual bool StdoutIsStdin() = 0;
};

}  // namespace tarvelin
