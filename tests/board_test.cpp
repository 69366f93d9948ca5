// The batch's board over a scripted per-file routine: lines in the order of the names, each
// part's bound reached (a full group, a retry queue of a whole group, a worker a ring ahead
// of the printer), and the asserts that keep those bounds.

#include "batch/board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/feed.h"
#include "batch/progress.h"
#include "platform/error.h"
#include "quiet_save_calls.h"

namespace tarvelin {
namespace {

// The lines said, in order; no progress line.
class RecordingHost final : public BatchHost {
 public:
  void Say(std::string_view line) noexcept override {
    const std::lock_guard lock(mutex);
    lines.emplace_back(line);
  }
  bool ShowsProgress() override { return false; }
  void Draw(std::string_view) noexcept override {}
  std::string TargetProblem(const std::string&) override { return {}; }
  std::unique_ptr<ByteSource> OpenList(const std::string&) override { return nullptr; }
  std::size_t LongestPath() override { return 4095; }
  unsigned Processors() override { return 1; }
  std::size_t FreeHandles() override { return 1024; }
  void ReserveHandles(std::size_t) noexcept override {}
  bool GuardTempFiles(std::size_t) noexcept override { return true; }
  std::size_t TempFilesGuarded() override { return 256; }
  void KeepFreedMemory() noexcept override {}

  std::mutex mutex;
  std::vector<std::string> lines;
};

// A new file's calls for a group's commit: its name is taken (EEXIST) where `taken`.
class ScriptedCalls final : public QuietSaveCalls {
 public:
  explicit ScriptedCalls(bool taken) : taken_(taken) {}
  void Commit(bool) override {
    if (taken_) throw PlatformError(kErrPathFileAccess, "cannot save: File exists", EEXIST);
  }

 private:
  bool taken_;
};

// What the scripted StripFile does with a file, by the first letter of its name.
//   w: a new file, left to the group;   d: written at once (a device), nothing left to it;
//   f: fails with a line;               t: its name is taken: a file written without a look
//                                          fails its commit, one looked at says it exists.
class ScriptedStrip final : public FileRoutine {
 public:
  StripOutcome Run(const StripRequest& request, SaveGroup& group) noexcept override {
    if (before_first) before_first(request);
    {
      const std::lock_guard lock(mutex);
      runs.push_back({request.input, request.expect_new, group.size()});
    }
    StripOutcome outcome;
    switch (request.input[0]) {
      case 'w':
        group.Add(std::make_unique<ScriptedCalls>(false), false);
        break;
      case 'd':
        break;
      case 'f':
        outcome.status = kExitFailure;
        outcome.message = request.input + ": failed";
        break;
      case 't':
        if (request.expect_new) {
          group.Add(std::make_unique<ScriptedCalls>(true), false);
        } else {
          outcome.output_found = true;
          outcome.status = kExitFailure;
          outcome.message = request.input + " exists";
        }
        break;
    }
    return outcome;
  }
  bool WrittenInPlace(const std::string&) noexcept override { return false; }

  struct Call {
    std::string input;
    bool expect_new;
    std::size_t group_before;  // files in the group when the file started
  };
  std::function<void(const StripRequest&)> before_first;
  std::mutex mutex;
  std::vector<Call> runs;
};

// The name of file `i` of the kind `kind`.
std::string Name(char kind, std::size_t i) {
  std::string name(1, kind);
  name.append(std::to_string(i));
  return name;
}

std::vector<StripRequest> Plan(const std::vector<std::string>& names) {
  std::vector<StripRequest> plan(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    plan[i].input = names[i];
    plan[i].output = "out/" + names[i];
    plan[i].in_folder = true;
  }
  return plan;
}

// The lines that the script gives, in the order of the names, and the status.
std::vector<std::string> ExpectedLines(const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  for (const std::string& name : names) {
    if (name[0] == 'f') lines.push_back(name + ": failed");
    if (name[0] == 't') lines.push_back(name + " exists");
  }
  return lines;
}

// Runs the board as the batch does: `workers` threads and the printer, or, with none, this
// thread working and printing.
int RunBoard(const std::vector<std::string>& names, ScriptedStrip& strip, RecordingHost& host,
             std::size_t workers, std::size_t group_size) {
  Feed feed(Plan(names));
  Progress progress(host, "test");
  Board board(feed, host, progress, names.size());
  if (workers == 0) {
    board.Work(strip, true, group_size);
    board.printer().PrintReady();
  } else {
    std::vector<std::jthread> threads;
    for (std::size_t k = 0; k < workers; ++k) {
      threads.emplace_back([&] { board.Work(strip, false, group_size); });
    }
    board.printer().PrintUntilDone();
  }
  return board.printer().status();
}

struct Shape {
  std::size_t workers;
  std::size_t group;
};

class BoardOrderTest : public testing::TestWithParam<Shape> {};

TEST_P(BoardOrderTest, LinesComeInTheOrderOfTheNamesWhateverTheFilesDo) {
  // More files than the ring holds, of every kind, mixed.
  const char kinds[] = {'w', 'w', 'd', 'f', 'w', 't', 'w', 'w', 'd', 'w', 'w'};
  std::vector<std::string> names;
  for (std::size_t i = 0; i < OrderedPrinter::kRing + 1500; ++i) {
    names.push_back(Name(kinds[i * 7 % sizeof kinds], i));
  }
  ScriptedStrip strip;
  RecordingHost host;
  EXPECT_EQ(RunBoard(names, strip, host, GetParam().workers, GetParam().group), kExitFailure);
  EXPECT_EQ(host.lines, ExpectedLines(names));
  for (const auto& run : strip.runs) EXPECT_LT(run.group_before, GetParam().group);
}

INSTANTIATE_TEST_SUITE_P(Shapes, BoardOrderTest,
                         testing::Values(Shape{0, 1}, Shape{0, kMostInGroup}, Shape{1, 7},
                                         Shape{4, 1}, Shape{4, 16}, Shape{8, kMostInGroup}),
                         [](const testing::TestParamInfo<Shape>& shape) {
                           std::string name = "Workers";
                           name.append(std::to_string(shape.param.workers));
                           name.append("Group");
                           name.append(std::to_string(shape.param.group));
                           return name;
                         });

TEST(BoardTest, AGroupFillsToItsSizeAndIsCommittedThere) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 2 * kMostInGroup + 5; ++i) names.push_back(Name('w', i));
  ScriptedStrip strip;
  RecordingHost host;
  EXPECT_EQ(RunBoard(names, strip, host, 1, kMostInGroup), kExitWritten);
  EXPECT_TRUE(host.lines.empty());
  std::size_t most = 0;
  for (const auto& run : strip.runs) most = std::max(most, run.group_before);
  EXPECT_EQ(most, kMostInGroup - 1);  // the last file to join a full group
}

