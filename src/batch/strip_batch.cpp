#include "batch/strip_batch.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/board.h"
#include "batch/feed.h"
#include "batch/name_list.h"
#include "batch/progress.h"
#include "batch/strip_file.h"
#include "batch/tree_requests.h"

namespace tarvelin {
namespace {

// How many workers run at once, and how many files each commits together, within the
// handles free. A file of a group holds two until it is committed (itself and its folder);
// besides its group a worker holds at most kBesideGroup (an input, the file under way and its
// folder, and a copy of a file or a folder being committed). The groups together take at most
// half of what is free; with too few handles for every worker asked for, fewer run, rather
// than files failing for want of one.
struct Shape {
  std::size_t workers;
  std::size_t group;
};
constexpr std::size_t kBesideGroup = 4;
Shape FitHandles(std::size_t free, std::size_t workers) {
  workers = std::clamp<std::size_t>(free / (2 + kBesideGroup), 1, workers);
  const std::size_t each = free / workers;
  const std::size_t group = std::min(each > kBesideGroup ? each - kBesideGroup : 0, each / 2) / 2;
  return {workers, std::clamp<std::size_t>(group, 1, kMostInGroup)};
}

// Where the run's requests come from. The command line's names are checked all at once,
// before anything is written; a list's are checked as they come.
struct Sources {
  explicit Sources(BatchHost& host) : stream(host) {}
  NameStream stream;
  std::optional<TreeRequests> trees;
  std::optional<Feed> feed;
  std::size_t known = 0;  // names known before the start; 0 for a list or a tree
};

// Opens the feed of `request`; the exit status instead where the run ends before it starts.
std::optional<int> OpenFeed(const BatchRequest& request, const BatchSystem& system,
                            Sources& sources) {
  BatchHost& host = system.host;
  if (const std::string problem = host.TargetProblem(request.target_dir); !problem.empty()) {
    host.Say("cannot use target directory " + Named(request.target_dir, true) + ": " + problem);
    return kExitFailure;
  }
  if (request.recursive) {
    sources.trees.emplace(system.folders, host, request.target_dir, request.files, request.includes,
                          request.force, request.options);
    if (!sources.trees->Check()) return kExitFailure;
    sources.feed.emplace(*sources.trees);
  } else if (request.files0_from) {
    if (!sources.stream.Open(*request.files0_from)) return kExitFailure;
    sources.feed.emplace(sources.stream, request.target_dir, request.force, request.options);
  } else {
    std::vector<StripRequest> plan;
    if (!PlanOutputs(host, request.target_dir, request.files, plan, request.force)) {
      return kExitFailure;
    }
    for (StripRequest& one : plan) one.options = request.options;
    if (plan.empty()) return kExitWritten;
    sources.known = plan.size();
    sources.feed.emplace(std::move(plan));
  }
  return std::nullopt;
}

// The workers' file layers and routines, made here, on one thread: a file layer holds open
// files under numbers, so every worker has one of its own. None builds anything for the code
// page, which was checked at start. Short of memory, as many as there is room for; false,
// after saying why, for none.
bool MakeWorkers(const BatchSystem& system, std::size_t count, unsigned processors,
                 std::vector<std::unique_ptr<CommandFiles>>& files,
                 std::vector<std::unique_ptr<StripRoutine>>& routines) {
  try {
    for (std::size_t k = 0; k < count; ++k) {
      std::unique_ptr<CommandFiles> own = system.new_files();
      own->RefuseOutputLinks();
      routines.push_back(std::make_unique<StripRoutine>(*own, processors));
      files.push_back(std::move(own));
    }
  } catch (const std::exception& e) {
    if (files.empty()) {
      system.host.Say(std::string("cannot start the workers: ") + e.what());
      return false;
    }
  }
  return true;
}

#ifndef TARVELIN_WORKER_THREAD
using WorkerThread = std::jthread;
#endif

// Runs the workers on threads of their own, and prints on this one; where the system gives
// no thread, this one does the work and prints as it goes.
void RunWorkers(Board& board, std::vector<std::unique_ptr<StripRoutine>>& routines,
                std::size_t group_size) {
  std::vector<WorkerThread> threads;
  for (auto& routine : routines) {
    try {
      threads.emplace_back(
          [&board, &routine, group_size] { board.Work(*routine, false, group_size); });
    } catch (const std::exception&) {
      break;  // as many as the system gives
    }
  }
  if (threads.empty()) {
    board.Work(*routines[0], true, group_size);
    board.printer().PrintReady();
  } else {
    board.printer().PrintUntilDone();
  }
}

}  // namespace

int StripBatch(const BatchRequest& request, const BatchSystem& system) {
  BatchHost& host = system.host;
  Sources sources(host);
  if (const std::optional<int> status = OpenFeed(request, system, sources)) return *status;

  const unsigned processors = host.Processors();
  std::size_t workers = request.jobs != 0 ? request.jobs : processors;
  workers = std::min<std::size_t>(workers, kMostJobs);
  if (sources.known != 0) workers = std::min(workers, sources.known);
  Shape shape = FitHandles(host.FreeHandles(), workers);
  workers = shape.workers;
  // Each file that a worker holds under a hidden name (a new file where the file system makes
  // none without a name, an old one replaced until its group is committed) is one for the
  // signal handler to remove: a group's for each worker, and one more. Short of memory for
  // that, groups of one, and no more workers than the first table guards.
  if (!host.GuardTempFiles(workers * (shape.group + 1))) {
    shape.group = 1;
    workers = std::min<std::size_t>(workers, host.TempFilesGuarded() / 2);
  }
  std::vector<std::unique_ptr<CommandFiles>> files;
  std::vector<std::unique_ptr<StripRoutine>> routines;
  if (!MakeWorkers(system, workers, processors, files, routines)) return kExitFailure;
  host.KeepFreedMemory();

  Progress progress(host, kProgram);
  std::unique_ptr<Board> board;
  try {
    board = std::make_unique<Board>(*sources.feed, host, progress, sources.known);
  } catch (const std::bad_alloc&) {
    host.Say("memory exhausted");
    return kExitFailure;
  }
  host.ReserveHandles(16 + files.size() * (2 * shape.group + kBesideGroup));
  RunWorkers(*board, routines, shape.group);
  return board->printer().status();
}

}  // namespace tarvelin
