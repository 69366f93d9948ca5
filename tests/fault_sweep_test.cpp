// Faults of the file system and of memory, met by whole conversions (the open step, then the
// save step, as a click runs them) on real files. Each fault must end in the word that tells
// the user the truth, and leave nothing behind: no descriptor, no temporary file, and an
// input file with the bytes and the modification time that it had.
//
// A read that fails part way through a regular file is not something a file system gives on
// demand, so this binary is linked with --wrap=read: the seam below fails every read of one
// chosen file (by device and inode) from a given offset on, and passes all others through.
// The seams under openat and fchmod play file systems of other kinds: one that makes no
// unnamed files, and one whose files all have one mode that no call changes (FAT).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "linux/posix_files.h"
#include "linux/save_parts.h"
#include "linux/save_signals.h"
#include "linux_batch.h"
#include "scripted_desktop.h"
#include "steps/outcome.h"
#include "steps/steps.h"
#include "test_support.h"
#include "watched_files.h"

namespace {

// The file whose reads fail, and from which offset on.
struct ReadFault {
  bool armed = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t from = 0;
  int hits = 0;
};
ReadFault g_read_fault;

}  // namespace

extern "C" ssize_t __real_read(int fd, void* buf, size_t n);

extern "C" ssize_t __wrap_read(int fd, void* buf, size_t n) {
  ReadFault& f = g_read_fault;
  struct stat st;
  if (f.armed && ::fstat(fd, &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino) {
    const off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos >= f.from) {
      ++f.hits;
      errno = EIO;
      return -1;
    }
    // Deliver the bytes in front of the bad spot, as a disk would.
    if (static_cast<off_t>(n) > f.from - pos) n = static_cast<size_t>(f.from - pos);
  }
  return __real_read(fd, buf, n);
}

namespace {

// Set: no unnamed file can be made (O_TMPFILE fails as where the file system has none).
bool g_no_unnamed_files = false;

// Armed: every file shows `mode`, and every change of it fails with `err`.
struct FixedModes {
  bool armed = false;
  mode_t mode = 0;
  int err = 0;
};
FixedModes g_fixed_modes;

}  // namespace

extern "C" int __real_openat(int dir, const char* path, int flags, ...);

