// The save protocol over scripted system calls: every way a path is saved, a failure at each
// of its steps, and the order of the last resort. Plain C++, so it runs on both platforms.
#include "textfile/save_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "quiet_save_calls.h"
#include "textfile/block_reader.h"

namespace tarvelin {
namespace {

// What the scripted calls found and did, in order.
struct Script {
  SaveTarget target = SaveTarget::kNothing;
  bool folder_refuses = false;  // CreateTemp(true) answers false: the last resort
  std::string fail_at;          // the call that fails
  std::vector<std::string> log;
  std::string written;       // the bytes of Write, then of WriteOver
  bool not_durable = false;  // the save failed with its new text in place
};

class ScriptedCalls final : public SaveCalls {
 public:
  explicit ScriptedCalls(Script& s) : s_(s) {}

  SaveTarget Examine() override {
    Step("Examine");
    return s_.target;
  }
  [[noreturn]] void RefuseExisting() override {
    s_.log.push_back("RefuseExisting");
    throw PlatformError(kErrPathFileAccess, "exists", 17);
  }
  void OpenDevice() override { Step("OpenDevice"); }
  bool CreateTemp(bool replacing) override {
    Step(replacing ? "CreateTemp(replacing)" : "CreateTemp(new)");
    return !(replacing && s_.folder_refuses);
  }
  void OpenInPlace() override { Step("OpenInPlace"); }
  void Write(const char* p, std::size_t n) override {
    Step("Write");
    s_.written.append(p, n);
  }
  void Reserve(std::uint64_t size) override { Step("Reserve(" + std::to_string(size) + ")"); }
  void WriteOver(std::string_view bytes) override {
    Step("WriteOver");
    s_.written.append(bytes);
  }
  void PrepareFlush(bool alone) override { Step(alone ? "PrepareFlush" : "PrepareFlush(group)"); }
  void Sync() override { Step("Sync"); }
  void CloseOutput() override { Step("CloseOutput"); }
  void Commit(bool replace) override { Step(replace ? "Commit(replace)" : "Commit(no-replace)"); }
  void SyncName() override { Step("SyncName"); }
  bool CommitChangedFile() override { return true; }
  void SyncCommitted() override { Step("SyncCommitted"); }
  void Discard() noexcept override { s_.log.push_back("Discard"); }
  [[noreturn]] void OutOfMemory() override { throw PlatformError(kErrOutOfMemory, "memory"); }

