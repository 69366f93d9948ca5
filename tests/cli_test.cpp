// tarvelin-strip, run as a separate program: the bytes it writes against those that the
// window's steps save, its exit statuses and messages, standard input and output, and the
// rules for replacing an existing output.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch/strip_file.h"
#include "linux/posix_files.h"
#include "linux/processors.h"
#include "scripted_desktop.h"
#include "steps/steps.h"
#include "tarvelin/version.h"
#include "test_support.h"
#include "textfile/double_byte_chars.h"

namespace tarvelin {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

struct Result {
  int status = -1;  // the exit status, or -1 when a signal ended the program
  int signal = 0;   // that signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string locale = "C";
  std::optional<std::string> stdin_path;   // /dev/null when unset
  int stdin_fd = -1;                       // or this descriptor (the read end of a pipe)
  std::optional<std::string> stdout_path;  // caught in a file when unset
  int stderr_fd = -1;                      // standard error, when not caught in a file
  bool stdout_append = false;              // stdout_path opened as `>>` opens it
  bool in_dir = false;                     // run inside the folder
  bool unprivileged = false;               // as an unprivileged user (when root)
  rlim_t file_size_limit = RLIM_INFINITY;
  rlim_t address_space_limit = RLIM_INFINITY;
  rlim_t open_files_limit = RLIM_INFINITY;  // soft and hard, as `ulimit -n` sets it
  std::vector<int> closed;                  // standard descriptors that the program starts without
  std::string program = TARVELIN_STRIP;
};

RunOptions Under(std::string locale) {
  RunOptions o;
  o.locale = std::move(locale);
  return o;
}

RunOptions FromStdin(std::string path) {
  RunOptions o;
  o.stdin_path = std::move(path);
  return o;
}

struct Running {
  pid_t pid = -1;
  std::string out_path, err_path;
  bool caught_out = true;
  bool caught_err = true;
};

// Starts the program with `args` under LC_ALL=`locale`; standard output and error are
// caught in files of `dir`. Every signal that the programs set starts at its default, so
// that a test shows what the program does itself.
Running StartStrip(const TempDir& dir, const std::vector<std::string>& args,
                   const RunOptions& o = {}) {
  Running r;
  r.out_path = dir / "stdout.capture";
  r.err_path = dir / "stderr.capture";
  r.caught_out = !o.stdout_path;
  r.caught_err = o.stderr_fd < 0;
  // The build's own folder may be closed to an unprivileged user (a checkout in /root).
  const std::string program = o.unprivileged ? testing::ReachableProgram(o.program) : o.program;
  r.pid = ::fork();
  if (r.pid == 0) {
    const int in = o.stdin_fd >= 0
                       ? o.stdin_fd
                       : ::open(o.stdin_path ? o.stdin_path->c_str() : "/dev/null", O_RDONLY);
    const int out =
        o.stdout_path ? ::open(o.stdout_path->c_str(), O_WRONLY | (o.stdout_append ? O_APPEND : 0))
                      : ::open(r.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = o.stderr_fd >= 0
                        ? o.stderr_fd
                        : ::open(r.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const int sig : {SIGXFSZ, SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    ::alarm(120);  // a program that hangs fails the test instead of stopping the suite
    if (o.file_size_limit != RLIM_INFINITY) {
      const rlimit lim{o.file_size_limit, o.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (o.address_space_limit != RLIM_INFINITY) {
      const rlimit lim{o.address_space_limit, o.address_space_limit};
      ::setrlimit(RLIMIT_AS, &lim);
    }
    if (o.open_files_limit != RLIM_INFINITY) {
      // The program starts with its three standard descriptors alone.
      ::close_range(3, ~0u, 0);
      const rlimit lim{o.open_files_limit, o.open_files_limit};
      ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    for (const int fd : o.closed) ::close(fd);
    if (o.in_dir && ::chdir(dir.path().c_str()) != 0) ::_exit(126);
    if (o.unprivileged && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        ::_exit(126);
      }
    }
    ::setenv("LC_ALL", o.locale.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return r;
}

Result FinishStrip(const Running& r) {
  Result result;
  int status = 0;
  if (r.pid > 0 && ::waitpid(r.pid, &status, 0) == r.pid) {
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  if (r.caught_out) result.out = ReadBytes(r.out_path);
  if (r.caught_err) result.err = ReadBytes(r.err_path);
  ::unlink(r.out_path.c_str());
  ::unlink(r.err_path.c_str());
  return result;
}

Result RunStrip(const TempDir& dir, const std::vector<std::string>& args,
                const RunOptions& o = {}) {
  return FinishStrip(StartStrip(dir, args, o));
}

// What the window's steps save for `input` under `locale`: OpenAndStrip and SaveText on the
// real file layer, the user picking the paths.
std::optional<std::string> WindowSaves(const std::string& input, const std::string& locale) {
  const std::string saved_locale = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, locale.c_str()) == nullptr) return std::nullopt;
  TempDir dir;
  std::optional<std::string> bytes;
  {
    testing::ScriptedDesktop desktop;
    PosixFileSystem files;
    Platform platform{desktop, files};
    desktop.cdl.picks = {testing::Choose(testing::U16(input))};
    desktop.cdl2.picks = {testing::Choose(dir.U("saved"))};
    const std::string text = OpenAndStrip(platform);
    if (SaveText(platform, text).empty()) bytes = ReadBytes(dir / "saved");
  }
  std::setlocale(LC_ALL, saved_locale.c_str());
  return bytes;
}

// Names in `dir` other than the captures: a save that failed must leave no stray file.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names = testing::ListFolder(dir);
  std::erase_if(names, [](const std::string& n) { return n.find(".capture") != n.npos; });
  return names;
}

// Inputs beyond the corpus: every kind of line end, bytes that no code page decodes, GBK
// text, and lines and kept text larger than one block of the file layer.
std::vector<std::pair<std::string, std::string>> SyntheticInputs() {
  std::string mixed = "; head\r\nmov ax, 1 ; one\nlone cr\r\r\n;\n\xB3\xF5\xCA\xBC ; \xD6\xD0\r\n";
  mixed += "bad \xFF\xC3 bytes; x\r\n  db 'a;b', 0\rlast";
  std::string big;
  for (int i = 0; big.size() < 700 * 1024; ++i) {
    big += i % 5 == 0 ? "; comment only\r\n" : "        mov ax, bx    ; note\r\n";
    if (i % 997 == 0) big += std::string(300 * 1024, 'x') + ";tail\r\n";  // crosses blocks
  }
  return {{"mixed", mixed}, {"big", big}};
}

class SameBytesAsTheWindow : public ::testing::TestWithParam<const char*> {};

TEST_P(SameBytesAsTheWindow, ForEveryCorpusFileAndMore) {
  const std::string locale = GetParam();
  TempDir dir;
  // The fixtures always; the real-world sources where this build has them.
  std::vector<std::string> inputs = testing::SourcesIn(testing::FixtureDir());
  ASSERT_GE(inputs.size(), 5u);
  for (const std::string& path : testing::SourcesIn(testing::CorpusDir())) inputs.push_back(path);
  for (const auto& [name, bytes] : SyntheticInputs()) {
    WriteBytes(dir / name, bytes);
    inputs.push_back(dir / name);
  }
  for (const auto& input : inputs) {
    SCOPED_TRACE(input);
    const std::optional<std::string> window = WindowSaves(input, locale);
    ASSERT_TRUE(window.has_value()) << "the window's steps saved nothing";
    const Result to_file = RunStrip(dir, {input, dir / "out"}, Under(locale));
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(ReadBytes(dir / "out"), *window);
    EXPECT_EQ(to_file.out, "");
    ::unlink((dir / "out").c_str());
    const Result to_stdout = RunStrip(dir, {input}, Under(locale));
    EXPECT_EQ(to_stdout.status, 0);
    EXPECT_EQ(to_stdout.out, *window);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, SameBytesAsTheWindow,
                         ::testing::Values("C", "C.UTF-8", "zh_CN.GBK"));

// The program's logic in the process, one file at a time on one file system, as the batch
// calls it: each outcome with its status, its message and what stands at the output.
TEST(CliTest, StripFileInTheProcessGivesEachOutcomeAndLeavesNothingOpen) {
  TempDir dir;
  WriteBytes(dir / "code.asm", "mov ax, 1 ; one\r\n;x\n\xD6\xD0;\xCE\xC4");
  WriteBytes(dir / "notes.asm", "; only\r\n;\r\n");
  WriteBytes(dir / "taken.asm", "old");
  const struct {
    const char* input;
    const char* output;
    bool force;
    int status;
    const char* message;       // a part of it; empty: no message
    const char* output_holds;  // nullptr: no file there
  } cases[] = {
      {"code.asm", "out.asm", false, kExitWritten, "", "mov ax, 1 \r\n\xD6\xD0\r\n"},
      {"notes.asm", "none.asm", false, kExitNoData, "no line to keep", nullptr},
      {"missing.asm", "gone.asm", false, kExitFailure, "missing.asm", nullptr},
      {"code.asm", "taken.asm", false, kExitFailure, "taken.asm", "old"},
      {"code.asm", "taken.asm", true, kExitWritten, "", "mov ax, 1 \r\n\xD6\xD0\r\n"},
  };
  PosixFileSystem files;
  const int before = testing::OpenFdCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    StripRequest request;
    request.input = dir / c.input;
    request.output = dir / c.output;
    request.force = c.force;
    const StripOutcome outcome = StripFile(request, files, ProcessorsAvailable());
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
    EXPECT_EQ(outcome.message.empty(), *c.message == '\0') << outcome.message;
    EXPECT_EQ(testing::Exists(dir / c.output), c.output_holds != nullptr);
    if (c.output_holds != nullptr) {
      EXPECT_EQ(ReadBytes(dir / c.output), c.output_holds);
    }
  }
  EXPECT_EQ(testing::OpenFdCount(), before);
}

TEST(CliTest, StandardInputToStandardOutput) {
  TempDir dir;
  WriteBytes(dir / "in", "; c\r\nmov ax, 1 ; x\nnop");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-"}, std::vector<std::string>{"-", "-"}}) {
    const Result r = RunStrip(dir, args, FromStdin(dir / "in"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "mov ax, 1 \r\nnop\r\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(CliTest, NoLineKeptWritesNothingAndSaysSoOnce) {
  TempDir dir;
  WriteBytes(dir / "comments", "; only\r\n;\r\n; comments\r\n");
  WriteBytes(dir / "empty", "");
  for (const char* input : {"comments", "empty"}) {
    SCOPED_TRACE(input);
    const Result to_file = RunStrip(dir, {dir / input, dir / "out"});
    EXPECT_EQ(to_file.status, 1);
    EXPECT_FALSE(testing::Exists(dir / "out"));
    EXPECT_EQ(std::count(to_file.err.begin(), to_file.err.end(), '\n'), 1) << to_file.err;
    EXPECT_NE(to_file.err.find(input), std::string::npos) << to_file.err;
    const Result piped = RunStrip(dir, {"-"}, FromStdin(dir / input));
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out, "");
    EXPECT_NE(piped.err.find("standard input"), std::string::npos) << piped.err;
  }
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"comments", "empty"}));
}

TEST(CliTest, ExistingOutputIsReplacedOnlyWithForce) {
  TempDir dir;
  WriteBytes(dir / "in", "nop ; x\r\n");
  WriteBytes(dir / "out", "old content");
  const Result refused = RunStrip(dir, {dir / "in", dir / "out"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find(dir / "out"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadBytes(dir / "out"), "old content");

  ::chmod((dir / "out").c_str(), 0640);
  const Result forced = RunStrip(dir, {"--force", dir / "in", dir / "out"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(ReadBytes(dir / "out"), "nop \r\n");
  struct stat st;
  ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old file's permissions stay

  // Replacing the input itself is safe: the new text is complete before it takes the name.
  const Result self = RunStrip(dir, {"--force", dir / "in", dir / "in"});
  EXPECT_EQ(self.status, 0) << self.err;
  EXPECT_EQ(ReadBytes(dir / "in"), "nop \r\n");
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"in", "out"}));
}

TEST(CliTest, FailedReplacementLeavesTheOldFile) {
  TempDir dir;
  std::string big;
  while (big.size() < 2 * 1024 * 1024) big += "mov ax, bx ; note\r\n";
  WriteBytes(dir / "in", big);
  WriteBytes(dir / "out", "old content");
  RunOptions o;
  // The input is already there; the output cannot grow so far. The program itself must turn
  // the limit's signal into a failed write.
  o.file_size_limit = 1024 * 1024;
  const Result r = RunStrip(dir, {"--force", dir / "in", dir / "out"}, o);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(dir / "out"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_EQ(ReadBytes(dir / "out"), "old content");
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"in", "out"}));
}

TEST(CliTest, FailuresExitWithTwoAndOneLineNamingTheFileAndTheReason) {
  TempDir dir;
  WriteBytes(dir / "in", "nop\r\n");
  ::mkdir((dir / "folder").c_str(), 0755);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string file;    // named in the message
    std::string reason;  // the system's reason, in English
  };
  const std::vector<Case> cases = {
      {"missing input", {dir / "none"}, dir / "none", "No such file or directory"},
      {"folder as input", {dir / "folder"}, dir / "folder", "Is a directory"},
      {"no such folder for the output",
       {dir / "in", dir / "no/out"},
       dir / "no/out",
       "No such file or directory"},
      {"folder as output",
       {"--force", dir / "in", dir / "folder"},
       dir / "folder",
       "Is a directory"},
      {"full device", {dir / "in", "/dev/full"}, "/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reasons stay English under a Chinese locale too.
    const Result r = RunStrip(dir, c.args, Under("zh_CN.UTF-8"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

TEST(CliTest, FailedWriteToStandardOutputIsReported) {
  TempDir dir;
  WriteBytes(dir / "in", "nop\r\n");
  RunOptions o;
  o.stdout_path = "/dev/full";
  const Result r = RunStrip(dir, {dir / "in"}, o);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

TEST(CliTest, UsageHelpAndVersion) {
  TempDir dir;
  const Result help = RunStrip(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind(
                "Usage: tarvelin-strip [--force] [--quotes] [--keep-lines] INPUT [OUTPUT]\n", 0),
            0u)
      << help.out;
  for (const char* option : {"--quotes", "--keep-lines"}) {
    EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;
  }
  EXPECT_EQ(help.err, "");
  const Result version = RunStrip(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarvelin-strip " TARVELIN_VERSION "\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--frobnicate", "x"},
        std::vector<std::string>{"a", "b", "c"}}) {
    const Result r = RunStrip(dir, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // After "--" a name that looks like an option is a file.
  WriteBytes(dir / "--help", "nop\r\n");
  RunOptions o;
  o.in_dir = true;
  const Result dashed = RunStrip(dir, {"--", "--help"}, o);
  EXPECT_EQ(dashed.status, 0);
  EXPECT_EQ(dashed.out, "nop\r\n");
}

// Input whose converted text is larger than the input: LF line ends become CR LF.
std::string GrowingInput(std::size_t bytes) {
  std::string big;
  while (big.size() < bytes) big += "mov ax, bx\n";
  return big;
}

// Waits until the program `pid` holds `count` new files in `dir`: saves are under way.
bool AwaitTempFile(pid_t pid, const std::string& dir, int count = 1) {
  for (int i = 0; i < 3000; ++i) {
    if (testing::SavesUnderWay(pid, dir) >= count) return true;
    ::usleep(10 * 1000);
  }
  return false;
}

// Waits until the program `pid` waits in a read of a pipe: its standard input.
bool AwaitReadingStdin(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  for (int i = 0; i < 3000; ++i) {
    std::string now;
    try {
      now = ReadBytes(proc + "/syscall");
    } catch (const std::exception&) {
    }
    unsigned long fd = 0;
    if (std::sscanf(now.c_str(), "0 %lx", &fd) == 1) {  // read(fd, ...)
      char target[64] = {};
      const std::string link = proc + "/fd/" + std::to_string(fd);
      if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
          std::string_view(target).starts_with("pipe:")) {
        return true;
      }
    }
    ::usleep(10 * 1000);
  }
  return false;
}

// A pipe for standard input, its read end for the program and the write end for the test.
struct InputPipe {
  int read = -1, write = -1;
  InputPipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) == 0) {
      read = p[0];
      write = p[1];
    }
  }
  ~InputPipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  void Send(std::string_view bytes) {
    ASSERT_EQ(::write(write, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
};

TEST(CliTest, StandardOutputThatIsTheInputIsRefusedBeforeAnyWrite) {
  TempDir dir;
  WriteBytes(dir / "f", "mov ax, 1 ; c\r\nnop\r\n");
  RunOptions appended;
  appended.stdout_path = dir / "f";
  appended.stdout_append = true;
  RunOptions piped = appended;
  piped.stdin_path = dir / "f";
  for (const auto& [args, o] : {std::pair{std::vector<std::string>{dir / "f"}, appended},
                                std::pair{std::vector<std::string>{"-"}, piped}}) {
    SCOPED_TRACE(args[0]);
    const Result r = RunStrip(dir, args, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("input file is output file"), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(dir / "f"), "mov ax, 1 ; c\r\nnop\r\n");
  }
}

// The user may write the file but not create files in its folder: the file is written in
// place, and only once the whole text is at hand, so reading it is never cut short.
TEST(CliTest, InPlaceLastResortGivesTheWholeText) {
  TempDir dir;
  const std::string big = SyntheticInputs().back().second;  // many blocks, long lines
  const std::string expected = testing::ExpectedBytes(big);
  ::mkdir((dir / "locked").c_str(), 0755);
  const std::string f = dir / "locked/f.asm";
  WriteBytes(f, big);
  ::chmod(f.c_str(), 0666);
  ::link(f.c_str(), (dir / "locked/l.asm").c_str());
  ::chmod((dir / "locked").c_str(), 0555);  // closed to the folder's owner too
  RunOptions o;
  o.unprivileged = true;
  // The same name twice, however spelled; another name of the file is refused (below).
  for (const std::string& out : {f, dir / "locked/./f.asm"}) {
    SCOPED_TRACE(out);
    WriteBytes(f, big);
    const Result r = RunStrip(dir, {"--force", f, out}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadBytes(f) == expected) << "the file does not hold the whole text";
  }
  EXPECT_EQ(Listing(dir / "locked"), (std::vector<std::string>{"f.asm", "l.asm"}));
}

// On a full disk the space for the longer text cannot be reserved: the file stays whole.
TEST(CliTest, InPlaceLastResortOnAFullDiskLeavesTheFileWhole) {
  TempDir dir;
  testing::SmallFileSystem small(dir / "small", 256 * 1024);
  if (!small.mounted()) GTEST_SKIP() << small.why();
  RunOptions o;
  o.unprivileged = true;
  ::mkdir((dir / "small/locked").c_str(), 0755);
  const std::string g = dir / "small/locked/g.asm";
  const std::string old = GrowingInput(48 * 1024);
  WriteBytes(g, old);
  ::chmod(g.c_str(), 0666);
  ::chmod((dir / "small/locked").c_str(), 0555);
  testing::FillUp(dir / "small/filler");
  const Result full = RunStrip(dir, {"--force", g, g}, o);
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
  EXPECT_TRUE(ReadBytes(g) == old) << "the old file changed";
  EXPECT_EQ(Listing(dir / "small/locked"), std::vector<std::string>{"g.asm"});
}

// Without --force a file that someone made at OUTPUT during the run stays, both when it
// came before the output was opened and when it came while the text was being written.
TEST(CliTest, FileThatAppearsAtTheOutputDuringTheRunIsNotReplaced) {
  TempDir dir;
  const std::string big = GrowingInput(2u << 20);
  for (const bool while_writing : {false, true}) {
    SCOPED_TRACE(while_writing ? "while writing" : "before writing");
    InputPipe pipe;
    RunOptions o;
    o.stdin_fd = pipe.read;
    const Running run = StartStrip(dir, {"-", dir / "out"}, o);
    pipe.CloseRead();
    if (while_writing) {
      pipe.Send(big);
      EXPECT_TRUE(AwaitTempFile(run.pid, dir.path()));
    } else {
      pipe.Send("nop\r\n");
      EXPECT_TRUE(AwaitReadingStdin(run.pid));  // past the check for an existing OUTPUT
    }
    WriteBytes(dir / "out", "their text");
    pipe.CloseWrite();
    const Result r = FinishStrip(run);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(dir / "out"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File exists"), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(dir / "out"), "their text");
    EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out"});
    ::unlink((dir / "out").c_str());
  }
}

TEST(CliTest, PipeAtTheOutputFailsInsteadOfHangingOrDying) {
  TempDir dir;
  WriteBytes(dir / "in", GrowingInput(1u << 20));
  const std::string fifo = dir / "fifo";
  ::mkfifo(fifo.c_str(), 0666);
  const Result no_reader = RunStrip(dir, {dir / "in", fifo});
  EXPECT_EQ(no_reader.status, 2);
  EXPECT_NE(no_reader.err.find("No such device or address"), std::string::npos) << no_reader.err;

  // A reader that takes a little and leaves: a broken pipe, reported, not a silent death.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const Running run = StartStrip(dir, {dir / "in", fifo});
  ::fcntl(reader, F_SETFL, 0);
  char buf[4096];
  // Until the program opens its end, the pipe reads as ended.
  ssize_t got = 0;
  for (int i = 0; i < 3000 && got <= 0; ++i) {
    got = ::read(reader, buf, sizeof buf);
    if (got <= 0) ::usleep(10 * 1000);
  }
  EXPECT_GT(got, 0);
  ::close(reader);
  const Result left = FinishStrip(run);
  EXPECT_EQ(left.status, 2) << "signal " << left.signal;
  EXPECT_EQ(std::count(left.err.begin(), left.err.end(), '\n'), 1) << left.err;
  EXPECT_NE(left.err.find("Broken pipe"), std::string::npos) << left.err;
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"fifo", "in"}));
}

class EndingSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(EndingSignalTest, RemovesTheTemporaryFileAndKeepsTheOldOne) {
  const int sig = GetParam();
  TempDir dir;
  WriteBytes(dir / "out", "old content");
  InputPipe pipe;
  RunOptions o;
  o.stdin_fd = pipe.read;
  const Running run = StartStrip(dir, {"--force", "-", dir / "out"}, o);
  pipe.CloseRead();
  pipe.Send(GrowingInput(2u << 20));
  const bool saving = AwaitTempFile(run.pid, dir.path());
  ::kill(run.pid, saving ? sig : SIGKILL);
  const Result r = FinishStrip(run);
  ASSERT_TRUE(saving) << "no temporary file while saving";
  EXPECT_EQ(r.signal, sig) << "status " << r.status;
  EXPECT_EQ(ReadBytes(dir / "out"), "old content");
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out"});
}

// SIGKILL meets no handler: the new file has no name yet, so nothing is left either.
INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

TEST(CliTest, NamesInMessagesShowControlCharactersEscaped) {
  TempDir dir;
  const Result r = RunStrip(dir, {dir / "a\nb\033[31m"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.find('\033'), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/a'$'\\n''b'$'\\033''[31m'"), std::string::npos) << r.err;
  const Result option = RunStrip(dir, {"--\n\033[2J"});
  EXPECT_EQ(option.status, 2);
  EXPECT_EQ(std::count(option.err.begin(), option.err.end(), '\n'), 1) << option.err;
  EXPECT_EQ(option.err.find('\033'), std::string::npos) << option.err;
}

TEST(CliTest, HiddenFileBehindALinkIsNotReplaced) {
  TempDir dir;
  WriteBytes(dir / "in", "nop\r\n");
  WriteBytes(dir / ".hidden", "old content");
  ::symlink(".hidden", (dir / "out").c_str());
  const Result r = RunStrip(dir, {"--force", dir / "in", dir / "out"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("hidden"), std::string::npos) << r.err;
  EXPECT_EQ(ReadBytes(dir / ".hidden"), "old content");
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{".hidden", "in", "out"}));
}

// The benchmark's driver answers "文件不存在!" and then cancels, so an input that is no
// normal file ends its run instead of bringing the dialog back for ever.
TEST(CliTest, StepsBenchmarkEndsOnAnInputThatIsNoFile) {
  TempDir dir;
  ::mkdir((dir / "folder").c_str(), 0755);
  ::mkfifo((dir / "fifo").c_str(), 0666);
  RunOptions o;
  o.program = TARVELIN_BENCH_STEPS;
  for (const char* input : {"missing", "folder", "fifo"}) {
    SCOPED_TRACE(input);
    const Result r = RunStrip(dir, {dir / input, dir / "out"}, o);
    EXPECT_EQ(r.status, 1) << "signal " << r.signal;
    EXPECT_NE(r.err.find("filescanel"), std::string::npos) << r.err;
  }
}

// The batch form: many FILEs into one folder.

// Every file of `dir` with its bytes, captures aside.
std::vector<std::pair<std::string, std::string>> Tree(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : Listing(dir))
    files.emplace_back(name, ReadBytes(dir + "/" + name));
  return files;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start) + "<no line end>");
  return lines;
}

std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A folder made for the unprivileged child to write in.
std::string OutDir(const TempDir& dir, const std::string& name = "out") {
  const std::string out = dir / name;
  ::mkdir(out.c_str(), 0777);
  ::chmod(out.c_str(), 0777);
  return out;
}

// --quotes and --keep-lines in each form of the program: a file, standard input, a batch.
// Each writes what the byte model gives with the same options and the locale's code page.
class OptionsGiveTheModel : public ::testing::TestWithParam<const char*> {};

TEST_P(OptionsGiveTheModel, InEveryForm) {
  const std::string locale = GetParam();
  const char* charset = locale == "zh_CN.GBK" ? "GBK" : "";
  TempDir dir;
  const std::string in = OutDir(dir, "in");
  std::vector<std::string> inputs = testing::SourcesIn(testing::FixtureDir());
  for (const std::string& path : testing::SourcesIn(testing::CorpusDir())) inputs.push_back(path);
  std::vector<std::pair<std::string, std::string>> made = SyntheticInputs();
  // Literals that hold the mark, one across the pieces in which the program writes; a GBK
  // character whose second byte is a backquote; a file of comment lines only.
  made.emplace_back("quotes", "; c\r\ndb 'a;b', \"c;d\" ; e\nmov al, ';'\r\nex af,af' ; it's\r\n" +
                                  std::string("db '") + std::string(300 * 1024, 'x') +
                                  ";' ; tail\r\ndb \x95`;` \x95\\`;'\r\n;");
  made.emplace_back("comments", "; only\r\n;\r\n");
  std::vector<std::string> names;
  for (const auto& [name, bytes] : made) {
    WriteBytes(in + "/" + name, bytes);
    inputs.push_back(in + "/" + name);
  }
  for (const auto& flags :
       {std::vector<std::string>{"--quotes"}, std::vector<std::string>{"--keep-lines"},
        std::vector<std::string>{"--quotes", "--keep-lines"}}) {
    SCOPED_TRACE(flags.back() + " " + flags.front());
    StripOptions options;
    options.quotes = flags.front() == "--quotes";
    options.keep_lines = flags.back() == "--keep-lines";
    options.chars = DoubleByteCharsOf(charset);
    std::vector<std::string> batch = flags;
    const std::string out = OutDir(dir, "out" + std::to_string(flags.size()) + flags.back());
    batch.insert(batch.end(), {"-t", out});
    for (const std::string& input : inputs) {
      SCOPED_TRACE(input);
      const std::string want = testing::ExpectedBytes(ReadBytes(input), options);
      const int status = want.empty() ? 1 : 0;
      std::vector<std::string> args = flags;
      args.insert(args.end(), {input, dir / "single"});
      const Result to_file = RunStrip(dir, args, Under(locale));
      EXPECT_EQ(to_file.status, status) << to_file.err;
      if (status == 0) {
        EXPECT_EQ(ReadBytes(dir / "single"), want);
      }
      ::unlink((dir / "single").c_str());
      args = flags;
      args.push_back("-");
      RunOptions piped = Under(locale);
      piped.stdin_path = input;
      const Result from_stdin = RunStrip(dir, args, piped);
      EXPECT_EQ(from_stdin.status, status) << from_stdin.err;
      EXPECT_EQ(from_stdin.out, want);
      batch.push_back(input);
    }
    const Result all = RunStrip(dir, batch, Under(locale));
    EXPECT_EQ(all.status, options.keep_lines ? 0 : 1) << all.err;
    for (const std::string& input : inputs) {
      const std::string want = testing::ExpectedBytes(ReadBytes(input), options);
      const std::string written = out + input.substr(input.rfind('/'));
      EXPECT_EQ(want.empty() ? "<none>" : want,
                testing::Exists(written) ? ReadBytes(written) : "<none>")
          << input;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, OptionsGiveTheModel, ::testing::Values("C", "zh_CN.GBK"));

// --syntax, --cpp and --trim in each form of the program: a file, standard input, a batch
// of operands and one from --files0-from. Without --cpp or --no-cpp the preprocessor's lines
// are read for a name that ends in .S or .sx, never for standard input.
TEST(CliTest, SyntaxesGiveTheModelInEveryForm) {
  TempDir dir;
  const std::string in = OutDir(dir, "in");
  std::vector<std::string> inputs;
  for (const std::string& name : testing::ListFolder(testing::FixtureDir())) {
    if (name.starts_with("gas_")) inputs.push_back(testing::FixtureDir() + "/" + name);
  }
  ASSERT_EQ(inputs.size(), 4u);
  // A block comment and a string across the pieces in which the program writes, the same
  // bytes under a name that the preprocessor reads, and comments only.
  const std::string big = "nop # c\n/*" + std::string(300 * 1024, '*') + "\n" +
                          std::string(300 * 1024, 'x') + " */ ret // c\n#define X 1 // c\n" +
                          "  # c\n.ascii \"" + std::string(300 * 1024, '#') + "\" @ c\n";
  for (const auto& [name, bytes] :
       {std::pair<std::string, std::string>{"big.s", big}, {"big.sx", big}, {"only.S", "# c\n"}}) {
    WriteBytes(in + "/" + name, bytes);
    inputs.push_back(in + "/" + name);
  }
  std::string list;
  for (const std::string& input : inputs) list += input + '\0';
  WriteBytes(dir / "list", list);
  const std::pair<const char*, Syntax> syntaxes[] = {{"nasm", Syntax::kNasm},
                                                     {"gas-x86", Syntax::kGasX86},
                                                     {"gas-arm", Syntax::kGasArm},
                                                     {"gas-aarch64", Syntax::kGasAarch64},
                                                     {"gas-riscv", Syntax::kGasRiscv}};
  const std::vector<std::string> flag_sets[] = {
      {}, {"--trim", "--keep-lines"}, {"--no-cpp"}, {"--cpp", "--trim"}};
  int round = 0;
  for (const auto& [syntax_name, syntax] : syntaxes) {
    for (const std::vector<std::string>& flags : flag_sets) {
      SCOPED_TRACE(::testing::Message() << syntax_name << " " << ::testing::PrintToString(flags));
      StripOptions options;
      options.syntax = syntax;
      const auto has = [&](const char* f) { return std::ranges::count(flags, f) != 0; };
      options.trim = has("--trim");
      options.keep_lines = has("--keep-lines");
      options.cpp = has("--cpp");
      options.cpp_by_name = !has("--cpp") && !has("--no-cpp");
      std::vector<std::string> args = flags;
      args.insert(args.begin(), std::string("--syntax=") + syntax_name);
      const std::string out = OutDir(dir, "out" + std::to_string(round));
      const std::string listed = OutDir(dir, "listed" + std::to_string(round++));
      int batch_status = 0;  // 1 once a file keeps no line
      for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const std::string bytes = ReadBytes(input);
        const std::string want = testing::ExpectedBytes(bytes, ForInputNamed(options, input));
        if (want.empty()) batch_status = 1;
        std::vector<std::string> single = args;
        single.insert(single.end(), {"--force", input, dir / "single"});
        const Result to_file = RunStrip(dir, single);
        EXPECT_EQ(to_file.status, want.empty() ? 1 : 0) << to_file.err;
        if (!want.empty()) {
          EXPECT_EQ(ReadBytes(dir / "single"), want);
        }
        ::unlink((dir / "single").c_str());
        std::vector<std::string> piped = args;
        piped.push_back("-");
        const Result from_stdin = RunStrip(dir, piped, FromStdin(input));
        EXPECT_EQ(from_stdin.out, testing::ExpectedBytes(bytes, ForInputNamed(options, "-")));
      }
      std::vector<std::string> batch = args;
      batch.insert(batch.end(), {"-t", out});
      batch.insert(batch.end(), inputs.begin(), inputs.end());
      std::vector<std::string> from_list = args;
      from_list.insert(from_list.end(), {"-t", listed, "--files0-from=" + (dir / "list")});
      for (const auto& [folder, run] :
           {std::pair{out, RunStrip(dir, batch)}, std::pair{listed, RunStrip(dir, from_list)}}) {
        EXPECT_EQ(run.status, batch_status) << run.err;
        for (const std::string& input : inputs) {
          const std::string want =
              testing::ExpectedBytes(ReadBytes(input), ForInputNamed(options, input));
          const std::string written = folder + input.substr(input.rfind('/'));
          EXPECT_EQ(want.empty() ? "<none>" : want,
                    testing::Exists(written) ? ReadBytes(written) : "<none>")
              << input;
        }
      }
    }
  }
}

// A line of 96 MiB without an end, whose first quote closes only at its end: `--quotes`
// cannot keep a byte past the line's first `;` before it knows that. From a file the rule
// reads ahead instead of holding the line, so the program's peak memory stays far below the
// line's size, with trim and without.
TEST(CliTest, AQuotedLineTooLongToHoldIsReadAheadNotHeld) {
#if defined(TARVELIN_SANITIZER_ALLOCATOR)
  GTEST_SKIP() << "a sanitizer's allocator keeps freed memory aside: its peak says nothing here";
#endif
  TempDir dir;
  const std::string in = dir / "line.asm";
  constexpr std::uint64_t kSize = 96u << 20;
  {
    // Written a piece at a time: the program's peak counts what this process had at the fork.
    std::string piece;
    while (piece.size() < (1u << 20)) piece += "a;b ";
    WriteBytes(in, "db '");
    const int fd = ::open(in.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    for (std::uint64_t i = 0; i < kSize >> 20; ++i) {
      ASSERT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    ASSERT_EQ(::write(fd, "' ; c", 5), 5);
    ::close(fd);
  }
  const struct {
    std::vector<std::string> flags;
    std::string end;  // of the copy
  } cases[] = {{{"--quotes"}, " a;b ' \r\n"},
               {{"--syntax=nasm", "--quotes", "--trim"}, " a;b '\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.back());
    const std::string out = dir / "out.asm";
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {in, out});
    const Running run = StartStrip(dir, args);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(run.pid, &status, 0, &usage), run.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadBytes(run.err_path);
    EXPECT_LT(static_cast<std::uint64_t>(usage.ru_maxrss), kSize / 3 / 1024)
        << "KiB at the program's peak";
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), 4 + kSize + c.end.size() - 5);
    const std::string copy = ReadBytes(out);
    EXPECT_TRUE(copy.ends_with(c.end) && copy.starts_with("db 'a;b a;b "));
    ::unlink(out.c_str());
    ::unlink(run.out_path.c_str());
    ::unlink(run.err_path.c_str());
  }
}

// The refusals of the command line, each a line that names what was wrong, and a long
// option shortened to a beginning that names it alone.
TEST(CliTest, OptionsAreParsedAsGnuDoes) {
  TempDir dir;
  WriteBytes(dir / "in.s", "nop # c\r\n; x\r\n");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // or the line on standard error, without the program's name
  } cases[] = {
      {{"--syntax=gas-x86", "--keep", dir / "in.s"}, 0, "nop \r\n; x\r\n"},
      {{"--syn", "gas-x86", "--tr", dir / "in.s"}, 0, "nop\r\n; x\r\n"},
      {{"--sy=gas-riscv", dir / "in.s", "--q"}, 0, "nop \r\n; x\r\n"},
      {{dir / "in.s", "--force", "--syntax=nasm"}, 0, "nop # c\r\n"},
      {{"--syntax=masm", dir / "in.s"},
       2,
       "unknown syntax 'masm' (one of nasm, gas-x86, gas-arm, gas-aarch64, gas-riscv; try "
       "--help)"},
      {{"--syntax", "", dir / "in.s"},
       2,
       "unknown syntax '' (one of nasm, gas-x86, gas-arm, gas-aarch64, gas-riscv; try --help)"},
      {{"--f", dir / "in.s"},
       2,
       "option '--f' is ambiguous: '--force', '--files0-from' (try --help)"},
      {{"--trim=yes", dir / "in.s"}, 2, "option '--trim' takes no value (try --help)"},
      {{"--syntax"}, 2, "option '--syntax' needs a value (try --help)"},
      {{"--targ"}, 2, "option '--target-directory' needs a value (try --help)"},
      {{dir / "in.s", "-t"}, 2, "option '-t' needs a value (try --help)"},
      {{"-q", dir / "in.s"}, 2, "unknown option '-q' (try --help)"},
      {{"--bogus", dir / "in.s"}, 2, "unknown option '--bogus' (try --help)"},
      {{"--", "--syntax=gas-x86"}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result r = RunStrip(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
    } else if (!c.out.empty()) {
      EXPECT_EQ(r.err, "tarvelin-strip: " + c.out + "\n");
    } else {
      EXPECT_NE(r.err.find("'--syntax=gas-x86'"), std::string::npos) << r.err;  // a file
    }
  }
}

class BatchSameBytesAsOneByOne : public ::testing::TestWithParam<const char*> {};

TEST_P(BatchSameBytesAsOneByOne, ForEveryFileOfATree) {
  const std::string locale = GetParam();
  TempDir dir;
  ::mkdir((dir / "src").c_str(), 0755);
  ::mkdir((dir / "src/sub").c_str(), 0755);
  std::vector<std::string> inputs;
  for (const auto& [name, bytes] : SyntheticInputs()) {
    WriteBytes(dir / ("src/" + name), bytes);
    inputs.push_back(dir / ("src/" + name));
  }
  const std::vector<std::pair<std::string, std::string>> more = {
      {"src/sub/lf.asm", "mov ax, 1 ; one\nnop\n;\n"},
      {"src/sub/gbk.asm", "\xB3\xF5\xCA\xBC ; \xD6\xD0\r\n\xD6\xD0\xCE\xC4\r\n"},
      {"src/sub/cr.asm", "a;b\rc\r;d\r"},
      {"src/.hidden.asm", "x ; y\r\n"},
  };
  for (const auto& [name, bytes] : more) {
    WriteBytes(dir / name, bytes);
    inputs.push_back(dir / name);
  }
  const std::string single = OutDir(dir, "single");
  for (const std::string& input : inputs) {
    const std::string name = input.substr(input.rfind('/') + 1);
    const Result r = RunStrip(dir, {input, single + "/" + name}, Under(locale));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string out = OutDir(dir);
  const Result batch = RunStrip(dir, Cat({"-t", out}, inputs), Under(locale));
  EXPECT_EQ(batch.status, 0);
  EXPECT_EQ(batch.err, "");  // no progress line either: standard error is no terminal
  EXPECT_EQ(batch.out, "");
  EXPECT_EQ(Tree(out), Tree(single));
  for (const std::string& name : Listing(out)) {
    struct stat a, b;
    ASSERT_EQ(::stat((out + "/" + name).c_str(), &a), 0);
    ASSERT_EQ(::stat((single + "/" + name).c_str(), &b), 0);
    EXPECT_EQ(a.st_mode, b.st_mode) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, BatchSameBytesAsOneByOne, ::testing::Values("C", "zh_CN.GBK"));

TEST(CliBatchTest, EachFailureHasItsOwnLineAndTheOtherFilesAreWritten) {
  TempDir dir;
  const std::string out = OutDir(dir);
  WriteBytes(dir / "good1.asm", "mov ax, 1 ; one\r\n");
  WriteBytes(dir / "unreadable.asm", "secret ; x\r\n");
  ::chmod((dir / "unreadable.asm").c_str(), 0);
  WriteBytes(dir / "good2.asm", "nop\n");
  WriteBytes(dir / "exists.asm", "new ; x\r\n");
  WriteBytes(out + "/exists.asm", "old content");
  WriteBytes(dir / "good3.asm", "ret ; done");
  RunOptions o;
  o.unprivileged = true;
  const Result r =
      RunStrip(dir,
               {"-t", out, dir / "good1.asm", dir / "missing.asm", dir / "unreadable.asm",
                dir / "good2.asm", dir / "exists.asm", dir / "good3.asm"},
               o);
  EXPECT_EQ(r.status, 2);
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  const std::pair<std::string, std::string> expected[] = {
      {dir / "missing.asm", "No such file or directory"},
      {dir / "unreadable.asm", "Permission denied"},
      {out + "/exists.asm", "--force"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("tarvelin-strip: ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(expected[i].first), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(expected[i].second), std::string::npos) << lines[i];
  }
  EXPECT_EQ(Tree(out), (std::vector<std::pair<std::string, std::string>>{
                           {"exists.asm", "old content"},
                           {"good1.asm", "mov ax, 1 \r\n"},
                           {"good2.asm", "nop\r\n"},
                           {"good3.asm", "ret \r\n"},
                       }));
}

TEST(CliBatchTest, ExitStatusIsTheWorstOfTheFiles) {
  TempDir dir;
  WriteBytes(dir / "a.asm", "nop\r\n");
  WriteBytes(dir / "b.asm", "nop\r\n");
  WriteBytes(dir / "comments.asm", "; only\r\n");
  struct Case {
    const char* name;
    std::vector<std::string> files;
    int status;
    std::size_t lines;
  };
  const std::vector<Case> cases = {
      {"every file written", {"a.asm", "b.asm"}, 0, 0},
      {"one kept no line", {"a.asm", "comments.asm", "b.asm"}, 1, 1},
      {"one failed, one kept no line", {"comments.asm", "none.asm", "a.asm"}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = OutDir(dir, std::string("out-") + std::to_string(&c - cases.data()));
    std::vector<std::string> args = {"-t", out};
    for (const auto& f : c.files) args.push_back(dir / f);
    const Result r = RunStrip(dir, args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(Lines(r.err).size(), c.lines) << r.err;
    EXPECT_FALSE(testing::Exists(out + "/comments.asm"));
    EXPECT_EQ(testing::Exists(out + "/a.asm"), true);
  }
}

TEST(CliBatchTest, RefusedBeforeAnythingIsWritten) {
  TempDir dir;
  for (const char* sub : {"a", "b", "c"}) ::mkdir((dir / sub).c_str(), 0755);
  WriteBytes(dir / "a/x.asm", "nop ; a\r\n");
  WriteBytes(dir / "b/x.asm", "nop ; b\r\n");
  WriteBytes(dir / "c/y.asm", "nop ; c\r\n");
  const std::string out = OutDir(dir);
  WriteBytes(out + "/y.asm", "old content");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> named;  // in the one line, in this order
  };
  const std::vector<Case> cases = {
      {"two files of one name",
       {"--force", "-t", out, dir / "c/y.asm", dir / "a/x.asm", dir / "b/x.asm"},
       {dir / "a/x.asm", dir / "b/x.asm", out + "/x.asm"}},
      {"one file twice",
       {"--force", "-t", out, dir / "c/y.asm", dir / "c/y.asm"},
       {out + "/y.asm"}},
      {"standard input", {"--force", "-t", out, dir / "c/y.asm", "-"}, {"standard input"}},
      {"no target directory", {"-t", dir / "none", dir / "c/y.asm"}, {dir / "none"}},
      {"a file as the target directory",
       {"-t", dir / "c/y.asm", dir / "a/x.asm"},
       {dir / "c/y.asm"}},
      {"a file with it", {"-t", out, "--files0-from=-", dir / "c/y.asm"}, {dir / "c/y.asm"}},
      // --help says "at most 256".
      {"more jobs than the limit", {"-j", "257", "-t", out, dir / "c/y.asm"}, {"'257'"}},
      {"far more jobs", {"-j65536", "-t", out, dir / "c/y.asm"}, {"'65536'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = RunStrip(dir, c.args);
    EXPECT_EQ(r.status, 2);
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    std::size_t at = 0;
    for (const std::string& name : c.named) {
      at = r.err.find(name, at);
      EXPECT_NE(at, std::string::npos) << name << " in " << r.err;
    }
    EXPECT_EQ(Tree(out),
              (std::vector<std::pair<std::string, std::string>>{{"y.asm", "old content"}}));
  }
}

TEST(CliBatchTest, NamesFromAListWithBlanksAndLineEnds) {
  TempDir dir;
  const std::vector<std::string> names = {"with blank.asm", "new\nline.asm", " lead\ttab.asm",
                                          "-dash.asm"};
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    WriteBytes(dir / names[i], "mov ax, " + std::to_string(i) + " ; c\r\n");
    list += dir / names[i];
    if (i + 1 < names.size()) list += '\0';  // the last name needs no NUL
  }
  WriteBytes(dir / "list", list);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {" lead\ttab.asm", "mov ax, 2 \r\n"},
      {"-dash.asm", "mov ax, 3 \r\n"},
      {"new\nline.asm", "mov ax, 1 \r\n"},
      {"with blank.asm", "mov ax, 0 \r\n"},
  };
  const std::string from_file = OutDir(dir, "from-file");
  const Result a = RunStrip(dir, {"-t", from_file, "--files0-from=" + (dir / "list")});
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(Tree(from_file), expected);
  const std::string from_stdin = OutDir(dir, "from-stdin");
  const Result b = RunStrip(dir, {"--target-directory", from_stdin, "--files0-from", "-"},
                            FromStdin(dir / "list"));
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(Tree(from_stdin), expected);

  // An empty name between two NULs is no file: the run ends there, nothing after it is
  // written.
  WriteBytes(dir / "gap", (dir / names[0]) + std::string(2, '\0') + (dir / names[1]) + '\0');
  const std::string gap = OutDir(dir, "gap-out");
  const Result c = RunStrip(dir, {"-t", gap, "--files0-from=" + (dir / "gap")});
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(Lines(c.err), std::vector<std::string>{"tarvelin-strip: '" + (dir / "gap") +
                                                   "': empty file name in the list (entry 2)"});
  EXPECT_EQ(Listing(gap), std::vector<std::string>{names[0]});
  // No name at all is nothing to do.
  const Result d = RunStrip(dir, {"-t", gap, "--files0-from=-"});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.err, "");
}

// Two names of 20 bytes that the standard library's string hash (MurmurHash64A, as libstdc++
// has it) takes for one: its step over each block of 8 bytes can be undone, so a second block
// can be chosen that brings the second name's state back to the first's.
std::pair<std::string, std::string> NamesThatHashAlike() {
  using u64 = std::uint64_t;
  constexpr u64 kMul = (u64{0xc6a4a793} << 32) + 0x5bd1e995;
  u64 inverse = kMul;
  for (int i = 0; i < 5; ++i) inverse *= 2 - kMul * inverse;
  auto mix = [](u64 v) { return v ^ (v >> 47); };
  auto step = [&](u64 k) { return mix(k * kMul) * kMul; };
  auto undo = [&](u64 s) { return mix(s * inverse) * inverse; };
  auto block = [](std::string_view s) {
    u64 v;
    std::memcpy(&v, s.data(), 8);
    return v;
  };
  const u64 start = 0xc70f6907u ^ (20 * kMul);
  const u64 a = (start ^ step(block("collideA"))) * kMul;
  const u64 b = (start ^ step(block("collideB"))) * kMul;
  for (char c = 'a'; c <= 'z'; ++c) {
    const std::string second = std::string("second_") + c;
    std::string other(8, '\0');
    const u64 k = undo(a ^ b ^ step(block(second)));
    std::memcpy(other.data(), &k, 8);
    if (other.find_first_of(std::string_view("\0/", 2)) == std::string::npos) {
      return {"collideA" + second + ".asm", "collideB" + other + ".asm"};
    }
  }
  return {};
}

// Output names are told apart by their bytes: two that hash alike are two outputs, and a name
// given again is still found.
TEST(CliBatchTest, ListNamesThatHashAlikeAreNoClash) {
  const auto [one, other] = NamesThatHashAlike();
  ASSERT_FALSE(one.empty());
  if (std::hash<std::string_view>{}(one) != std::hash<std::string_view>{}(other)) {
    GTEST_SKIP() << "the standard library's string hash is not the one these names collide in";
  }
  TempDir dir;
  ::mkdir((dir / "again").c_str(), 0755);
  WriteBytes(dir / one, "mov ax, 1 ; c\r\n");
  WriteBytes(dir / other, "mov ax, 2 ; c\r\n");
  WriteBytes(dir / ("again/" + one), "mov ax, 3 ; c\r\n");
  WriteBytes(dir / "list", (dir / one) + '\0' + (dir / other) + '\0' + (dir / ("again/" + one)));
  const std::string out = OutDir(dir);
  const Result r = RunStrip(dir, {"-t", out, "--files0-from=" + (dir / "list")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "tarvelin-strip: '" + (dir / ("again/" + one)) + "' would be written to '" +
                       out + "/" + one + "' as an earlier file was\n");
  EXPECT_EQ(Tree(out), (std::vector<std::pair<std::string, std::string>>{
                           {one, "mov ax, 1 \r\n"}, {other, "mov ax, 2 \r\n"}}));
}

TEST(CliBatchTest, OneJobAndEightGiveTheSameFilesAndMessages) {
  TempDir dir;
  ::mkdir((dir / "src").c_str(), 0755);
  std::vector<std::string> inputs;
  for (int i = 0; i < 48; ++i) {
    const std::string name = dir / ("src/f" + std::to_string(i) + ".asm");
    switch (i % 6) {
      case 1:  // a missing file
        break;
      case 3:  // no line kept
        WriteBytes(name, "; only a comment\r\n");
        break;
      case 0:  // large, so that files after it finish first
        WriteBytes(name, std::string(3 * 1024 * 1024 + i, 'x') + " ; c\r\n");
        break;
      default:
        WriteBytes(name, "mov ax, " + std::to_string(i) + " ; c\r\n");
    }
    inputs.push_back(name);
  }
  const std::string one = OutDir(dir, "one");
  const std::string eight = OutDir(dir, "eight");
  const Result a = RunStrip(dir, Cat({"-j", "1", "-t", one}, inputs));
  const Result b = RunStrip(dir, Cat({"-j8", "-t", eight}, inputs));
  EXPECT_EQ(a.status, 2);
  EXPECT_EQ(b.status, 2);
  EXPECT_EQ(Lines(a.err).size(), 16u) << a.err;
  // The same lines in the order of the files, the folder's name aside.
  std::string b_err = b.err;
  for (std::size_t at; (at = b_err.find(eight)) != std::string::npos;) {
    b_err.replace(at, eight.size(), one);
  }
  EXPECT_EQ(a.err, b_err);
  EXPECT_EQ(Tree(one).size(), 32u);
  EXPECT_EQ(Tree(one), Tree(eight));
}

// Four saves under way at once: an ending signal removes every temporary file, and the old
// files stay. The program is stopped while four saves are under way, so that the signal
// finds all of them under way, however fast the machine.
TEST(CliBatchTest, EndingSignalRemovesTheTemporaryFileOfEverySaveUnderWay) {
  TempDir dir;
  bool caught = false;
  for (std::size_t bytes = 16u << 20; !caught && bytes <= (128u << 20); bytes *= 2) {
    SCOPED_TRACE(bytes);
    const std::string out = OutDir(dir, "out" + std::to_string(bytes));
    std::vector<std::string> args = {"--force", "-j", "4", "-t", out};
    const std::string text = GrowingInput(bytes);
    for (int i = 0; i < 4; ++i) {
      const std::string name = "held" + std::to_string(i) + ".asm";
      WriteBytes(dir / name, text);
      WriteBytes(out + "/" + name, "old content");
      args.push_back(dir / name);
    }
    const Running run = StartStrip(dir, args);
    auto temp_files = [&] { return testing::SavesUnderWay(run.pid, out); };
    for (int i = 0; i < 20000 && !caught; ++i) {
      if (temp_files() == 4) {
        int status = 0;
        ::kill(run.pid, SIGSTOP);
        if (::waitpid(run.pid, &status, WUNTRACED) != run.pid || !WIFSTOPPED(status)) break;
        caught = temp_files() == 4;
        if (caught) ::kill(run.pid, SIGTERM);
        ::kill(run.pid, SIGCONT);
      }
      int status = 0;
      if (!caught && ::waitpid(run.pid, &status, WNOHANG) == run.pid) break;  // it ended first
      ::usleep(500);
    }
    const Result r = FinishStrip(run);
    if (!caught) continue;  // the files went too fast: larger ones
    EXPECT_EQ(r.signal, SIGTERM) << "status " << r.status;
    EXPECT_EQ(Tree(out), (std::vector<std::pair<std::string, std::string>>{
                             {"held0.asm", "old content"},
                             {"held1.asm", "old content"},
                             {"held2.asm", "old content"},
                             {"held3.asm", "old content"},
                         }));
  }
  EXPECT_TRUE(caught) << "never four temporary files at once";
}

TEST(CliBatchTest, ProgressLineOnATerminalIsGoneAtTheEnd) {
  TempDir dir;
  WriteBytes(dir / "a.asm", "nop ; a\r\n");
  WriteBytes(dir / "b.asm", "nop ; b\r\n");
  const std::string held_text = GrowingInput(1u << 20);
  WriteBytes(dir / "held.asm", held_text);
  const std::string out = OutDir(dir);
  // The output of held.asm is a FIFO that the test reads only once the progress line has
  // been seen: the batch waits on it, more than a pipe's worth to write.
  ASSERT_EQ(::mkfifo((out + "/held.asm").c_str(), 0644), 0);
  const int fifo = ::open((out + "/held.asm").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  RunOptions o;
  o.stderr_fd = slave;
  const Running run =
      StartStrip(dir, {"-j", "2", "-t", out, dir / "a.asm", dir / "held.asm", dir / "b.asm"}, o);
  ::close(slave);
  std::string seen;
  auto read_some = [&] {
    char buf[256];
    const ssize_t n = ::read(master, buf, sizeof buf);  // EIO once the program has gone
    if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    return n > 0;
  };
  while (seen.find("2 of 3 files") == std::string::npos && read_some()) {
  }
  EXPECT_NE(seen.find("2 of 3 files"), std::string::npos) << seen;
  // The line may come before the batch opens the FIFO: read it only once the batch writes
  // into it, or its end would come first.
  const std::string fifo_path = std::filesystem::canonical(out + "/held.asm").string();
  auto writes_fifo = [&] {
    std::error_code ec;
    const std::string fds = "/proc/" + std::to_string(run.pid) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
      if (std::filesystem::read_symlink(fd.path(), ec) == fifo_path) return true;
    }
    return false;
  };
  for (int i = 0; i < 3000 && !writes_fifo(); ++i) ::usleep(10 * 1000);
  ::fcntl(fifo, F_SETFL, 0);
  std::string written;
  char buf[64 * 1024];
  for (ssize_t n; (n = ::read(fifo, buf, sizeof buf)) > 0;) {
    written.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fifo);
  while (read_some()) {
  }
  ::close(master);
  const Result r = FinishStrip(run);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // After the last line drawn only blanks follow, between a CR that returns to its start
  // and one that leaves the cursor there.
  const std::size_t last = seen.rfind("files, ");
  ASSERT_NE(last, std::string::npos);
  const std::size_t cr = seen.find('\r', last);
  ASSERT_NE(cr, std::string::npos) << seen;
  EXPECT_EQ(seen.find_first_not_of(' ', cr + 1), seen.size() - 1) << seen;
  EXPECT_EQ(seen.back(), '\r');
  EXPECT_EQ(seen.find('\n'), std::string::npos) << seen;
  EXPECT_TRUE(written == testing::ExpectedBytes(held_text)) << "the FIFO got other bytes";
  EXPECT_EQ(ReadBytes(out + "/a.asm"), "nop \r\n");
  EXPECT_EQ(ReadBytes(out + "/b.asm"), "nop \r\n");
}

// Every entry under `dir` (captures aside), links not followed: a file by its bytes, a link
// by where it points, a folder or a FIFO by its kind.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    // Lexically: fs::relative would follow the links on the way.
    const std::string rel = it->path().lexically_relative(dir).string();
    if (rel.find(".capture") != std::string::npos) continue;
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st)) {
      entries[rel] = "link to " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(st)) {
      entries[rel] = ReadBytes(it->path().string());
    } else {
      entries[rel] = fs::is_directory(st) ? "folder" : "other";
    }
  }
  return entries;
}

// A tree for -r: names that repeat in different folders, kinds other than sources, links to
// files and folders (inside the tree and out of it), an empty folder, a folder of other
// kinds only, and a FIFO. Made under `dir`, with the folders writable by anyone.
void MakeTree(const TempDir& dir) {
  for (const char* folder : {"src", "src/boot", "src/kernel", "src/empty", "src/docs", "outside",
                             "outside/more", "linked"}) {
    ::mkdir((dir / folder).c_str(), 0777);
    ::chmod((dir / folder).c_str(), 0777);
  }
  const std::pair<const char*, const char*> files[] = {
      {"src/boot/start.asm", "mov ax, 1 ; boot\r\n"},
      {"src/boot/Boot.MAC", "; only\r\nm macro ; x\n"},
      {"src/kernel/start.asm", "nop ; kernel\n"},
      {"src/kernel/defs.Inc", "x equ 1 ; y\r\n"},
      {"src/kernel/notes.txt", "text ; not a source\r\n"},
      {"src/kernel/main.c", "int main; // x\n"},
      {"src/docs/readme.txt", "read ; me\r\n"},
      {"outside/o.asm", "outside ; o\r\n"},
      {"outside/more/x.asm", "outside ; x\r\n"},
      {"linked/a.asm", "linked ; a\r\n"},
      {"top.asm", "top ; t\r\n"},
  };
  for (const auto& [name, bytes] : files) WriteBytes(dir / name, bytes);
  ::symlink("../boot", (dir / "src/kernel/boot").c_str());
  ::symlink("start.asm", (dir / "src/kernel/alias.asm").c_str());
  ::symlink("../../outside/o.asm", (dir / "src/kernel/outside.asm").c_str());
  ::symlink("../../outside", (dir / "src/kernel/away").c_str());
  ::symlink("linked", (dir / "lnk").c_str());
  ::mkfifo((dir / "src/fifo.asm").c_str(), 0644);
}

TEST(CliTreeTest, MirrorsEachTreeWithTheSourcesOnly) {
  TempDir dir;
  MakeTree(dir);
  OutDir(dir);
  std::map<std::string, std::string> expected = Snapshot(dir.path());
  RunOptions o;
  o.in_dir = true;
  // A SRC that is a link is followed; a SRC that is a file goes to DIR as it is.
  const Result r = RunStrip(dir, {"-r", "-t", "out", "src", "lnk", "top.asm"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (const char* folder : {"out/src", "out/src/boot", "out/src/kernel", "out/lnk"}) {
    expected[folder] = "folder";
  }
  for (const auto& [output, input] :
       std::map<std::string, std::string>{{"out/src/boot/start.asm", "src/boot/start.asm"},
                                          {"out/src/boot/Boot.MAC", "src/boot/Boot.MAC"},
                                          {"out/src/kernel/start.asm", "src/kernel/start.asm"},
                                          {"out/src/kernel/defs.Inc", "src/kernel/defs.Inc"},
                                          {"out/lnk/a.asm", "linked/a.asm"},
                                          {"out/top.asm", "top.asm"}}) {
    expected[output] = testing::ExpectedBytes(ReadBytes(dir / input));
  }
  EXPECT_EQ(Snapshot(dir.path()), expected);
}

// Each refused with one line before anything is written.
TEST(CliTreeTest, RefusedBeforeAnythingIsWritten) {
  TempDir dir;
  MakeTree(dir);
  ::mkdir((dir / "other").c_str(), 0755);
  ::mkdir((dir / "other/src").c_str(), 0755);
  const std::string out = OutDir(dir);
  // The outputs of an earlier run, and a link into the tree.
  for (const char* folder : {"out/src", "out/src/boot"}) ::mkdir((dir / folder).c_str(), 0755);
  ::symlink("../src/boot", (dir / "out/into").c_str());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string line;  // after "tarvelin-strip: "
  };
  const std::vector<Case> cases = {
      {"DIR inside a SRC",
       {"-r", "-t", "src/kernel", "top.asm", "src"},
       "cannot write a directory, 'src', into itself, 'src/kernel/src'; nothing written"},
      {"DIR the SRC itself",
       {"-r", "-t", "src/", "src"},
       "cannot write a directory, 'src', into itself, 'src/src'; nothing written"},
      {"DIR inside a SRC by a link",
       {"-r", "-t", "out/into", "src"},
       "cannot write a directory, 'src', into itself, 'out/into/src'; nothing written"},
      {"a SRC inside the outputs",
       {"-r", "-t", "out", "src", "out/src/boot"},
       "'out/src/boot' is inside 'out/src', which would be written; nothing written"},
      {"two SRCs of one name",
       {"-r", "-t", "out", "src", "other/src"},
       "'src' and 'other/src' would both be written to 'out/src'; nothing written"},
      {"standard input",
       {"-r", "-t", "out", "src", "-"},
       "standard input has no name to write to in 'out'; nothing written"},
      {"no name",
       {"-r", "-t", "out", "src/.."},
       "'src/..' has no file name to write to in 'out'; nothing written"},
      {"no target directory", {"-r", "src"}, "-r needs -t DIR (try --help)"},
      {"a list", {"-r", "-t", "out", "--files0-from=-"}, "-r takes no --files0-from (try --help)"},
      {"--include without -r",
       {"--include=*.s", "-t", "out", "top.asm"},
       "--include needs -r (try --help)"},
  };
  RunOptions o;
  o.in_dir = true;
  const std::map<std::string, std::string> before = Snapshot(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = RunStrip(dir, c.args, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Lines(r.err), std::vector<std::string>{"tarvelin-strip: " + c.line});
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

TEST(CliTreeTest, IncludeReplacesTheKindsTaken) {
  TempDir dir;
  ::mkdir((dir / "src").c_str(), 0755);
  ::mkdir((dir / "src/sub").c_str(), 0755);
  for (const char* name :
       {"src/a.s", "src/b.S", "src/c.sx", "src/d.asm", "src/sub/start.inc", "src/sub/e.txt"}) {
    WriteBytes(dir / name, "nop\n");
  }
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> written;  // under DIR/src, in byte order
  };
  const std::vector<Case> cases = {
      {"the default", {}, {"d.asm", "sub", "sub/start.inc"}},
      {"GNU as sources", {"--include=*.s", "--include", "*.S"}, {"a.s", "b.S"}},
      {"one pattern in any letter case", {"--include=*.s"}, {"a.s", "b.S"}},
      {"a pattern of names", {"--include=[a-c].*"}, {"a.s", "b.S", "c.sx"}},
      {"deep only", {"--include=*.TXT"}, {"sub", "sub/e.txt"}},
      {"nothing matches", {"--include=*.none"}, {}},
      {"the default of a GNU syntax",
       {"--syntax=gas-x86"},
       {"a.s", "b.S", "c.sx", "sub", "sub/start.inc"}},
      {"a pattern under a GNU syntax", {"--syntax=gas-x86", "--include=*.asm"}, {"d.asm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = OutDir(dir, "out" + std::to_string(&c - cases.data()));
    const Result r = RunStrip(dir, Cat(Cat({"-r"}, c.options), {"-t", out, dir / "src"}));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> written;
    for (const auto& [path, bytes] : Snapshot(out)) {
      if (path == "src") continue;
      written.push_back(path.substr(4));
      if (bytes != "folder") {
        EXPECT_EQ(bytes, "nop\r\n") << path;
      }
    }
    EXPECT_EQ(written, c.written);
  }
}

// The same run again without --force refuses every file and replaces none; with it, every
// file is written again.
TEST(CliTreeTest, SecondRunRefusesEveryFileWithoutForce) {
  TempDir dir;
  MakeTree(dir);
  OutDir(dir);
  RunOptions o;
  o.in_dir = true;
  const std::vector<std::string> args = {"-r", "-t", "out", "src"};
  ASSERT_EQ(RunStrip(dir, args, o).status, 0);
  const std::vector<std::string> files = {"out/src/boot/Boot.MAC", "out/src/boot/start.asm",
                                          "out/src/kernel/defs.Inc", "out/src/kernel/start.asm"};
  const std::map<std::string, std::string> written = Snapshot(dir / "out");
  for (const std::string& file : files) WriteBytes(dir / file, "old");
  const Result again = RunStrip(dir, args, o);
  EXPECT_EQ(again.status, 2);
  std::vector<std::string> lines;
  for (const std::string& file : files) {
    lines.push_back("tarvelin-strip: '" + file + "' exists; use --force to replace it");
    EXPECT_EQ(ReadBytes(dir / file), "old");
  }
  EXPECT_EQ(Lines(again.err), lines);
  const Result forced = RunStrip(dir, Cat({"--force"}, args), o);
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(Snapshot(dir / "out"), written);
}

// Files that fail in every way a tree adds, among files large enough that those after them
// finish first: one job and eight give the same lines, in the walk's order.
TEST(CliTreeTest, OneJobAndEightGiveTheSameMessagesInTheWalksOrder) {
  TempDir dir;
  ::mkdir((dir / "src").c_str(), 0777);
  ::chmod((dir / "src").c_str(), 0777);
  std::vector<std::string> order;  // what each run must say, for DIR "OUT"
  for (int d = 0; d < 6; ++d) {
    const std::string folder = "src/d" + std::to_string(d);
    ::mkdir((dir / folder).c_str(), 0777);
    ::chmod((dir / folder).c_str(), 0777);
    for (int f = 0; f < 8; ++f) {
      const std::string name = folder + "/f" + std::to_string(f) + ".asm";
      if (f % 4 == 1) {
        WriteBytes(dir / name, std::string(3 * 1024 * 1024, 'x') + " ; c\r\n");
      } else if (f == 2) {
        WriteBytes(dir / name, "; only a comment\r\n");
        if (d < 3) order.push_back("'" + name + "': no line to keep; nothing written");
      } else {
        WriteBytes(dir / name, "mov ax, " + std::to_string(f) + " ; c\r\n");
        if (f == 7 && d < 3)
          order.push_back("'OUT/" + name + "' exists; use --force to replace it");
      }
    }
    if (d == 3) order.push_back("not writing through the symbolic link 'OUT/" + folder + "'");
    if (d == 4) order.push_back("cannot create directory 'OUT/" + folder + "': File exists");
  }
  // Unreadable, to the user that the run takes (root drops to nobody).
  ::chmod((dir / "src/d5").c_str(), 0);
  if (::access((dir / "src/d5").c_str(), R_OK) != 0 || ::geteuid() == 0) {
    order.push_back("cannot read directory 'src/d5': Permission denied");
  }
  std::vector<std::vector<std::string>> said;
  for (const std::string jobs : {"1", "8"}) {
    const std::string out = OutDir(dir, "out" + jobs);
    // What stands in the way: outputs already there, a link and a file for a folder.
    for (const char* folder : {"/src", "/src/d0", "/src/d1", "/src/d2"}) {
      OutDir(dir, "out" + jobs + folder);
    }
    for (int d = 0; d < 3; ++d) {
      WriteBytes(out + "/src/d" + std::to_string(d) + "/f7.asm", "old");
    }
    ::symlink("../../src/d0", (out + "/src/d3").c_str());
    WriteBytes(out + "/src/d4", "a file");
    RunOptions o;
    o.in_dir = true;
    o.unprivileged = true;
    const Result r = RunStrip(dir, {"-j", jobs, "-r", "-t", "out" + jobs, "src"}, o);
    EXPECT_EQ(r.status, 2);
    std::vector<std::string> lines;
    for (std::string line : Lines(r.err)) {
      for (std::size_t at; (at = line.find("out" + jobs)) != std::string::npos;) {
        line.replace(at, 3 + jobs.size(), "OUT");
      }
      lines.push_back(line.substr(std::string("tarvelin-strip: ").size()));
    }
    said.push_back(lines);
  }
  ::chmod((dir / "src/d5").c_str(), 0755);
  EXPECT_EQ(said[0], order);
  EXPECT_EQ(said[1], order);
}

// The batch writes a file whose output is new without looking at the output first, and
// looks at it when something stands there. Whatever stands there, and in whatever order such
// files come, each file ends as the single form ends it on the same output: the same line
// and the same file left, with and without --force, on one worker and on several.
TEST(CliBatchTest, WhatStandsAtAnOutputIsFoundAsTheSingleFormFindsIt) {
  struct Kind {
    const char* input;     // nullptr: no input file
    const char* standing;  // at the output: nullptr nothing, "/" a folder, else a file's text
  };
  const Kind kinds[] = {
      {"mov ax, 1 ; new\r\n", nullptr},
      {"mov ax, 2 ; new\r\n", "old text"},
      {nullptr, nullptr},
      {"; only a comment\r\n", "old text"},
      {nullptr, "old text"},
      {"mov ax, 3 ; new\r\n", "/"},
      {"; only a comment\r\n", nullptr},
      {"mov ax, 4\r\n", "old text"},
  };
  constexpr int kFiles = 40;  // the kinds mixed, so that workers go from one way to the other
  for (const bool force : {false, true}) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string(force ? "--force" : "no --force") + ", -j " + jobs);
      TempDir dir;
      ::mkdir((dir / "src").c_str(), 0755);
      const std::string single = OutDir(dir, "single"), batch = OutDir(dir, "batch");
      std::vector<std::string> inputs;
      for (int i = 0; i < kFiles; ++i) {
        const Kind& kind = kinds[(i * 5 + i / 8) % 8];
        std::string name = std::to_string(i);
        name.insert(0, 1, 'f');
        name += ".asm";
        const std::string input = dir / "src" + "/" + name;
        if (kind.input != nullptr) WriteBytes(input, kind.input);
        for (const std::string& out : {single, batch}) {
          if (kind.standing == nullptr) continue;
          if (std::string(kind.standing) == "/") {
            ::mkdir((out + "/" + name).c_str(), 0755);
          } else {
            WriteBytes(out + "/" + name, kind.standing);
          }
        }
        inputs.push_back(input);
      }
      std::vector<std::string> expected;
      int worst = 0;
      for (const std::string& input : inputs) {
        std::vector<std::string> args;
        if (force) args.push_back("--force");
        args.insert(args.end(), {input, single + input.substr(input.rfind('/'))});
        const Result one = RunStrip(dir, args);
        worst = std::max(worst, one.status);
        for (std::string line : Lines(one.err)) {
          for (std::size_t at; (at = line.find(single)) != std::string::npos;) {
            line.replace(at, single.size(), batch);
          }
          expected.push_back(line);
        }
      }
      std::vector<std::string> args = {"-j", jobs, "-t", batch};
      if (force) args.insert(args.begin(), "--force");
      const Result all = RunStrip(dir, Cat(args, inputs));
      EXPECT_EQ(all.status, worst);
      EXPECT_EQ(Lines(all.err), expected);
      EXPECT_EQ(Snapshot(batch), Snapshot(single));
    }
  }
}

// The batch and the single form against an adversarial tree: other names of a source (hard
// and symbolic links, in a folder that takes no new file, so that a save there would write
// in place), the sources' own folder as DIR, and links in DIR that point out of it. Each
// row starts from a fresh tree, run by an unprivileged user, and must leave every entry as
// it was but those it writes.
TEST(CliBatchTest, NoSourceDestroyedAndNothingWrittenOutsideTheFolder) {
  const std::string a = "mov ax, 1 ; a\r\n", kept_a = "mov ax, 1 \r\n";
  const std::string other = "nop ; other\r\n", kept_other = "nop \r\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // run in the tree's folder
    int status;
    std::vector<std::string> lines;  // each after "tarvelin-strip: "
    std::map<std::string, std::string> writes;
  };
  const std::vector<Case> cases = {
      {"a hard link to the input in DIR",
       {"--force", "-t", "ro", "src/a.asm"},
       2,
       {"'ro/a.asm' and 'src/a.asm' are the same file"},
       {}},
      {"a hard link to the input as OUTPUT",
       {"--force", "src/b.asm", "ro/b.asm"},
       2,
       {"'ro/b.asm' and 'src/b.asm' are the same file"},
       {}},
      {"a symbolic link to the input as OUTPUT",
       {"--force", "src/c.asm", "ro/c.asm"},
       2,
       {"'ro/c.asm' and 'src/c.asm' are the same file"},
       {}},
      {"the inputs' own folder, without --force",
       {"-t", "./src", "src/a.asm", "top.asm"},
       2,
       {"'./src/a.asm' and 'src/a.asm' are the same file"},
       {{"src/top.asm", kept_other}}},
      {"the inputs' own folder as '.'",
       {"--force", "-t", ".", "top.asm"},
       2,
       {"'./top.asm' and 'top.asm' are the same file"},
       {}},
      {"the inputs' own folder by a detour",
       {"--force", "-t", "ro/../src", "src/a.asm", "top.asm", "src/b.asm"},
       2,
       {"'ro/../src/a.asm' and 'src/a.asm' are the same file",
        "'ro/../src/b.asm' and 'src/b.asm' are the same file"},
       {{"src/top.asm", kept_other}}},
      {"a link to nothing in DIR",
       {"-t", "out", "src/d.asm", "top.asm"},
       2,
       {"not writing through the symbolic link 'out/d.asm'"},
       {{"out/top.asm", kept_other}}},
      {"a link in DIR to a file outside it",
       {"--force", "-t", "out", "src/e.asm"},
       2,
       {"not writing through the symbolic link 'out/e.asm'"},
       {}},
      // One name given twice is the user's own wish to convert the file where it stands: by
      // a new file where the folder takes one (its other names keep the old text), in place
      // where it does not (every name shows the new text).
      {"the same name twice",
       {"--force", "src/a.asm", "src/a.asm"},
       0,
       {},
       {{"src/a.asm", kept_a}}},
      {"the same name twice, written in place",
       {"--force", "ro/a.asm", "ro/a.asm"},
       0,
       {},
       {{"ro/a.asm", kept_a}, {"src/a.asm", kept_a}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const char* sub : {"src", "ro", "out", "outside"}) {
      ASSERT_EQ(::mkdir((dir / sub).c_str(), 0777), 0);
      ::chmod((dir / sub).c_str(), 0777);
    }
    for (const char* name : {"src/a.asm", "src/b.asm", "src/c.asm", "src/d.asm", "src/e.asm"}) {
      WriteBytes(dir / name, a);
      ::chmod((dir / name).c_str(), 0666);  // the unprivileged user could write over them
    }
    WriteBytes(dir / "top.asm", other);
    ::chmod((dir / "top.asm").c_str(), 0666);
    WriteBytes(dir / "outside/e.asm", "outside text");
    ASSERT_EQ(::link((dir / "src/a.asm").c_str(), (dir / "ro/a.asm").c_str()), 0);
    ASSERT_EQ(::link((dir / "src/b.asm").c_str(), (dir / "ro/b.asm").c_str()), 0);
    ASSERT_EQ(::symlink("../src/c.asm", (dir / "ro/c.asm").c_str()), 0);
    ASSERT_EQ(::symlink("../outside/d.asm", (dir / "out/d.asm").c_str()), 0);
    ASSERT_EQ(::symlink("../outside/e.asm", (dir / "out/e.asm").c_str()), 0);
    ::chmod((dir / "ro").c_str(), 0555);  // takes no new file
    std::map<std::string, std::string> expected = Snapshot(dir.path());
    for (const auto& [path, bytes] : c.writes) expected[path] = bytes;
    RunOptions o;
    o.in_dir = true;
    o.unprivileged = true;
    const Result r = RunStrip(dir, c.args, o);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<std::string> lines;
    for (const std::string& line : c.lines) lines.push_back("tarvelin-strip: " + line);
    EXPECT_EQ(Lines(r.err), lines);
    EXPECT_EQ(Snapshot(dir.path()), expected);
    ::chmod((dir / "ro").c_str(), 0755);
  }
}

// A FIFO among the inputs would hold the batch for ever; a device or a folder is no source
// either. Each is reported and the others are written, and the single form still reads a
// FIFO as a stream, as cat does.
TEST(CliBatchTest, OnlyRegularFilesAreConverted) {
  TempDir dir;
  WriteBytes(dir / "good1.asm", "mov ax, 1 ; one\r\n");
  WriteBytes(dir / "good2.asm", "ret ; two\r\n");
  ASSERT_EQ(::mkfifo((dir / "fifo.asm").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((dir / "folder.asm").c_str(), 0755), 0);
  const std::string out = OutDir(dir);
  const Result r = RunStrip(dir, {"-j", "4", "-t", out, dir / "good1.asm", dir / "fifo.asm",
                                  dir / "folder.asm", "/dev/null", dir / "good2.asm"});
  EXPECT_EQ(r.status, 2) << "signal " << r.signal;
  EXPECT_EQ(Lines(r.err),
            (std::vector<std::string>{
                "tarvelin-strip: cannot open '" + (dir / "fifo.asm") + "': not a regular file",
                "tarvelin-strip: cannot open '" + (dir / "folder.asm") + "': not a regular file",
                "tarvelin-strip: cannot open '/dev/null': not a regular file",
            }));
  EXPECT_EQ(Tree(out), (std::vector<std::pair<std::string, std::string>>{
                           {"good1.asm", "mov ax, 1 \r\n"}, {"good2.asm", "ret \r\n"}}));

  std::thread writer([&] {
    const int fd = ::open((dir / "fifo.asm").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)!::write(fd, "nop ; streamed\r\n", 16);
    ::close(fd);
  });
  const Result single = RunStrip(dir, {dir / "fifo.asm", dir / "streamed.asm"});
  writer.join();
  EXPECT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(ReadBytes(dir / "streamed.asm"), "nop \r\n");
}

// Started with standard descriptors closed (as cron jobs and some service wrappers leave
// them), the program holds /dev/null on them while it works, so that no file of its own
// takes one and no message lands inside an output.
TEST(CliTest, ClosedStandardDescriptorsHoldDevNull) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer's runtime reads /proc/self/maps before main(), now and then on the
  // very descriptors that were closed: what they hold is then its, not the program's.
  GTEST_SKIP() << "under the thread sanitizer, whose runtime takes closed descriptors first";
#endif
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  RunOptions all_closed;
  all_closed.closed = {0, 1, 2};
  // The single form waits in the open of the FIFO until a writer comes: look meanwhile.
  const Running run = StartStrip(dir, {dir / "fifo", dir / "out.asm"}, all_closed);
  const std::string fds = "/proc/" + std::to_string(run.pid) + "/fd/";
  std::vector<std::string> held(3);
  for (int i = 0; i < 3000; ++i) {
    const std::string exe = "/proc/" + std::to_string(run.pid) + "/exe";
    char target[256] = {};
    if (::readlink(exe.c_str(), target, sizeof target - 1) > 0 &&
        std::string_view(target) == std::filesystem::canonical(TARVELIN_STRIP).string()) {
      for (int fd = 0; fd < 3; ++fd) {
        char link[256] = {};
        held[fd] = ::readlink((fds + std::to_string(fd)).c_str(), link, sizeof link - 1) > 0
                       ? link
                       : "closed";
      }
      if (held[2] != "closed") break;
    }
    ::usleep(10 * 1000);
  }
  EXPECT_EQ(held, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
  const int writer = ::open((dir / "fifo").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "nop ; x\r\n", 9), 9);
  ::close(writer);
  const Result r = FinishStrip(run);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadBytes(dir / "out.asm"), "nop \r\n");

  // The batch with standard error closed, over real files mixed with missing ones: every
  // output holds its text alone, whatever files the workers open at once.
  std::vector<std::string> args = {"-j", "16", "-t", OutDir(dir)};
  std::vector<std::pair<std::string, std::string>> expected;
  for (int i = 0; i < 64; ++i) {
    const std::string name = std::to_string(100 + i) + ".asm";
    if (i % 2 == 0) {
      WriteBytes(dir / name, "mov ax, " + std::to_string(i) + " ; c\r\n");
      expected.emplace_back(name, "mov ax, " + std::to_string(i) + " \r\n");
    }
    args.push_back(dir / name);
  }
  RunOptions no_stderr;
  no_stderr.closed = {2};
  const Result batch = RunStrip(dir, args, no_stderr);
  EXPECT_EQ(batch.status, 2);
  EXPECT_EQ(Tree(dir / "out"), expected);
}

// Names of --files0-from are taken as they come: a file is converted while the list is
// still being written, and a list that never ends, or whose name never does, ends the run
// with its line instead of filling memory.
TEST(CliBatchTest, AListIsTakenAsItArrives) {
  TempDir dir;
  WriteBytes(dir / "a.asm", "nop ; a\r\n");
  const std::string out = OutDir(dir);
  {
    InputPipe pipe;
    RunOptions o;
    o.stdin_fd = pipe.read;
    const Running run = StartStrip(dir, {"-t", out, "--files0-from=-"}, o);
    pipe.CloseRead();
    pipe.Send(dir / "a.asm" + std::string(1, '\0'));
    bool written = false;
    for (int i = 0; i < 3000 && !written; ++i) {
      written = testing::Exists(out + "/a.asm");
      if (!written) ::usleep(10 * 1000);
    }
    EXPECT_TRUE(written) << "nothing written before the list ended";
    // The same name again: its output would replace the first's.
    pipe.Send(dir / "a.asm" + std::string(1, '\0'));
    pipe.CloseWrite();
    const Result r = FinishStrip(run);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Lines(r.err), std::vector<std::string>{"tarvelin-strip: '" + (dir / "a.asm") +
                                                     "' would be written to '" + out +
                                                     "/a.asm' as an earlier file was"});
    EXPECT_EQ(ReadBytes(out + "/a.asm"), "nop \r\n");
  }

  struct Case {
    const char* name;
    std::string from;  // the list; empty: standard input, a name that never ends
    std::string line;  // after the list's name
  };
  const std::vector<Case> cases = {
      {"NUL bytes for ever", "/dev/zero", "'/dev/zero': empty file name in the list (entry 1)"},
      {"a name that never ends", "",
       "standard input: file name longer than 4095 bytes in the "
       "list (entry 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputPipe pipe;
    RunOptions o;
    o.stdin_fd = pipe.read;
#if !defined(TARVELIN_SANITIZER_ALLOCATOR)
    o.address_space_limit = 1u << 30;  // far less than what the list would fill
#endif
    const Running run =
        StartStrip(dir, {"-t", out, "--files0-from=" + (c.from.empty() ? "-" : c.from)}, o);
    pipe.CloseRead();
    std::thread endless([&] {
      // Its write fails once the program has gone, instead of ending the suite.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      const std::string block(64 * 1024, 'x');
      while (::write(pipe.write, block.data(), block.size()) > 0) {
      }
    });
    const Result r = FinishStrip(run);
    endless.join();  // the program has gone, and the pipe with it: the write fails
    pipe.CloseWrite();
    EXPECT_EQ(r.status, 2) << "signal " << r.signal;
    EXPECT_EQ(Lines(r.err), std::vector<std::string>{"tarvelin-strip: " + c.line});
    EXPECT_EQ(Listing(out), std::vector<std::string>{"a.asm"});
  }
}

// Memory runs out in a batch of two large files and many small ones on sixteen workers,
// under address-space limits from too small for anything to ample: whatever fails for want
// of memory fails that file with its line, every other file is written whole, and the
// program never ends on an abort.
TEST(CliBatchTest, MemoryExhaustedFailsThatFileOnly) {
#if defined(TARVELIN_SANITIZER_ALLOCATOR)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#endif
  TempDir dir;
  std::vector<std::string> inputs;
  std::map<std::string, std::string> kept;  // name -> what its output must hold
  const std::string big = GrowingInput(4u << 20);
  for (int i = 0; i < 52; ++i) {
    const std::string name = std::to_string(100 + i) + ".asm";
    const std::string text = i == 3 || i == 30 ? big : "mov ax, " + std::to_string(i) + " ; c\r\n";
    WriteBytes(dir / name, text);
    kept[name] = testing::ExpectedBytes(text);
    inputs.push_back(dir / name);
  }
  int exhausted = 0;
  for (rlim_t limit = 8u << 20; limit <= (40u << 20); limit += 2u << 20) {
    SCOPED_TRACE(limit >> 20);
    const std::string out = OutDir(dir, "out" + std::to_string(limit >> 20));
    RunOptions o;
    o.address_space_limit = limit;
    const Result r = RunStrip(dir, Cat({"-j", "16", "-t", out}, inputs), o);
    ASSERT_EQ(r.signal, 0) << r.err;
    EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status << r.err;
    if (r.err == "tarvelin-strip: memory exhausted\n") {
      // Too little for the run to start: nothing written, and said so.
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(Listing(out), std::vector<std::string>{});
      continue;
    }
    // Each file written whole, or named in a line of its own; one whose flushes memory cut
    // short is written, and said to be.
    std::size_t failed = 0;
    for (const auto& [name, bytes] : kept) {
      if (testing::Exists(out + "/" + name)) {
        EXPECT_TRUE(ReadBytes(out + "/" + name) == bytes) << name;
        failed += r.err.find("'" + out + "/" + name +
                             "' is written but may not survive a power cut: memory exhausted") !=
                  std::string::npos;
        continue;
      }
      ++failed;
      const std::string line = "tarvelin-strip: '" + (dir / name) + "': memory exhausted";
      EXPECT_NE(r.err.find(line), std::string::npos) << name << ": " << r.err;
    }
    EXPECT_EQ(Lines(r.err).size(), failed) << r.err;
    EXPECT_EQ(r.status, failed == 0 ? 0 : 2);
    exhausted += failed != 0;
  }
  EXPECT_GT(exhausted, 0) << "no limit ran out of memory: the sweep shows nothing";
}

// Too few descriptors for -j N: the batch runs fewer files at once and writes every one, as
// with -j 1.
TEST(CliBatchTest, DescriptorLimitRunsFewerFilesAtOnce) {
  TempDir dir;
  std::vector<std::string> inputs;
  for (int i = 0; i < 500; ++i) {
    const std::string n = std::to_string(i);
    const std::string name = std::string("f").append(n).append(".asm");
    WriteBytes(dir / name, "mov ax, " + n + " ; c\r\n");
    inputs.push_back(dir / name);
  }
  for (const rlim_t limit : {rlim_t{8}, rlim_t{20}}) {
    for (const char* jobs : {"1", "64"}) {
      SCOPED_TRACE(std::to_string(limit) + " descriptors, -j " + jobs);
      const std::string out = OutDir(dir, "out" + std::to_string(limit) + "-" + jobs);
      RunOptions o;
      o.open_files_limit = limit;
      const Result r = RunStrip(dir, Cat({"-j", jobs, "-t", out}, inputs), o);
      EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
      EXPECT_EQ(Listing(out).size(), inputs.size());
    }
  }
}

// Short of a descriptor at any step, the single form fails with the line of the file that it
// could not make.
TEST(CliTest, DescriptorLimitFailsWithTheLineOfTheFileNotMade) {
#if defined(TARVELIN_SANITIZER_ALLOCATOR)
  GTEST_SKIP() << "the sanitizers' own checks need descriptors that these limits leave none of";
#endif
  TempDir dir;
  WriteBytes(dir / "small.asm", "mov ax, 1 ; one\r\n");
  for (rlim_t limit = 4; limit <= 8; ++limit) {
    SCOPED_TRACE(std::to_string(limit) + " descriptors, one file");
    RunOptions o;
    o.open_files_limit = limit;
    const std::string out = dir / ("one" + std::to_string(limit) + ".asm");
    const Result r = RunStrip(dir, {dir / "small.asm", out}, o);
    if (r.status == 0) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(r.status, 2) << "signal " << r.signal;
    EXPECT_EQ(r.err, "tarvelin-strip: cannot create '" + out + "': Too many open files\n");
    EXPECT_FALSE(testing::Exists(out));
  }
}

// The single form, short of memory at any point, says so in its one line, as the batch does.
TEST(CliTest, MemoryExhaustedIsSaidByTheSingleForm) {
#if defined(TARVELIN_SANITIZER_ALLOCATOR)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limits leave";
#endif
  TempDir dir;
  const std::string text = GrowingInput(4u << 20);
  WriteBytes(dir / "in.asm", text);
  int exhausted = 0;
  for (rlim_t limit = 8u << 20; limit <= (40u << 20); limit += 2u << 20) {
    SCOPED_TRACE(limit >> 20);
    const std::string out = dir / ("out" + std::to_string(limit >> 20) + ".asm");
    RunOptions o;
    o.address_space_limit = limit;
    const Result r = RunStrip(dir, {dir / "in.asm", out}, o);
    ASSERT_EQ(r.signal, 0) << r.err;
    if (r.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(ReadBytes(out) == testing::ExpectedBytes(text));
      continue;
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err == "tarvelin-strip: '" + (dir / "in.asm") + "': memory exhausted\n" ||
                r.err == "tarvelin-strip: memory exhausted\n")
        << r.err;
    EXPECT_FALSE(testing::Exists(out));
    ++exhausted;
  }
  EXPECT_GT(exhausted, 0) << "no limit ran out of memory: the sweep shows nothing";
}

}  // namespace
}  // namespace tarvelin

namespace tarvelin {
namespace {

// A folder that its user may write and search but not read cannot be opened for its flush:
// the name is made durable through the file's own file system instead, and the file counts
// as written.
TEST(CliTest, NameMadeDurableWhereTheFolderCannotBeRead) {
  TempDir dir;
  WriteBytes(dir / "a.asm", "mov ax, 1 ; one\r\n");
  ::chmod((dir / "a.asm").c_str(), 0644);
  const std::string out = OutDir(dir);
  ::chmod(out.c_str(), 0333);
  RunOptions o;
  o.unprivileged = true;
  const struct {
    const char* name;
    std::vector<std::string> args;
  } forms[] = {{"single", {dir / "a.asm", out + "/one.asm"}},
               {"batch", {"-t", out, dir / "a.asm"}}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    const Result r = RunStrip(dir, form.args, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  ::chmod(out.c_str(), 0755);
  EXPECT_EQ(Tree(out), (std::vector<std::pair<std::string, std::string>>{
                           {"a.asm", "mov ax, 1 \r\n"}, {"one.asm", "mov ax, 1 \r\n"}}));
}

// Killed outright in the middle of a batch, the program leaves in DIR only whole outputs
// and the old files it had not replaced: its new files have no name until they are complete.
TEST(CliBatchTest, KilledInTheMiddleLeavesOnlyWholeFilesInTheFolder) {
  TempDir dir;
  const std::string out = OutDir(dir);
  std::vector<std::string> args = {"--force", "-j", "2", "-t", out};
  std::map<std::string, std::string> expected;
  std::set<std::string> had_old;
  for (char c = '0'; c < '8'; ++c) {
    const std::string name = std::string("f") + c + ".asm";
    const std::string text = GrowingInput((4u << 20) + static_cast<std::size_t>(c));
    WriteBytes(dir / name, text);
    expected[name] = testing::ExpectedBytes(text);
    if (c % 2 == 1) {
      WriteBytes(out + "/" + name, "old content");
      had_old.insert(name);
    }
    args.push_back(dir / name);
  }
  const Running run = StartStrip(dir, args);
  bool saving = false;
  for (int i = 0; i < 20000 && !saving; ++i) {
    saving = testing::SavesUnderWay(run.pid, out) > 0;
    if (!saving) ::usleep(200);
  }
  ::kill(run.pid, SIGKILL);
  const Result r = FinishStrip(run);
  ASSERT_TRUE(saving) << "no save under way";
  EXPECT_EQ(r.signal, SIGKILL);
  for (const std::string& name : Listing(out)) {
    SCOPED_TRACE(name);
    ASSERT_EQ(expected.count(name), 1u) << "not an output";
    const std::string now = ReadBytes(out + "/" + name);
    const bool old = had_old.count(name) == 1 && now == "old content";
    EXPECT_TRUE(old || now == expected[name]) << now.size() << " bytes";
  }
  for (const std::string& name : had_old) EXPECT_TRUE(testing::Exists(out + "/" + name)) << name;
}

}  // namespace
}  // namespace tarvelin
