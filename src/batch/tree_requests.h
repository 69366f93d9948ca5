#pragma once

// The requests of `tarvelin-strip -r`: the walk of the trees (batch/tree_walk.h) on the
// system's folders, each step made a request of the batch, with the lines of the steps that
// fail.

#include <string>
#include <vector>

#include "batch/strip_file.h"
#include "batch/tree_walk.h"
#include "platform/folders.h"
#include "strip/strip_options.h"
#include "textfile/batch_host.h"

namespace tarvelin {

class TreeRequests {
 public:
  TreeRequests(Folders& folders, BatchHost& host, const std::string& target_dir,
               std::vector<std::string> sources, std::vector<std::string> includes, bool force,
               const StripOptions& options);

  // Checks the sources against the target before anything is written; false after saying
  // why.
  bool Check();
  // The next request into `request`; false once every tree is walked.
  bool Next(StripRequest& request);

 private:
  Folders& folders_;
  BatchHost& host_;
  TreeWalk walk_;
  bool force_;
  StripOptions options_;
  TreeStep step_;
};

}  // namespace tarvelin