 private:
  void Step(const std::string& name) {
    s_.log.push_back(name);
    if (name == s_.fail_at) {
      throw PlatformError(kErrDiskFull, "scripted failure at " + name, 28);
    }
  }
  Script& s_;
};

// Saves `text` with the script's calls; true when the save reported success.
bool Save(Script& s, std::string_view text, bool may_replace = true) {
  try {
    SaveFile file(std::make_unique<ScriptedCalls>(s), "out.asm", may_replace);
    file.Print(text);
    file.Close();
    return true;
  } catch (const PlatformError&) {
    s.not_durable = NameInPlace(std::current_exception());
    return false;
  }
}

// More than one block, so that the writer hands it on as it stands, not through its buffer.
std::string LongText() { return std::string(2 * kBlock + 100, 'x') + "; end\r\n"; }

std::vector<std::string> Without(std::vector<std::string> log, const std::string& step) {
  std::erase(log, step);
  return log;
}

TEST(SaveProtocolTest, EachWayTakesItsStepsInOrder) {
  struct Case {
    const char* name;
    SaveTarget target;
    bool folder_refuses;
    std::vector<std::string> steps;  // Write left out: once or more for the blocks
  };
  const std::string text = LongText();
  const std::string& bytes = text;
  const std::string size = std::to_string(bytes.size());
  const Case cases[] = {
      // A path that held no file is made without replacing one that came meanwhile.
      {"new",
       SaveTarget::kNothing,
       false,
       {"Examine", "CreateTemp(new)", "PrepareFlush", "Sync", "CloseOutput", "Commit(no-replace)",
        "SyncName", "SyncCommitted"}},
      {"file",
       SaveTarget::kFile,
       false,
       {"Examine", "CreateTemp(replacing)", "PrepareFlush", "Sync", "CloseOutput",
        "Commit(replace)", "SyncName", "SyncCommitted"}},
      {"device", SaveTarget::kDevice, false, {"Examine", "OpenDevice", "CloseOutput"}},
      // The last resort: the whole text at hand, its space reserved, then written at once.
      {"in place",
       SaveTarget::kFile,
       true,
       {"Examine", "CreateTemp(replacing)", "OpenInPlace", "Reserve(" + size + ")", "WriteOver",
        "Sync", "CloseOutput"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.target = c.target;
    s.folder_refuses = c.folder_refuses;
    ASSERT_TRUE(Save(s, text));
    EXPECT_EQ(Without(s.log, "Write"), c.steps);
    EXPECT_EQ(s.written, bytes);
    if (c.folder_refuses) {
      EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "Write"), 0);
    } else {
      EXPECT_GE(std::count(s.log.begin(), s.log.end(), "Write"), 1);
    }
  }
}

TEST(SaveProtocolTest, AFailureAtAnyStepDiscardsAndCommitsNothing) {
  struct Way {
    const char* name;
    SaveTarget target;
    bool folder_refuses;
  };
  const Way ways[] = {{"new", SaveTarget::kNothing, false},
                      {"file", SaveTarget::kFile, false},
                      {"device", SaveTarget::kDevice, false},
                      {"in place", SaveTarget::kFile, true}};
  for (const Way& w : ways) {
    // Every step that this way takes, found by a save that succeeds.
    Script clean;
    clean.target = w.target;
    clean.folder_refuses = w.folder_refuses;
    ASSERT_TRUE(Save(clean, LongText()));
    for (const std::string& step : clean.log) {
      SCOPED_TRACE(std::string(w.name) + ", failing at " + step);
      Script s;
      s.target = w.target;
      s.folder_refuses = w.folder_refuses;
      s.fail_at = step;
      EXPECT_FALSE(Save(s, LongText()));
      ASSERT_FALSE(s.log.empty());
      EXPECT_EQ(s.log.back(), "Discard");
      EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "Discard"), 1);
      // Nothing after the failing step, so nothing committed unless the commit itself failed.
      EXPECT_EQ(s.log[s.log.size() - 2], step);
      // A flush after the commit fails with the new text in place, and says so.
      EXPECT_EQ(s.not_durable, step == "SyncName" || step == "SyncCommitted");
      // The old file is written over only after its space is reserved.
      if (step.starts_with("Reserve")) {
        EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "WriteOver"), 0);
      }
    }
  }
}

TEST(SaveProtocolTest, RefusalsAndFailedWritesDiscardBeforeAnythingIsCommitted) {
  // A file stands where none may be replaced: nothing is made.
  Script exists;
  exists.target = SaveTarget::kFile;
  EXPECT_FALSE(Save(exists, "a\r\n", false));
  EXPECT_EQ(exists.log, (std::vector<std::string>{"Examine", "RefuseExisting", "Discard"}));

  // A write that fails in a print fails it, and the close reports it again without a commit.
  for (const SaveTarget target : {SaveTarget::kNothing, SaveTarget::kFile}) {
    SCOPED_TRACE(target == SaveTarget::kFile ? "replacing" : "new");
    Script s;
    s.target = target;
    s.fail_at = "Write";
    SaveFile file(std::make_unique<ScriptedCalls>(s), "out.asm", true);
    EXPECT_THROW(file.Print(LongText()), PlatformError);
    EXPECT_THROW(file.Print("more"), PlatformError);
    EXPECT_THROW(file.Close(), PlatformError);
    EXPECT_EQ(s.log.back(), "Discard");
    EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "Commit(replace)"), 0);
    EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "Commit(no-replace)"), 0);
    EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "Sync"), 0);
  }

  // A file never closed, as when the program leaves part way, is discarded.
  Script open;
  {
    SaveFile file(std::make_unique<ScriptedCalls>(open), "out.asm", true);
    file.Print("a\r\n");
  }
  EXPECT_EQ(open.log, (std::vector<std::string>{"Examine", "CreateTemp(new)", "Discard"}));
}

// One file of a group: its steps go to a log that the group's files share, tagged "a:".
class GroupCalls final : public QuietSaveCalls {
 public:
  GroupCalls(std::string id, std::string folder, std::vector<std::string>& log,
             const std::set<std::string>& failing, bool shares_flush)
      : id_(std::move(id)),
        folder_(std::move(folder)),
        log_(log),
        failing_(failing),
        shares_flush_(shares_flush) {}