TEST(BoardTest, AWholeGroupSentBackIsTakenAgainTheCarefulWay) {
  // Every name is taken: the first group, made without a look, all fails its commit and
  // comes back at once; the files after are looked at first.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kMostInGroup + 40; ++i) names.push_back(Name('t', i));
  ScriptedStrip strip;
  RecordingHost host;
  EXPECT_EQ(RunBoard(names, strip, host, 1, kMostInGroup), kExitFailure);
  EXPECT_EQ(host.lines, ExpectedLines(names));
  ASSERT_GE(strip.runs.size(), 2 * kMostInGroup);
  for (std::size_t k = 0; k < kMostInGroup; ++k) {
    EXPECT_TRUE(strip.runs[k].expect_new) << k;
    EXPECT_FALSE(strip.runs[kMostInGroup + k].expect_new) << k;
  }
  EXPECT_EQ(strip.runs.size(), names.size() + kMostInGroup);
}

TEST(BoardTest, AWorkerARingAheadOfThePrinterWaitsForRoom) {
  // The first file holds its line back until another worker has run a whole ring ahead.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < OrderedPrinter::kRing + 100; ++i) {
    names.push_back(Name(i % 100 == 3 ? 'f' : 'd', i));
  }
  ScriptedStrip strip;
  RecordingHost host;
  Feed feed(Plan(names));
  Progress progress(host, "test");
  Board board(feed, host, progress, names.size());
  std::atomic<bool> waited{false};
  strip.before_first = [&](const StripRequest& request) {
    if (request.input != "d0") return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!board.printer().RoomWanted() && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    waited = board.printer().RoomWanted();
  };
  {
    std::vector<std::jthread> threads;
    for (int k = 0; k < 2; ++k) threads.emplace_back([&] { board.Work(strip, false, 1); });
    board.printer().PrintUntilDone();
  }
  EXPECT_TRUE(waited);
  EXPECT_EQ(host.lines, ExpectedLines(names));
}

TEST(BoardDeathTest, TheBoundsAreAsserted) {
#ifdef NDEBUG
  GTEST_SKIP() << "asserts are off in this build (NDEBUG)";
#else
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  const auto overfill_queue = [] {
    RetryQueue queue;
    std::vector<Slot> slots(RetryQueue::kCapacity + 1);
    for (Slot& slot : slots) queue.Push(slot);
  };
  const auto overfill_group = [] {
    GroupCommitter committer(nullptr, 2);
    std::vector<Slot> slots(3);
    for (Slot& slot : slots) committer.Hold(slot);
  };
  const auto group_too_large = [] { GroupCommitter committer(nullptr, kMostInGroup + 1); };
  const auto past_the_ring = [] {
    RecordingHost host;
    Progress progress(host, "test");
    OrderedPrinter printer(host, progress, 0);
    printer.At(OrderedPrinter::kRing);
  };
  EXPECT_DEATH(overfill_queue(), "");
  EXPECT_DEATH(overfill_group(), "");
  EXPECT_DEATH(group_too_large(), "");
  EXPECT_DEATH(past_the_ring(), "");
#endif
}

}  // namespace
}  // namespace tarvelin
