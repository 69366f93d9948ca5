#pragma once

// TARVELIN_SANITIZER_ALLOCATOR in a build under the address or thread sanitizer, whose
// allocator aborts where operator new would throw and which needs more address space than a
// tight limit leaves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARVELIN_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARVELIN_SANITIZER_ALLOCATOR 1
#endif
#endif

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "strip/strip_options.h"

namespace tarvelin::testing {

// A fresh folder under $TMPDIR, removed with everything in it. Run as root, it lies where an
// unprivileged child can reach it: under $TMPDIR when every folder on the way lets others
// through, else under the first of /tmp, /var/tmp and /dev/shm that does.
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

// Thrown where a scene cannot be set up on this machine; the test skips, giving what() as
// the reason.
struct Unavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A file system of its own of `bytes` at the folder `path` (made here) while this lives, so
// that a test can fill a disk: a tmpfs in a mount namespace of this process's own, which
// root gets directly and a user inside a user namespace of its own, where the kernel allows
// one. Where none can be mounted, `mounted()` is false, `why()` says why, and `path` is a
// plain folder that FillUp refuses: such a scene skips.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, std::size_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string why_;
};

// Writes a file `path` until its file system has no room left. Only ever on a SmallFileSystem
// of this process: for any other folder it throws std::logic_error and writes nothing, so a
// test can never fill the real disk.
void FillUp(const std::string& path);

// Descriptors open in this process.
int OpenFdCount();

// The new files of saves under way in the folder `dir` that the process `pid` holds open:
// hidden ones with a name, and ones that have no name yet.
int SavesUnderWay(int pid, const std::string& dir);

// Runs `body` in a child process and returns its exit status (128 + the signal when one
// ended it); the body signals failure by returning non-zero.
int RunInChild(const std::function<int()>& body);

// The same as an unprivileged user (nobody) when root. Files that the child needs must lie
// where that user can reach them (a TempDir does; see ReachableProgram).
int RunUnprivileged(const std::function<int()>& body);

// A copy of the program `path` where an unprivileged child can run it, whatever folder the
// build lies in; made once for each program, removed when the process ends.
std::string ReachableProgram(const std::string& path);

// A D-Bus session bus of the test's own while this lives, as a desktop session gives its
// programs one: `dbus-daemon --session` on a socket in `dir`, with a home and runtime folder
// of its own there, stopped by its pid at the end. Where dbus-daemon is not installed,
// address() names a socket that nobody listens on. Either way a program given this address
// neither reaches the user's bus nor starts one of its own (which would write into its home
// and runtime folders).
class SessionBus {
 public:
  explicit SessionBus(const std::string& dir);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  bool running() const { return pid_ > 0; }

 private:
  std::string address_;
  int pid_ = -1;
};

// The byte-level rule: what the converted file must hold for these input bytes. Lines end at
// CR LF, CR or LF; a line starting with ';' vanishes; others are cut at their first ';'.
// `options` as tarvelin-strip's --quotes and --keep-lines ask.
std::string ExpectedBytes(std::string_view input, const StripOptions& options = {});

}  // namespace tarvelin::testing