  void PrepareFlush(bool alone) override { Step(alone ? "PrepareFlush" : "PrepareFlush(group)"); }
  void Sync() override { Step("Sync"); }
  void SyncData() override { Step("SyncData"); }
  void CloseOutput() override { Step("CloseOutput"); }
  void Commit(bool) override { Step("Commit"); }
  void SyncName() override { Step("SyncName"); }
  bool CommitChangedFile() override { return true; }
  void SyncCommitted() override { Step("SyncCommitted"); }
  std::string FileSystemKey() override { return shares_flush_ ? "disk" : ""; }
  std::string FolderKey() override { return folder_; }
  bool SyncFileSystem() override {
    Step("SyncFileSystem");
    return true;
  }
  void Discard() noexcept override { log_.push_back(id_ + ":Discard"); }

 private:
  void Step(const std::string& name) {
    const std::string tagged = id_ + ":" + name;
    log_.push_back(tagged);
    if (failing_.count(tagged) != 0) throw PlatformError(kErrDiskFull, "scripted " + tagged, 28);
  }
  std::string id_, folder_;
  std::vector<std::string>& log_;
  const std::set<std::string>& failing_;
  bool shares_flush_;
};

TEST(SaveProtocolTest, AGroupFlushesDataThenNamesThenFoldersAndFailsOnlyTheFilesThatFail) {
  struct Case {
    const char* name;
    bool shares_flush;  // the platform has one flush for the whole file system
    std::set<std::string> failing;
    std::vector<std::string> steps;  // Discard left out: every file ends with one
    std::vector<bool> saved;         // a, b (both in folder 1), c (folder 2)
    std::vector<bool> in_place;      // failed with the new text in place
  };
  const std::vector<std::string> commits = {"a:CloseOutput", "a:Commit",      "b:CloseOutput",
                                            "b:Commit",      "c:CloseOutput", "c:Commit"};
  auto joined = [&](std::vector<std::string> before, std::vector<std::string> after,
                    const std::vector<std::string>& middle) {
    before.insert(before.end(), middle.begin(), middle.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  const Case cases[] = {
      // After the shared flush, each file's own flush of its data; after the folders', one
      // more shared flush for what the commits changed of the files.
      {"one flush for all",
       true,
       {},
       joined({"a:SyncFileSystem", "a:SyncData", "b:SyncData", "c:SyncData"},
              {"a:SyncName", "c:SyncName", "a:SyncFileSystem"}, commits),
       {true, true, true},
       {false, false, false}},
      {"each file's own flush",
       false,
       {},
       joined({"a:Sync", "b:Sync", "c:Sync"},
              {"a:SyncName", "c:SyncName", "a:SyncCommitted", "b:SyncCommitted", "c:SyncCommitted"},
              commits),
       {true, true, true},
       {false, false, false}},
      // A failed shared flush: each file's own says which of them failed, and that one
      // never takes its name.
      {"shared flush fails",
       true,
       {"a:SyncFileSystem", "b:Sync"},
       {"a:SyncFileSystem", "a:Sync", "b:Sync", "c:Sync", "a:CloseOutput", "a:Commit",
        "c:CloseOutput", "c:Commit", "a:SyncName", "c:SyncName", "a:SyncFileSystem",
        "a:SyncCommitted", "c:SyncCommitted"},
       {true, false, true},
       {false, false, false}},
      // A file's own flush fails where the shared one served (its write-back error went to
      // another caller, or the shared flush never reached its server).
      {"own data flush fails",
       true,
       {"b:SyncData"},
       {"a:SyncFileSystem", "a:SyncData", "b:SyncData", "c:SyncData", "a:CloseOutput", "a:Commit",
        "c:CloseOutput", "c:Commit", "a:SyncName", "c:SyncName", "a:SyncFileSystem"},
       {true, false, true},
       {false, false, false}},
      // A folder that cannot be flushed for one file: the next file of it flushes it itself.
      // The first failed with its text in place.
      {"folder flush fails",
       true,
       {"a:SyncName"},
       joined({"a:SyncFileSystem", "a:SyncData", "b:SyncData", "c:SyncData"},
              {"a:SyncName", "b:SyncName", "c:SyncName", "b:SyncFileSystem"}, commits),
       {false, true, true},
       {true, false, false}},
      {"own record fails",
       false,
       {"b:SyncCommitted"},
       joined({"a:Sync", "b:Sync", "c:Sync"},
              {"a:SyncName", "c:SyncName", "a:SyncCommitted", "b:SyncCommitted", "c:SyncCommitted"},
              commits),
       {true, false, true},
       {false, true, false}},
      {"commit fails",
       true,
       {"b:Commit"},
       joined({"a:SyncFileSystem", "a:SyncData", "b:SyncData", "c:SyncData"},
              {"a:SyncName", "c:SyncName", "a:SyncFileSystem"}, commits),
       {true, false, true},
       {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    SaveGroup group;
    for (const auto& [id, folder] : {std::pair{"a", "1"}, {"b", "1"}, {"c", "2"}}) {
      SaveFile file(std::make_unique<GroupCalls>(id, folder, log, c.failing, c.shares_flush),
                    "out.asm", true);
      file.Print("x\r\n");
      file.CloseInto(group);
    }
    EXPECT_TRUE(log.empty()) << "nothing flushed or committed before the group's commit";
    const std::vector<std::exception_ptr> failed = group.Commit();
    ASSERT_EQ(failed.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(!failed[i], c.saved[i]) << "file " << i;
      EXPECT_EQ(NameInPlace(failed[i]), c.in_place[i]) << "file " << i;
    }
    // Every file readied for the flushes before the first of them.
    const std::vector<std::string> readied = {"a:PrepareFlush(group)", "b:PrepareFlush(group)",
                                              "c:PrepareFlush(group)"};
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3), readied);
    std::vector<std::string> steps(log.begin() + 3, log.end());
    std::erase_if(steps, [](const std::string& s) { return s.ends_with(":Discard"); });
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& s) { return s.ends_with(":Discard"); }),
              3);
    EXPECT_EQ(group.size(), 0u);
  }
}

