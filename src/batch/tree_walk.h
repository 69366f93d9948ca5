#pragma once

// The walk of `tarvelin-strip -r`: each source folder mirrored into the target directory as
// `DIR/<its name>/…` (as `cp -r -t DIR SRC` lays it out), the files of the chosen kinds
// handed out one at a time as (input, output) pairs, a source file as `DIR/<its name>`.
//
//   sources ──> Check (clashes, a folder into itself) ──> Next, Next, … ──> the batch's feed
//                                 │
//                                 └──> Folders: list a folder, open one in it, make one
//
// Links inside a tree are never followed (as `find -P` walks); a source named on the command
// line is. Names are taken in byte order within each folder, so that two walks of one tree
// hand out the same files in the same order. Only the folders on the way down and the
// listing of each are held, never the tree: memory follows the tree's depth.
//
// An output folder is made only once a file is to be written into it, so a folder that
// holds no file of the chosen kinds, however deep, is not made. The first file handed out
// for a folder made carries the folders to flush before it (the parent of each folder made
// for it), which its taker flushes outside the feed's lock: a flush takes as long as many
// files, and every file after it counts as written only once it does. The files' own saves
// make the names in their folder durable.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"

namespace tarvelin {

// The last component of `path`, trailing slashes aside; empty when it has none.
std::string_view BaseName(std::string_view path);

// Whether `name` matches the shell pattern `pattern` (`*`, `?`, `[a-z]`, `[!…]`, `\` quoting),
// ASCII letters in either case. `?` and a class take one UTF-8 character.
bool MatchesGlob(std::string_view pattern, std::string_view name);

// The patterns of the files that a walk takes where none are given: the sources of NASM and
// MASM and their include files, or, with `gnu_as`, those of GNU as.
std::vector<std::string> DefaultIncludes(bool gnu_as);

// What the walk hands out next.
struct TreeStep {
  enum class Kind {
    kFile,        // convert `input` into `output`
    kUnreadable,  // the folder `input` cannot be read (`reason`): nothing in it is taken
    kUnmade,      // the folder `output` cannot be made (`reason`): nothing is written in it
    kLink,        // a symbolic link stands at the folder `output`: nothing is written in it
  };
  Kind kind = Kind::kFile;
  std::string input, output;
  std::string reason;
  // For kFile: the folders to flush (Folders::Flush) before the file counts as written.
  std::vector<std::shared_ptr<Folders::Folder>> flush_first;
};

// Why a walk may not start; nothing has been written then.
struct TreeRefusal {
  enum class Kind {
    kNoTarget,      // the target directory `output` cannot be opened (`reason`)
    kNoName,        // `source` has no name to write to in the target directory
    kClash,         // `source` and `other`, both, would be written to `output`
    kIntoItself,    // the folder `source` holds the target directory, and so `output`
    kInsideOutput,  // `source` lies inside `output`, which the walk writes
  };
  Kind kind;
  std::string source, other, output;
  std::string reason;
};

class TreeWalk {
 public:
  // `includes`: the patterns of the file names taken in the trees (a source file is taken
  // whatever its name).
  TreeWalk(Folders& folders, std::string target_dir, std::vector<std::string> sources,
           std::vector<std::string> includes);
  ~TreeWalk();
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;

  // Checks the sources against the target directory and each other; a refusal ends the run
  // before anything is written. Called once, before Next.
  std::optional<TreeRefusal> Check();
  // The next step into `step`; false once every source is walked.
  bool Next(TreeStep& step);

 private:
  struct Level;
  bool Taken(std::string_view name) const;
  // Opens and lists the folder `name` of the top level (the source itself when none is),
  // pushing it; false, with `step` saying why, where it cannot be read.
  bool Enter(const std::string& in_path, const std::string& out_path, const std::string& name,
             TreeStep& step);
  // Makes the top level's output folder and those above it that are not made yet, keeping
  // the parents of those made in `unflushed_`; false, with `step` saying why, after dropping
  // the levels below the one that failed.
  bool MakeOutputs(TreeStep& step);

  Folders& folders_;
  std::string target_;
  std::vector<std::string> sources_;
  std::vector<std::string> includes_;
  std::size_t next_source_ = 0;
  std::shared_ptr<Folders::Folder> target_folder_;
  std::vector<Level> levels_;
  // Folders that a folder was made in and that no file handed out carries a flush of yet:
  // the next file does, also where the folder made in it failed.
  std::vector<std::shared_ptr<Folders::Folder>> unflushed_;
};

}  // namespace tarvelin
