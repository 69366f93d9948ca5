/*
 * Drives a TreeWalk and turns what it yields into messages and StripRequests. Check comes first
 * and once: besides testing the sources, it opens the target folder that the walk later makes its
 * output folders in. Next then pulls one step at a time through the shared step_, whose strings
 * and folder list are moved into the request.
 */
#include "batch/tree_requests.h"

#include <utility>

#include "platform/error.h"

namespace tarvelin {

// walk_ takes the member folders_, which is bound by then because it is declared earlier in the
// class.
TreeRequests::TreeRequests(Folders& folders, BatchHost& host, const std::string& target_dir,
                           std::vector<std::string> sources, std::vector<std::string> includes,
                           bool force, const StripOptions& options)
    : folders_(folders),
      host_(host),
      walk_(folders_, target_dir, std::move(sources), std::move(includes)),
      force_(force),
      options_(options) {}

bool TreeRequests::Check() {
  const std::optional<TreeRefusal> refusal = walk_.Check();
  if (!refusal) return true;
  const TreeRefusal& r = *refusal;
  std::string line;
  switch (r.kind) {
    case TreeRefusal::Kind::kNoTarget:
      // This line ends with the system's reason, so it skips the shared ending below.
      host_.Say("cannot use target directory " + Named(r.output, true) + ": " + r.reason);
      return false;
    case TreeRefusal::Kind::kNoName:
      line = r.source == "-" ? "standard input has no name to write to in "
                             : Named(r.source, false) + " has no file name to write to in ";
      line += Named(r.output, true);
      break;
    // For sources a/x.asm and b/x.asm, r.source is a/x.asm, the earlier one, and r.other is
    // b/x.asm.
    case TreeRefusal::Kind::kClash:
      line = Named(r.source, false) + " and " + Named(r.other, false) +
             " would both be written to " + Named(r.output, true);
      break;
    case TreeRefusal::Kind::kIntoItself:
      line = "cannot write a directory, " + Named(r.source, false) + ", into itself, " +
             Named(r.output, true);
      break;
    case TreeRefusal::Kind::kInsideOutput:
      line = Named(r.source, false) + " is inside " + Named(r.output, true) +
             ", which would be written";
      break;
  }
  host_.Say(line + "; nothing written");
  return false;
}

// A folder that fails still returns true, as a request carrying a refusal. Fields not set here
// keep their values, so pass a fresh request.
bool TreeRequests::Next(StripRequest& request) {
  if (!walk_.Next(step_)) return false;
  request.force = force_;
  request.options = options_;
  switch (step_.kind) {
    case TreeStep::Kind::kFile:
      request.input = std::move(step_.input);
      request.output = std::move(step_.output);
      request.in_folder = true;
      if (!step_.flush_first.empty()) {
        // The closure reaches folders_ through this, so this object must outlive the request. The
        // output is copied, as request.output has just been filled.
        request.prepare = [this, folders = std::move(step_.flush_first), output = request.output] {
          for (const auto& folder : folders) {
            try {
              folders_.Flush(*folder);
            } catch (const PlatformError& e) {
              // The first failed flush ends the loop; the error numbers are kept and only the text
              // grows.
              throw PlatformError(
                  e.number(),
                  "cannot make the directory of " + Named(output, true) + " durable: " + e.what(),
                  e.sys_errno(), output);
            }
          }
        };
      }
      return true;
    case TreeStep::Kind::kUnreadable:
      request.refusal = "cannot read directory " + Named(step_.input, false) + ": " + step_.reason;
      break;
    case TreeStep::Kind::kUnmade:
      request.refusal =
          "cannot create directory " + Named(step_.output, true) + ": " + step_.reason;
      break;
    case TreeStep::Kind::kLink:
      request.refusal = "not writing through the symbolic link " + Named(step_.output, true);
      break;
  }
  // Moved only now, since the refusal above may still read step_.input.
  request.input = std::move(step_.input);
  return true;
}

}  // namespace tarvelin