// Flushes shared with other groups, which serve or do not, as scripted.
class ScriptedShare final : public FlushShare {
 public:
  ScriptedShare(std::vector<std::string>& log, bool serves) : log_(log), serves_(serves) {}
  bool Flush(const std::string& key, SaveCalls&) override {
    log_.push_back("share:Flush(" + key + ")");
    return serves_;
  }
  bool FlushFolder(const std::string& key, SaveCalls&) override {
    log_.push_back("share:FlushFolder(" + key + ")");
    return serves_;
  }

 private:
  std::vector<std::string>& log_;
  bool serves_;
};

TEST(SaveProtocolTest, AGroupTakesSharedFlushesWhereTheyServeAndItsOwnWhereTheyDoNot) {
  const std::pair<bool, std::vector<std::string>> cases[] = {
      {true,
       {"share:Flush(disk)", "a:SyncData", "b:SyncData", "c:SyncData", "a:CloseOutput", "a:Commit",
        "b:CloseOutput", "b:Commit", "c:CloseOutput", "c:Commit", "share:FlushFolder(1)",
        "share:FlushFolder(2)", "share:Flush(disk)"}},
      {false,
       {"share:Flush(disk)", "a:Sync", "b:Sync", "c:Sync", "a:CloseOutput", "a:Commit",
        "b:CloseOutput", "b:Commit", "c:CloseOutput", "c:Commit", "share:FlushFolder(1)",
        "a:SyncName", "share:FlushFolder(2)", "c:SyncName", "share:Flush(disk)", "a:SyncCommitted",
        "b:SyncCommitted", "c:SyncCommitted"}},
  };
  for (const auto& [serves, expected] : cases) {
    SCOPED_TRACE(serves ? "shared flushes serve" : "shared flushes fail");
    std::vector<std::string> log;
    const std::set<std::string> failing;
    ScriptedShare share(log, serves);
    SaveGroup group(&share);
    for (const auto& [id, folder] : {std::pair{"a", "1"}, {"b", "1"}, {"c", "2"}}) {
      SaveFile file(std::make_unique<GroupCalls>(id, folder, log, failing, true), "out.asm", true);
      file.Print("x\r\n");
      file.CloseInto(group);
    }
    const std::vector<std::exception_ptr> failed = group.Commit();
    for (const std::exception_ptr& f : failed) EXPECT_FALSE(f);
    std::erase_if(log, [](const std::string& s) {
      return s.ends_with(":Discard") || s.ends_with(":PrepareFlush(group)");
    });
    EXPECT_EQ(log, expected);
  }
}

}  // namespace
}  // namespace tarvelin
