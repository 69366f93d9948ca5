#pragma once

// The batch on the Linux half, joined as tarvelin-strip joins it.

#include <memory>

#include "batch/strip_batch.h"
#include "batch/strip_file.h"
#include "linux/posix_batch_host.h"
#include "linux/posix_files.h"
#include "linux/posix_folders.h"

namespace tarvelin {

inline int StripBatchOnLinux(const BatchRequest& request) {
  PosixBatchHost host(kProgram);
  PosixFolders folders;
  return StripBatch(request, {host, folders, [] { return std::make_unique<PosixFileSystem>(); }});
}

}  // namespace tarvelin
