// The walk of -r on real folders: which files it hands out, in which order, and that a folder
// it makes is durable before the first file for it is handed out. The real Linux folders run
// under a recorder that logs each call as it passes.

#include "batch/tree_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "linux/posix_folders.h"
#include "platform/error.h"
#include "test_support.h"

namespace tarvelin {
namespace {

using testing::TempDir;
using testing::WriteBytes;

TEST(GlobTest, MatchesNamesInAnyLetterCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.asm", "boot.asm", true},
      {"*.asm", "BOOT.ASM", true},
      {"*.ASM", "boot.Asm", true},
      {"*.asm", "boot.asm.bak", false},
      {"*.asm", ".asm", true},
      {"*.s", "start.S", true},
      {"*.s", "start.sx", false},
      {"*.sx", "start.SX", true},
      {"*a*b*", "xaxxbx", true},
      {"*a*b*", "xbxxax", false},
      {"?.inc", "a.inc", true},
      {"?.inc", "ab.inc", false},
      {"?.inc", "\xE4\xB8\xAD.inc", true},  // one character of three bytes
      {"[a-c]*.mac", "B1.MAC", true},
      {"[a-c]*.mac", "d1.mac", false},
      {"[!a-c]*", "d", true},
      {"[!a-c]*", "a", false},
      {"[]]x", "]x", true},
      {"[\xE4\xB8\xAD]x", "\xE4\xB8\xADx", true},
      {"\\*.asm", "*.asm", true},
      {"\\*.asm", "a.asm", false},
      {"[a", "[a", true},  // no closing bracket: ordinary characters
      {"", "", true},
      {"*", "anything", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesGlob(c.pattern, c.name), c.matches) << c.pattern << " on " << c.name;
  }
}

// The real folders, each making and flushing logged: "make NAME" (or "find NAME", where one
// stood), "flush NAME" (the target: "flush DIR").
class RecordingFolders final : public Folders {
 public:
  bool IsFolder(const std::string& path) override { return real_.IsFolder(path); }
  std::unique_ptr<Folder> Open(const std::string& path) override {
    auto folder = real_.Open(path);
    names_[folder.get()] = "DIR";
    return folder;
  }
  std::unique_ptr<Folder> OpenIn(Folder& parent, const std::string& name) override {
    return real_.OpenIn(parent, name);
  }
  void List(Folder& folder, std::vector<FolderEntry>& entries) override {
    real_.List(folder, entries);
  }
  std::unique_ptr<Folder> MakeIn(Folder& parent, const std::string& name, Made& made) override {
    if (name == refused) throw PlatformError(kErrPermissionDenied, "Permission denied", EACCES);
    auto folder = real_.MakeIn(parent, name, made);
    log.push_back((made == Made::kMade ? "make " : "find ") + name);
    names_[folder.get()] = name;
    return folder;
  }
  void Flush(Folder& folder) override {
    real_.Flush(folder);
    log.push_back("flush " + names_[&folder]);
  }
  std::vector<FolderId> Ancestry(const std::string& path) override { return real_.Ancestry(path); }

  std::vector<std::string> log;
  std::string refused;  // the name of a folder that cannot be made

 private:
  PosixFolders real_;
  std::map<const Folder*, std::string> names_;  // of the output folders
};

// Every step of a walk, each logged as "file OUTPUT" among the calls that came before it.
std::vector<std::string> Walk(RecordingFolders& folders, const std::string& target,
                              std::vector<std::string> sources,
                              std::vector<std::string> includes = DefaultIncludes(false)) {
  TreeWalk walk(folders, target, std::move(sources), std::move(includes));
  EXPECT_FALSE(walk.Check());
  TreeStep step;
  while (walk.Next(step)) {
    if (step.kind != TreeStep::Kind::kFile) {
      folders.log.push_back("refused " + step.output.substr(target.size() + 1));
      continue;
    }
    // As the batch does, before the file can count as written.
    for (const auto& folder : step.flush_first) folders.Flush(*folder);
    folders.log.push_back("file " + step.output.substr(target.size() + 1));
  }
  return folders.log;
}

// The flushes that a file carries run before it; in the log they come right before it.
TEST(TreeWalkTest, NamesInByteOrderAndEachMadeFolderFlushedBeforeItsFiles) {
  TempDir dir;
  for (const char* folder : {"src", "src/b", "src/b/deep", "src/b/deep/er", "src/c", "src/none"}) {
    ::mkdir((dir / folder).c_str(), 0755);
  }
  for (const char* file : {"src/c.asm", "src/B.asm", "src/a.inc", "src/b/deep/er/x.mac",
                           "src/b/y.asm", "src/c/z.ASM", "src/none/readme.txt", "src/b/z.c"}) {
    WriteBytes(dir / file, "nop\n");
  }
  ::symlink("c", (dir / "src/link").c_str());
  ::symlink("c.asm", (dir / "src/link.asm").c_str());
  ::mkdir((dir / "out").c_str(), 0755);
  RecordingFolders folders;
  EXPECT_EQ(
      Walk(folders, dir / "out", {dir / "src"}),
      (std::vector<std::string>{"make src", "flush DIR", "file src/B.asm", "file src/a.inc",
                                // b's first file is deeper than its own: the folders on the
                                // way are made, and the parent of each is flushed before it.
                                "make b", "make deep", "make er", "flush src", "flush b",
                                "flush deep", "file src/b/deep/er/x.mac", "file src/b/y.asm",
                                // "c" is a prefix of "c.asm": it comes first.
                                "make c", "flush src", "file src/c/z.ASM", "file src/c.asm"}));
  EXPECT_FALSE(testing::Exists(dir / "out/src/none"));

  // Again, over the folders of the first walk: none is made, so none is flushed.
  RecordingFolders again;
  const std::vector<std::string> log = Walk(again, dir / "out", {dir / "src"});
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& s) { return s.starts_with("flush"); }),
            0);
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& s) { return s.starts_with("file "); }),
            6);
}

// A folder that cannot be made below folders just made: the next file in those carries their
// parents' flushes.
TEST(TreeWalkTest, FlushesOfFoldersMadeOutliveAFolderThatFailsBelowThem) {
  TempDir dir;
  for (const char* folder : {"src", "src/a", "src/a/b", "out"})
    ::mkdir((dir / folder).c_str(), 0755);
  WriteBytes(dir / "src/a/b/x.asm", "nop\n");
  WriteBytes(dir / "src/a/c.asm", "nop\n");
  RecordingFolders folders;
  folders.refused = "b";
  EXPECT_EQ(Walk(folders, dir / "out", {dir / "src"}),
            (std::vector<std::string>{"make src", "make a", "refused src/a/b", "flush DIR",
                                      "flush src", "file src/a/c.asm"}));
}

}  // namespace
}  // namespace tarvelin
