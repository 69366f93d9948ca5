#pragma once

// TARVELIN_ASAN in a build under the address sanitizer, whose allocator aborts where operator
// new would throw and which needs more address space than a tight limit leaves.
#if defined(__SANITIZE_ADDRESS__)
#define TARVELIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVELIN_ASAN 1
#endif
#endif

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "strip/strip_options.h"

namespace tarvelin::testing {

// A fresh folder under $TMPDIR, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::u16string U(std::string_view name) const;  // the same, as the dialogs give it

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, std::string_view bytes);
std::string ReadBytes(const std::string& path);
bool Exists(const std::string& path);
std::u16string U16(std::string_view utf8);
std::string Utf8(std::u16string_view text);
// The names in a folder, sorted, without "." and "..".
std::vector<std::string> ListFolder(const std::string& dir);

// The folder of real-world sources, or empty when this build has none: a case that needs
// them skips, saying so. Their licence is not ours, so they are read where they are.
std::string CorpusDir();
// The project's own small fixtures (tests/fixtures).
std::string FixtureDir();
// The .asm files of a folder (none for an empty name), sorted, with the folder in front.
std::vector<std::string> SourcesIn(const std::string& dir);

// A file system of its own of `bytes` at the folder `path` (made here) while this lives, so
// that a test can fill a disk: a tmpfs, in a mount namespace of this process's own, which
// needs root. Where none can be mounted, `mounted()` is false and `path` is a plain folder.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, std::size_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// Writes a file `path` until its file system has no room left.
void FillUp(const std::string& path);

// Descriptors open in this process.
int OpenFdCount();

// The new files of saves under way in the folder `dir` that the process `pid` holds open:
// hidden ones with a name, and ones that have no name yet.
int SavesUnderWay(int pid, const std::string& dir);

// Runs `body` in a child process as an unprivileged user (when root) and returns its exit
// status; the body signals failure by returning non-zero.
int RunUnprivileged(const std::function<int()>& body);

// The byte-level rule: what the converted file must hold for these input bytes. Lines end at
// CR LF, CR or LF; a line starting with ';' vanishes; others are cut at their first ';'.
// `options` as tarvelin-strip's --quotes and --keep-lines ask.
std::string ExpectedBytes(std::string_view input, const StripOptions& options = {});

}  // namespace tarvelin::testing
