#include "batch/feed.h"

#include <map>
#include <utility>

#include "batch/tree_walk.h"

namespace tarvelin {
namespace {

// `dir` as the front of the names in it.
std::string FolderPrefix(const std::string& dir) {
  std::string prefix = dir;
  const std::string_view base = BaseName(dir);
  // What ends the folder's part: "/", and on Windows "\" or "C:" too.
  const bool root = base.empty() || (prefix.size() == 2 && prefix[1] == ':');
  if (root) return prefix;
  prefix.resize(static_cast<std::size_t>(base.data() - dir.data()) + base.size());
  return prefix + '/';
}

}  // namespace

// Each name's output in `dir`. Refuses the whole batch, before anything is written, when a
// name has none or when two names would be written to the same one: the second would
// silently replace the first.
bool PlanOutputs(BatchHost& host, const std::string& dir, const std::vector<std::string>& names,
                 std::vector<StripRequest>& plan, bool force) {
  const std::string prefix = FolderPrefix(dir);
  bool ok = true;
  // Output name, as the folder tells names apart -> first name for it.
  std::map<std::string, std::size_t> first_of;
  plan.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name == "-") {
      host.Say("standard input has no name to write to in " + Named(dir, true) +
               "; nothing written");
      ok = false;
      continue;
    }
    const std::string_view base = BaseName(name);
    if (base.empty()) {
      host.Say(Named(name, false) + " has no file name to write to in " + Named(dir, true) +
               "; nothing written");
      ok = false;
      continue;
    }
    plan[i].input = name;
    plan[i].output = prefix + std::string(base);
    plan[i].force = force;
    plan[i].in_folder = true;
    const auto [at, fresh] = first_of.emplace(host.NameKey(base), i);
    if (!fresh) {
      host.Say(Named(names[at->second], false) + " and " + Named(name, false) +
               " would both be written to " + Named(plan[i].output, true) + "; nothing written");
      ok = false;
    }
  }
  return ok;
}

Feed::Feed(NameStream& stream, const std::string& dir, bool force, const StripOptions& options)
    : stream_(&stream), prefix_(FolderPrefix(dir)), dir_(dir), force_(force), options_(options) {}

bool Feed::Next(StripRequest& request, std::string& stop) {
  if (trees_ != nullptr) return trees_->Next(request);
  if (stream_ == nullptr) {
    if (next_ == plan_.size()) return false;
    request = std::move(plan_[next_++]);
    return true;
  }
  std::string& name = request.input;
  switch (stream_->Next(name, stop)) {
    case NameStream::Got::kEnd:
      return false;
    case NameStream::Got::kStop:
      return false;
    case NameStream::Got::kName:
      break;
  }
  // The checks of PlanOutputs, one name at a time: what came before is written by now, but
  // nothing after a clash is.
  if (name == "-") {
    stop = "standard input has no name to write to in " + Named(dir_, true);
    return false;
  }
  const std::string_view base = BaseName(name);
  if (base.empty()) {
    stop = Named(name, false) + " has no file name to write to in " + Named(dir_, true);
    return false;
  }
  request.output = prefix_ + std::string(base);
  request.force = force_;
  request.options = options_;
  request.in_folder = true;
  // As the folder tells names apart: on Windows A.asm and a.asm are one.
  if (!seen_.Insert(stream_->host().NameKey(base))) {
    stop = Named(name, false) + " would be written to " + Named(request.output, true) +
           " as an earlier file was";
    return false;
  }
  return true;
}

}  // namespace tarvelin
