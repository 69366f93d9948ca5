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

#include "platform/posix/posix_files.h"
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
  r.pid = ::fork();
  if (r.pid == 0) {
    const int in = o.stdin_fd >= 0
                       ? o.stdin_fd
                       : ::open(o.stdin_path ? o.stdin_path->c_str() : "/dev/null", O_RDONLY);
    const int out =
        o.stdout_path ? ::open(o.stdout_path->c_str(), O_WRONLY | (o.stdout_append ? O_APPEND : 0))
                      : ::open(r.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open(r.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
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
    std::vector<char*> argv{const_cast<char*>(o.program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(o.program.c_str(), argv.data());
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
  result.err = ReadBytes(r.err_path);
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
TEST(CliTest, InPlaceLastResortGivesTheWholeTextOrNothing) {
  TempDir dir;
  const std::string big = SyntheticInputs().back().second;  // many blocks, long lines
  const std::string expected = testing::ExpectedBytes(big);
  ::mkdir((dir / "locked").c_str(), 0755);
  const std::string f = dir / "locked/f.asm";
  WriteBytes(f, big);
  ::chmod(f.c_str(), 0666);
  ::link(f.c_str(), (dir / "locked/l.asm").c_str());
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

  // On a full disk the space for the longer text cannot be reserved: the file stays whole.
  testing::SmallFileSystem small(dir / "small", 256 * 1024);
  if (!small.mounted()) o.file_size_limit = 64 * 1024;
  ::mkdir((dir / "small/locked").c_str(), 0755);
  const std::string g = dir / "small/locked/g.asm";
  const std::string old = GrowingInput(48 * 1024);
  WriteBytes(g, old);
  ::chmod(g.c_str(), 0666);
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

}  // namespace
}  // namespace tarvelin