extern "C" int __wrap_openat(int dir, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (g_no_unnamed_files && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return __real_openat(dir, path, flags, mode);
}

extern "C" int __real_fchmod(int fd, mode_t mode);

extern "C" int __wrap_fchmod(int fd, mode_t mode) {
  const FixedModes& f = g_fixed_modes;
  if (!f.armed) return __real_fchmod(fd, mode);
  __real_fchmod(fd, f.mode);
  errno = f.err;
  return -1;
}

namespace tarvelin {
namespace {

namespace fs = std::filesystem;
using testing::Cancel;
using testing::Choose;
using testing::Pick;
using testing::ScriptedDesktop;
using testing::TempDir;
using testing::WatchedFiles;

const std::string kSource =
    "; 程序头\r\nstart:  mov ax, 1 ; 一\r\n数据 db 2\n;gone\r\n\tint 21h;x\r\n";

// Arms the read seam for `path` while it lives.
class FailReadsOf {
 public:
  FailReadsOf(const std::string& path, off_t from) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("no file " + path);
    g_read_fault = {true, st.st_dev, st.st_ino, from, 0};
  }
  ~FailReadsOf() { g_read_fault.armed = false; }
  FailReadsOf(const FailReadsOf&) = delete;
  FailReadsOf& operator=(const FailReadsOf&) = delete;
};

// What the user does in one click, and which files to watch.
struct Scene {
  std::vector<Pick> open;             // the open dialog's showings
  std::vector<Pick> save;             // the save dialog's showings
  std::deque<int> answers;            // to the question about replacing a file
  std::string input;                  // the chosen input file, which must stay as it was
  std::string output;                 // where the text should arrive (or must not)
  std::function<void()> in_process;   // limits for the run, set in the process that runs it
  off_t fail_reads_from = -1;         // with the input's reads failing from this offset on
  std::function<void()> during_save;  // what happens once the output is open, before the text
  std::optional<std::string> output_ends_as;  // after a failed save, in place of the old bytes
  std::shared_ptr<void> holds;                // what the scene needs while it lives (a mount)
};

enum class Runner { kHere, kChild, kUnprivileged };

struct Fault {
  const char* name;
  std::function<Scene(const TempDir&)> arrange;
  std::string_view open;                 // what the open step gives; empty for converted text
  std::optional<std::string_view> save;  // what the save step gives, when it runs
  Runner runner = Runner::kHere;
  bool needs_real_allocator = false;  // the address sanitizer aborts where new would throw
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

bool IsOutcomeWord(std::string_view s) {
  return s == kFileNoData || s == kFileCancelled || s == kFileError;
}

// A regular file's content and modification time. Large files are compared by a hash of
// their first 64 MiB and their size, in small reads, so that a run short of memory can look.
struct FileState {
  bool exists = false;
  off_t size = 0;
  std::uint64_t hash = 0;
  std::string bytes;  // for files of up to 1 MiB
  timespec mtime{};
};

FileState StateOf(const std::string& path) {
  FileState s;
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
  s.exists = true;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  std::ifstream f(path, std::ios::binary);
  char buf[65536];
  std::uint64_t h = 14695981039346656037u;
  for (std::size_t total = 0; f && total < (64u << 20);) {
    f.read(buf, sizeof buf);
    const auto n = static_cast<std::size_t>(f.gcount());
    for (std::size_t i = 0; i < n; ++i)
      h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211u;
    if (st.st_size <= (1 << 20)) s.bytes.append(buf, n);
    total += n;
    if (n == 0) break;
  }
  s.hash = h;
  return s;
}

bool Same(const FileState& a, const FileState& b) {
  return a.exists == b.exists && a.size == b.size && a.hash == b.hash &&
         a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

std::vector<std::string> Leftovers(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->path().filename().string().rfind(".tarvelin-", 0) == 0) found.push_back(it->path());
  }
  return found;
}

std::string Show(std::string_view word) { return std::string(word); }

// Runs one click of the scene and returns what went wrong, or nothing.
std::string RunScene(const Fault& fault, const Scene& scene, const std::string& root) {
  const FileState input_before = StateOf(scene.input);
  const FileState output_before = StateOf(scene.output);
  const int fds_before = testing::OpenFdCount();
  if (scene.in_process) scene.in_process();
  std::optional<FailReadsOf> seam;
  if (scene.fail_reads_from >= 0) seam.emplace(scene.input, scene.fail_reads_from);
  std::string problems;
  auto problem = [&](const std::string& p) { problems += p + "\n"; };
  {
    ScriptedDesktop desktop;
    PosixFileSystem real_files;
    WatchedFiles files(real_files, scene.during_save);
    Platform platform{desktop, files};
    desktop.cdl.picks.assign(scene.open.begin(), scene.open.end());
    desktop.cdl2.picks.assign(scene.save.begin(), scene.save.end());
    desktop.answers = scene.answers;

    const std::string text = OpenAndStrip(platform);
    const std::string_view open_word = IsOutcomeWord(text) ? std::string_view(text) : "";
    if (open_word != fault.open) {
      problem("open step gave '" + Show(open_word) + "', not '" + Show(fault.open) + "'");
    }
    seam.reset();
    std::optional<std::string> saved;
    if (!IsOutcomeWord(text)) saved = SaveText(platform, text);
    if (saved != (fault.save ? std::optional<std::string>(*fault.save) : std::nullopt)) {
      std::string got = "nothing";
      if (saved) got = '"' + Show(*saved) + '"';
      problem("save step gave " + got);
    }
    const FileState output_after = StateOf(scene.output);
    if (saved && saved->empty()) {
      if (output_after.exists && output_after.bytes != testing::ExpectedBytes(input_before.bytes)) {
        problem("the saved file does not hold the converted text");
      }
    } else if (scene.output_ends_as) {
      if (output_after.bytes != *scene.output_ends_as) problem("the output file is not theirs");
    } else if (!Same(output_before, output_after)) {
      problem("a failed conversion changed the output file");
    }
    if (scene.output != scene.input && !Same(input_before, StateOf(scene.input))) {
      problem("the input file changed (bytes or modification time)");
    }
  }
  if (scene.fail_reads_from >= 0 && g_read_fault.hits == 0)
    problem("the seam failed no read: is read() wrapped?");
  if (testing::OpenFdCount() != fds_before) problem("a descriptor was left open");
  for (const std::string& f : Leftovers(root)) problem("left behind: " + f);
  return problems;
}

// Runs the scene in a child process and brings its report back through a pipe.
std::string RunInChild(const Fault& fault, const Scene& scene, const std::string& root,
                       bool unprivileged) {
  int p[2];
  if (::pipe(p) != 0) return "no pipe";
  auto body = [&] {
    ::close(p[0]);
    std::string report;
    try {
      report = RunScene(fault, scene, root);
    } catch (const std::exception& e) {
      report = std::string("the test itself failed: ") + e.what() + "\n";
    }
    if (!report.empty() && ::write(p[1], report.data(), report.size()) < 0) return 2;
    return report.empty() ? 0 : 1;
  };
  int status;
  if (unprivileged) {
    status = testing::RunUnprivileged(body);
  } else {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  ::close(p[1]);
  std::string report;
  char buf[4096];
  for (ssize_t r; (r = ::read(p[0], buf, sizeof buf)) > 0;) report.append(buf, r);
  ::close(p[0]);
  if (status > 1) report += "the child ended with status " + std::to_string(status) + "\n";
  return report;
}

// A folder of nested parts whose file `name` has a path of exactly `total` bytes.
std::string DeepPath(const std::string& base, std::size_t total, const std::string& name) {
  std::string dir = base;
  while (dir.size() + 1 + 200 + 1 + name.size() < total) {
    dir.push_back('/');
    dir.append(200, 'd');
    ::mkdir(dir.c_str(), 0777);
  }
  const std::size_t last = total - dir.size() - 2 - name.size();
  dir.push_back('/');
  dir.append(last, 'e');
  ::mkdir(dir.c_str(), 0777);
  return dir + "/" + name;
}

Scene Convert(const std::string& in, const std::string& out, std::deque<int> answers = {}) {
  Scene s;
  s.open = {Choose(testing::U16(in))};
  s.save = {Choose(testing::U16(out))};
  s.answers = std::move(answers);
  s.input = in;
  s.output = out;
  return s;
}

// A conversion whose open step finds no normal file and the user then cancels.
Scene NotAFile(const std::string& in, const std::string& watch = {}) {
  Scene s;
  s.open = {Choose(testing::U16(in)), Cancel()};
  s.input = watch;
  return s;
}

// Limits the address space to what the process uses now and a little more.
void LimitMemory() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long kb = 0;
  while (status >> key) {
    if (key == "VmSize:") {
      status >> kb;
      break;
    }
  }
  const rlim_t bytes = static_cast<rlim_t>(kb) * 1024 + (64u << 20);
  const rlimit limit{bytes, bytes};
  // Without the limit the one-line case would read 4 GiB and try to save them.
  if (kb == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
}

// The signals as the programs set them, from their defaults: a test must not pass because
// the harness happened to ignore one.
void AsTheProgramsSetSignals() {
  for (const int sig : {SIGXFSZ, SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
  InstallSaveSignals(true);
}

// A file-size limit in the process that runs the scene.
void LimitFileSize(rlim_t bytes) {
  AsTheProgramsSetSignals();
  const rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// From now on every file shows `mode`, and every change of it fails with `err`.
void ModesFixedAt(mode_t mode, int err) { g_fixed_modes = {true, mode, err}; }

// Input whose converted text is larger than `bytes`: LF line ends become CR LF.
std::string GrowingInput(std::size_t bytes) {
  std::string big;
  while (big.size() < bytes) big += "mov ax, bx\n";
  return big;
}

// `folder` on a small file system of the test's own, to be filled. Where none can be
// mounted the scene is skipped: a full disk is never the real one.
void OnAFullDisk(Scene& s, const std::string& folder) {
  auto small = std::make_shared<testing::SmallFileSystem>(folder, 256 * 1024);
  if (!small->mounted()) throw testing::Unavailable(small->why());
  s.holds = small;
}

const Fault kFaults[] = {
    // Reading.
    {"ReadFailsPartWayThroughTheFile",
     [](const TempDir& d) {
       std::string big;
       while (big.size() < 3 * PosixFileSystem::kBlock) big += kSource;
       testing::WriteBytes(d / "big.asm", big);
       Scene s = Convert(d / "big.asm", d / "out.asm");
       s.fail_reads_from = static_cast<off_t>(PosixFileSystem::kBlock + 10);
       return s;
     },
     kFileError, std::nullopt},
    {"InputTheUserMayNotRead",
     [](const TempDir& d) {
       testing::WriteBytes(d / "secret.asm", kSource);
       ::chmod((d / "secret.asm").c_str(), 0200);
       Scene s = Convert(d / "secret.asm", d / "out.asm");
       s.input.clear();  // the parent alone could look
       return s;
     },
     kFileError, std::nullopt, Runner::kUnprivileged},
    {"FolderAsInput",
     [](const TempDir& d) {
       ::mkdir((d / "folder.asm").c_str(), 0755);
       return NotAFile(d / "folder.asm");
     },
     kFileCancelled, std::nullopt},
    {"DeviceAsInput", [](const TempDir&) { return NotAFile("/dev/zero"); }, kFileCancelled,
     std::nullopt},
    {"PipeAsInput",
     [](const TempDir& d) {
       ::mkfifo((d / "pipe.asm").c_str(), 0644);
       return NotAFile(d / "pipe.asm");
     },
     kFileCancelled, std::nullopt},
    {"InputPathLongerThanTheSystemTakes",
     [](const TempDir& d) { return NotAFile(d.path() + "/" + std::string(5000, 'x')); },
     kFileCancelled, std::nullopt},
    // Names.
    {"BlanksInThePaths",
     [](const TempDir& d) {
       ::mkdir((d / " with  blanks ").c_str(), 0755);
       testing::WriteBytes(d / " with  blanks / in put.asm", kSource);
       return Convert(d / " with  blanks / in put.asm", d / " with  blanks /out put .asm");
     },
     "", ""},
    {"ChineseInThePaths",
     [](const TempDir& d) {
       ::mkdir((d / "汇编源码").c_str(), 0755);
       testing::WriteBytes(d / "汇编源码/程序.asm", kSource);
       return Convert(d / "汇编源码/程序.asm", d / "汇编源码/结果.asm");
     },
     "", ""},
    {"NewlineInThePaths",
     [](const TempDir& d) {
       ::mkdir((d / "line\nbreak").c_str(), 0755);
       testing::WriteBytes(d / "line\nbreak/in\n.asm", kSource);
       return Convert(d / "line\nbreak/in\n.asm", d / "line\nbreak/out\n.asm");
     },
     "", ""},
    {"PathsOf4000Bytes",
     [](const TempDir& d) {
       const std::string in = DeepPath(d.path(), 4000, "in.asm");
       const std::string out = in.substr(0, in.size() - 6) + "ou.asm";
       testing::WriteBytes(in, kSource);
       return Convert(in, out);
     },
     "", ""},
    {"SameFileAsInputAndOutput",
     [](const TempDir& d) {
       testing::WriteBytes(d / "same.asm", kSource);
       return Convert(d / "same.asm", d / "same.asm", {kVbYes});
     },
     "", ""},
    // Writing.
    {"FullDeviceAsOutput",
     [](const TempDir& d) {
       testing::WriteBytes(d / "in.asm", kSource);
       return Convert(d / "in.asm", "/dev/full");
     },
     "", kFileCancelled},
    {"FileSizeLimitReachedWhileReplacing",
     [](const TempDir& d) {
       std::string big;
       while (big.size() < (2u << 20)) big += kSource;
       testing::WriteBytes(d / "in.asm", big);
       testing::WriteBytes(d / "out.asm", "the old text\r\n");
       Scene s = Convert(d / "in.asm", d / "out.asm", {kVbYes});
       // The window's own set-up must turn the limit's signal into a failed write.
       s.in_process = [] { LimitFileSize(1u << 20); };
       return s;
     },
     "", kFileCancelled, Runner::kChild},
    {"FullDiskWhileReplacing",
     [](const TempDir& d) {
       testing::WriteBytes(d / "in.asm", GrowingInput(1u << 20));
       Scene s = Convert(d / "in.asm", d / "small/out.asm", {kVbYes});
       OnAFullDisk(s, d / "small");
       testing::WriteBytes(d / "small/out.asm", "the old text\r\n");
       testing::FillUp(d / "small/filler");
       return s;
     },
     "", kFileCancelled, Runner::kChild},
    {"InPlaceLastResortOnAFullDisk",
     [](const TempDir& d) {
       // The user may write the file but not create files beside it; the disk has no room
       // for the longer text. The reservation fails before a byte of the old file changes.
       testing::WriteBytes(d / "in.asm", GrowingInput(256 * 1024));
       Scene s = Convert(d / "in.asm", d / "small/locked/out.asm", {kVbYes});
       OnAFullDisk(s, d / "small");
       ::mkdir((d / "small/locked").c_str(), 0755);
       testing::WriteBytes(d / "small/locked/out.asm", GrowingInput(16 * 1024));
       ::chmod((d / "small/locked/out.asm").c_str(), 0666);
       ::chmod((d / "small/locked").c_str(), 0555);  // closed to the folder's owner too
       testing::FillUp(d / "small/filler");
       return s;
     },
     "", kFileCancelled, Runner::kUnprivileged},
    {"InPlaceLastResortWritesTheWholeText",
     [](const TempDir& d) {
       ::mkdir((d / "locked").c_str(), 0755);
       testing::WriteBytes(d / "locked/in.asm", kSource);
       ::chmod((d / "locked/in.asm").c_str(), 0666);
       ::chmod((d / "locked").c_str(), 0555);
       return Convert(d / "locked/in.asm", d / "locked/in.asm", {kVbYes});
     },
     "", "", Runner::kUnprivileged},
    {"StickyFolderWhereTheFileIsAnotherUsers",
     [](const TempDir& d) {
       // As in /tmp: the folder lets the user create files but not rename over this one.
       ::mkdir((d / "sticky").c_str(), 0777);
       ::chmod((d / "sticky").c_str(), 01777);
       testing::WriteBytes(d / "in.asm", kSource);
       testing::WriteBytes(d / "sticky/out.asm", "the old text\r\n");
       ::chmod((d / "sticky/out.asm").c_str(), 0666);
       return Convert(d / "in.asm", d / "sticky/out.asm", {kVbYes});
     },
     "", "", Runner::kUnprivileged},
    {"FileAppearsAtTheNewPathDuringTheSave",
     [](const TempDir& d) {
       testing::WriteBytes(d / "in.asm", kSource);
       Scene s = Convert(d / "in.asm", d / "out.asm");
       const std::string out = d / "out.asm";
       s.during_save = [out] { testing::WriteBytes(out, "their text"); };
       s.output_ends_as = "their text";
       return s;
     },
     "", kFileCancelled},
    {"LinkToNothingOnAFullDisk",
     [](const TempDir& d) {
       testing::WriteBytes(d / "in.asm", GrowingInput(1u << 20));
       Scene s = Convert(d / "in.asm", d / "small/target.asm");
       OnAFullDisk(s, d / "small");
       testing::FillUp(d / "small/filler");
       ::symlink((d / "small/target.asm").c_str(), (d / "link.asm").c_str());
       s.save = {Choose(d.U("link.asm"))};
       return s;
     },
     "", kFileCancelled, Runner::kChild},
    {"PipeWithNoReaderAsOutput",
     [](const TempDir& d) {
       testing::WriteBytes(d / "in.asm", kSource);
       ::mkfifo((d / "pipe.asm").c_str(), 0666);
       return Convert(d / "in.asm", d / "pipe.asm");
     },
     "", kFileCancelled},
    {"PipeWhoseReaderLeavesAsOutput",
     [](const TempDir& d) {
       testing::WriteBytes(d / "in.asm", kSource);
       const std::string pipe = d / "pipe.asm";
       ::mkfifo(pipe.c_str(), 0666);
       Scene s = Convert(d / "in.asm", pipe);
       auto reader = std::make_shared<int>(-1);
       s.in_process = [pipe, reader] {
         AsTheProgramsSetSignals();
         *reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       };
       s.during_save = [reader] { ::close(*reader); };
       return s;
     },
     "", kFileCancelled, Runner::kChild},
    {"HiddenFileThroughALink",
     [](const TempDir& d) {
       testing::WriteBytes(d / "in.asm", kSource);
       testing::WriteBytes(d / ".hidden.asm", "the old text\r\n");
       ::symlink(".hidden.asm", (d / "out.asm").c_str());
       Scene s = Convert(d / "in.asm", d / "out.asm", {kVbYes});
       s.output = d / ".hidden.asm";  // the file that must keep its text
       return s;
     },
     "", kFileCancelled},
    {"MissingOutputFolder",
     [](const TempDir& d) {
       testing::WriteBytes(d / "in.asm", kSource);
       return Convert(d / "in.asm", d / "no/such/folder/out.asm");
     },
     "", kFileCancelled},
    {"OutputFolderTheUserMayNotWrite",
     [](const TempDir& d) {
       testing::WriteBytes(d / "in.asm", kSource);
       ::mkdir((d / "locked").c_str(), 0555);
       return Convert(d / "in.asm", d / "locked/out.asm");
     },
     "", kFileCancelled, Runner::kUnprivileged},
    {"FolderAsOutput",
     [](const TempDir& d) {
       testing::WriteBytes(d / "in.asm", kSource);
       ::mkdir((d / "folder.asm").c_str(), 0755);
       return Convert(d / "in.asm", d / "folder.asm");
     },
     "", kFileCancelled},
    {"NullDeviceAsOutput",
     [](const TempDir& d) {
       testing::WriteBytes(d / "in.asm", kSource);
       return Convert(d / "in.asm", "/dev/null");
     },
     "", ""},
    // A file system whose files all have one mode that no call changes (FAT): a new file
    // whose mode already is the one wanted is saved, one of another mode is not.
    {"ModeFixedAsWantedForANewFile",
     [](const TempDir& d) {
       testing::WriteBytes(d / "in.asm", kSource);
       Scene s = Convert(d / "in.asm", d / "out.asm");
       s.in_process = [] { ModesFixedAt(0666 & ~CurrentUmask(), EPERM); };
       return s;
     },
     "", "", Runner::kChild},
    {"ModeFixedAsWantedForANewFileWithoutChmod",
     [](const TempDir& d) {
       testing::WriteBytes(d / "in.asm", kSource);
       Scene s = Convert(d / "in.asm", d / "out.asm");
       s.in_process = [] { ModesFixedAt(0666 & ~CurrentUmask(), ENOSYS); };
       return s;
     },
     "", "", Runner::kChild},
    {"ModeFixedAsTheReplacedFileHas",
     [](const TempDir& d) {
       testing::WriteBytes(d / "in.asm", kSource);
       testing::WriteBytes(d / "out.asm", "the old text\r\n");
       ::chmod((d / "out.asm").c_str(), 0640);
       Scene s = Convert(d / "in.asm", d / "out.asm", {kVbYes});
       s.in_process = [] { ModesFixedAt(0640, ENOSYS); };
       return s;
     },
     "", "", Runner::kChild},
    {"ModeFixedOtherThanWanted",
     [](const TempDir& d) {
       testing::WriteBytes(d / "in.asm", kSource);
       Scene s = Convert(d / "in.asm", d / "out.asm");
       s.in_process = [] { ModesFixedAt((0666 & ~CurrentUmask()) ^ 0004, EPERM); };
       return s;
     },
     "", kFileCancelled, Runner::kChild},
    // Memory.
    {"MemoryRunsOutWhileTheTextGrows",
     [](const TempDir& d) {
       testing::WriteBytes(d / "lines.asm", std::string(32u << 20, '\n'));
       Scene s = Convert(d / "lines.asm", d / "out.asm");
       s.in_process = LimitMemory;
       return s;
     },
     kFileError, std::nullopt, Runner::kChild, true},
    {"MemoryRunsOutWhileOneLineGrows",
     [](const TempDir& d) {
       // 4 GiB without a line end, in a sparse file that costs no disk.
       const int fd = ::open((d / "line.asm").c_str(), O_WRONLY | O_CREAT, 0644);
       if (fd < 0 || ::ftruncate(fd, off_t{4} << 30) != 0) throw std::runtime_error("sparse");
       ::close(fd);
       Scene s = Convert(d / "line.asm", d / "out.asm");
       s.in_process = LimitMemory;
       return s;
     },
     kFileError, std::nullopt, Runner::kChild, true},
};

class FaultSweepTest : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultSweepTest, EndsInTheTruthAndLeavesNothingBehind) {
  const Fault& fault = GetParam();
#if defined(TARVELIN_SANITIZER_ALLOCATOR)
  if (fault.needs_real_allocator) {
    GTEST_SKIP() << "a sanitizer's allocator aborts where operator new would throw";
  }
#endif
  TempDir dir;
  Scene scene;
  try {
    scene = fault.arrange(dir);
  } catch (const testing::Unavailable& e) {
    GTEST_SKIP() << e.what();
  }
  std::string report;
  switch (fault.runner) {
    case Runner::kHere:
      report = RunScene(fault, scene, dir.path());
      break;
    case Runner::kChild:
      report = RunInChild(fault, scene, dir.path(), false);
      break;
    case Runner::kUnprivileged:
      report = RunInChild(fault, scene, dir.path(), true);
      break;
  }
  EXPECT_EQ(report, "");
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultSweepTest, ::testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// A signal that ends the program in the middle of a save over an old file. The child waits
// with its temporary file written in part; afterwards the folder holds the old file alone.
class SignalDuringSaveTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalDuringSaveTest, RemovesTheTemporaryFileAndKeepsTheOldOne) {
  const int sig = GetParam();
  TempDir dir;
  std::string big;
  while (big.size() < (1u << 20)) big += kSource;
  testing::WriteBytes(dir / "in.asm", big);
  testing::WriteBytes(dir / "out.asm", "the old text\r\n");
  const FileState old = StateOf(dir / "out.asm");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    AsTheProgramsSetSignals();
    ScriptedDesktop desktop;
    PosixFileSystem real_files;
    WatchedFiles files(real_files, [&] {
      (void)!::write(ready[1], "s", 1);
      for (;;) ::pause();
    });
    Platform platform{desktop, files};
    desktop.cdl.picks = {Choose(dir.U("in.asm"))};
    desktop.cdl2.picks = {Choose(dir.U("out.asm"))};
    desktop.answers = {kVbYes};
    SaveText(platform, OpenAndStrip(platform));
    ::_exit(0);  // the save never reached the point where it waits
  }
  ::close(ready[1]);
  char c = 0;
  const bool saving = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  const int during = testing::SavesUnderWay(pid, dir.path());
  ::kill(pid, saving ? sig : SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(saving) << "the child never began to save";
  EXPECT_EQ(during, 1) << "no new file while saving";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
  EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
  EXPECT_TRUE(Same(StateOf(dir / "out.asm"), old));
}

// SIGKILL meets no handler: the new file has no name yet, so nothing is left either.
INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringSaveTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

// Where no file can be made without a name, every new file of a batch has one from the start,
// a group of them for each worker until the group is committed: an ending signal in the
// middle of a batch of many workers removes every one. The batch is stopped while more of
// them stand than two for each worker, so that the signal finds them, however fast the
// machine.
TEST(SignalDuringBatchTest, RemovesEveryNamedNewFile) {
  TempDir dir;
  auto hidden_files = [](const std::string& out) {
    int n = 0;
    for (const std::string& name : testing::ListFolder(out)) n += name.starts_with(".tarvelin-");
    return n;
  };
  constexpr int kJobs = 128;
  constexpr int kMany = 2 * kJobs;
  int most = 0;
  bool caught = false;
  for (int files = 2000; !caught && files <= 16000; files *= 2) {
    SCOPED_TRACE(files);
    const std::string out = dir / ("out" + std::to_string(files));
    ::mkdir(out.c_str(), 0755);
    BatchRequest batch;
    batch.target_dir = out;
    batch.jobs = kJobs;
    for (int i = 0; i < files; ++i) {
      batch.files.push_back(dir / (std::to_string(i) + ".asm"));
      if (!testing::Exists(batch.files.back())) {
        testing::WriteBytes(batch.files.back(), "mov ax, 1 ; c\r\n");
      }
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      g_no_unnamed_files = true;
      AsTheProgramsSetSignals();
      ::_exit(StripBatchOnLinux(batch));
    }
    int status = 0;
    for (int i = 0; i < 20000 && !caught; ++i) {
      if (hidden_files(out) > kMany) {
        ::kill(pid, SIGSTOP);
        if (::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) break;
        most = hidden_files(out);
        caught = most > kMany;
        if (caught) ::kill(pid, SIGINT);
        ::kill(pid, SIGCONT);
      }
      if (!caught && ::waitpid(pid, &status, WNOHANG) == pid) break;  // it ended first
      ::usleep(200);
    }
    ASSERT_EQ(::waitpid(pid, &status, 0), caught ? pid : -1);
    if (!caught) continue;  // too fast: more files
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    EXPECT_EQ(hidden_files(out), 0) << "of " << most << " under way";
  }
  EXPECT_TRUE(caught) << "never more than " << kMany << " new files at once";
}

TEST(FaultSweepTest, AThousandFailingConversionsLeaveNoDescriptorOpen) {
  TempDir dir;
  std::string big;
  while (big.size() < PosixFileSystem::kBlock + 4096) big += kSource;
  testing::WriteBytes(dir / "big.asm", big);
  testing::WriteBytes(dir / "in.asm", kSource);
  ::mkdir((dir / "folder.asm").c_str(), 0755);
  const FileState input = StateOf(dir / "big.asm");
  FailReadsOf seam(dir / "big.asm", PosixFileSystem::kBlock + 100);

  ScriptedDesktop desktop;
  PosixFileSystem files;
  Platform platform{desktop, files};
  const int before = testing::OpenFdCount();
  int failures = 0;
  for (int i = 0; i < 1000; ++i) {
    desktop.boxes.clear();
    desktop.cdl.showings.clear();
    desktop.cdl2.showings.clear();
    std::string result;
    switch (i % 4) {
      case 0:  // the read fails part way
        desktop.cdl.picks = {Choose(dir.U("big.asm"))};
        result = OpenAndStrip(platform);
        break;
      case 1:  // a folder is chosen, then cancel
        desktop.cdl.picks = {Choose(dir.U("folder.asm")), Cancel()};
        result = OpenAndStrip(platform);
        break;
      case 2:  // the device is full
      case 3:  // the folder does not exist
        desktop.cdl.picks = {Choose(dir.U("in.asm"))};
        desktop.cdl2.picks = {
            Choose(i % 4 == 2 ? std::u16string(u"/dev/full") : dir.U("missing/out.asm"))};
        result = SaveText(platform, OpenAndStrip(platform));
        break;
    }
    failures += IsOutcomeWord(result);
  }
  EXPECT_EQ(failures, 1000);
  EXPECT_EQ(testing::OpenFdCount(), before);
  EXPECT_TRUE(Same(StateOf(dir / "big.asm"), input));
  EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarvelin
