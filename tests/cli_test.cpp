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
#include <clocale>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "linux/posix_files.h"
#include "scripted_desktop.h"
#include "steps/steps.h"
#include "test_support.h"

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
    const std::u16string text = OpenAndStrip(platform);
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
  EXPECT_EQ(help.out.rfind("Usage: tarvelin-strip [--force] INPUT [OUTPUT]\n", 0), 0u) << help.out;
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

// Waits until the program's temporary file stands in `dir`: a save is under way.
bool AwaitTempFile(const std::string& dir) {
  for (int i = 0; i < 3000; ++i) {
    for (const std::string& n : Listing(dir)) {
      if (n.rfind(".tarvelin-", 0) == 0) return true;
    }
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
  for (const std::string& out : {f, dir / "locked/l.asm"}) {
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
      EXPECT_TRUE(AwaitTempFile(dir.path()));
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
  const bool saving = AwaitTempFile(dir.path());
  ::kill(run.pid, saving ? sig : SIGKILL);
  const Result r = FinishStrip(run);
  ASSERT_TRUE(saving) << "no temporary file while saving";
  EXPECT_EQ(r.signal, sig) << "status " << r.status;
  EXPECT_EQ(ReadBytes(dir / "out"), "old content");
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out"});
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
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

  // An empty name between two NULs is no file: nothing is written.
  WriteBytes(dir / "gap", (dir / names[0]) + std::string(2, '\0') + (dir / names[1]) + '\0');
  const std::string gap = OutDir(dir, "gap-out");
  const Result c = RunStrip(dir, {"-t", gap, "--files0-from=" + (dir / "gap")});
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(Lines(c.err).size(), 1u) << c.err;
  EXPECT_EQ(Listing(gap), std::vector<std::string>{});
  // No name at all is nothing to do.
  const Result d = RunStrip(dir, {"-t", gap, "--files0-from=-"});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.err, "");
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

// Four saves under way at once, each on a FIFO that the test keeps open: an ending signal
// removes every temporary file, and the old files stay.
TEST(CliBatchTest, EndingSignalRemovesTheTemporaryFileOfEverySaveUnderWay) {
  TempDir dir;
  const std::string out = OutDir(dir);
  std::vector<std::string> args = {"--force", "-j", "4", "-t", out};
  for (int i = 0; i < 4; ++i) {
    const std::string name = "held" + std::to_string(i) + ".asm";
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0644), 0);
    WriteBytes(out + "/" + name, "old content");
    args.push_back(dir / name);
  }
  const Running run = StartStrip(dir, args);
  std::vector<int> writers;
  const std::string text = GrowingInput(1u << 20);  // more than the program holds back
  for (int i = 0; i < 4; ++i) {
    const int fd = ::open((dir / ("held" + std::to_string(i) + ".asm")).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    writers.push_back(fd);
  }
  bool saving = false;
  for (int i = 0; i < 3000 && !saving; ++i) {
    const std::vector<std::string> names = Listing(out);
    saving = std::count_if(names.begin(), names.end(),
                           [](const std::string& n) { return n.rfind(".tarvelin-", 0) == 0; }) == 4;
    if (!saving) ::usleep(10 * 1000);
  }
  ::kill(run.pid, saving ? SIGTERM : SIGKILL);
  // The inputs end only once the program has: a save that an end of input let finish while
  // the signal was on its way would rightly replace its old file.
  const Result r = FinishStrip(run);
  for (const int fd : writers) ::close(fd);
  ASSERT_TRUE(saving) << "not four temporary files at once";
  EXPECT_EQ(r.signal, SIGTERM) << "status " << r.status;
  EXPECT_EQ(Tree(out), (std::vector<std::pair<std::string, std::string>>{
                           {"held0.asm", "old content"},
                           {"held1.asm", "old content"},
                           {"held2.asm", "old content"},
                           {"held3.asm", "old content"},
                       }));
}

TEST(CliBatchTest, ProgressLineOnATerminalIsGoneAtTheEnd) {
  TempDir dir;
  WriteBytes(dir / "a.asm", "nop ; a\r\n");
  WriteBytes(dir / "b.asm", "nop ; b\r\n");
  // A FIFO holds the batch open until the progress line has been seen.
  ASSERT_EQ(::mkfifo((dir / "held.asm").c_str(), 0644), 0);
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const std::string out = OutDir(dir);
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
  {
    const int fifo = ::open((dir / "held.asm").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(::write(fifo, "ret ; c\r\n", 9), 9);
    ::close(fifo);
  }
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
  EXPECT_EQ(Tree(out).size(), 3u);
}

}  // namespace
}  // namespace tarvelin
