#pragma once

// Many files in one call: each FILE converted into DIR under its own name by StripFile, the
// routine of the single-file form, on several threads at once.
//
//   names ──> checks (DIR, clashes) ──> workers, each with its own CommandFiles
//                                           │ StripFile per file, in any order (board.h)
//                                           v
//                       messages in the order of the names, progress on a terminal
//
// Everything that needs the system goes through the host, the files and the folders that the
// program hands in, one half a system.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "strip/strip_options.h"
#include "textfile/batch_host.h"
#include "textfile/command_files.h"

namespace tarvelin {

// The most files converted at once (-j).
inline constexpr unsigned kMostJobs = 256;

struct BatchRequest {
  std::string target_dir;
  std::vector<std::string> files;
  // Where the names come from instead of `files`: NUL-ended, "-" for standard input.
  std::optional<std::string> files0_from;
  // -r: each of `files` that is a folder is mirrored into the target directory, with the
  // files in it whose names match one of `includes` (patterns, in any letter case).
  bool recursive = false;
  std::vector<std::string> includes;
  bool force = false;
  StripOptions options;  // the rule for every file
  unsigned jobs = 0;     // files converted at once; 0: one for each processor available
};

// The system that a batch runs on.
struct BatchSystem {
  BatchHost& host;
  Folders& folders;  // for -r
  // A file layer of its own for each worker: it holds open files under numbers.
  std::function<std::unique_ptr<CommandFiles>()> new_files;
};

// Runs the batch; returns the exit status: 0 when every file was written, 1 when none failed
// but some kept no line, 2 when any failed or nothing could start.
int StripBatch(const BatchRequest& request, const BatchSystem& system);

}  // namespace tarvelin
