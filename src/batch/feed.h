#pragma once

// Where a batch's requests come from: the command line's names, planned and checked before the
// first file starts, a list read as the workers need names, or a walk of trees.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "batch/name_list.h"
#include "batch/strip_file.h"
#include "batch/tree_requests.h"
#include "strip/strip_options.h"
#include "textfile/batch_host.h"

namespace tarvelin {

// Each name's output in `dir`. Refuses the whole batch, before anything is written, when a
// name has none or when two names would be written to the same one: the second would
// silently replace the first.
bool PlanOutputs(BatchHost& host, const std::string& dir, const std::vector<std::string>& names,
                 std::vector<StripRequest>& plan, bool force);

// Where the requests come from: the command line's names, planned and checked before the
// first file starts, a list read as the workers need names, or a walk of trees. Called under
// one lock.
class Feed {
 public:
  explicit Feed(std::vector<StripRequest> plan) : plan_(std::move(plan)) {}
  explicit Feed(TreeRequests& trees) : trees_(&trees) {}
  Feed(NameStream& stream, const std::string& dir, bool force, const StripOptions& options);

  // Whether the next name may have to wait for a read of the list.
  bool MayWait() const { return stream_ != nullptr && stream_->Drained(); }

  // The next request into `request`; false at the end of the names, or when the run must stop
  // (`stop` then holds its line).
  bool Next(StripRequest& request, std::string& stop);

 private:
  std::vector<StripRequest> plan_;
  std::size_t next_ = 0;
  NameStream* stream_ = nullptr;
  TreeRequests* trees_ = nullptr;
  std::string prefix_, dir_;
  bool force_ = false;
  StripOptions options_;
  OutputNames seen_;
};

}  // namespace tarvelin
