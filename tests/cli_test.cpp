// tarvelin-strip, run as a separate program: the bytes it writes against those that the
// window's steps save, its exit statuses and messages, standard input and output, and the
// rules for replacing an existing output.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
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
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string locale = "C";
  std::optional<std::string> stdin_path;   // /dev/null when unset
  std::optional<std::string> stdout_path;  // caught in a file when unset
  bool in_dir = false;                     // run inside the folder
  rlim_t file_size_limit = RLIM_INFINITY;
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

// Runs the program with `args` under LC_ALL=`locale`; standard output and error are
// caught in files of `dir`.
Result RunStrip(const TempDir& dir, const std::vector<std::string>& args,
                const RunOptions& o = {}) {
  const std::string out_path = dir / "stdout.capture";
  const std::string err_path = dir / "stderr.capture";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(o.stdin_path ? o.stdin_path->c_str() : "/dev/null", O_RDONLY);
    const int out = o.stdout_path ? ::open(o.stdout_path->c_str(), O_WRONLY)
                                  : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (o.file_size_limit != RLIM_INFINITY) {
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      const rlimit lim{o.file_size_limit, o.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (o.in_dir && ::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::setenv("LC_ALL", o.locale.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(TARVELIN_STRIP)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(TARVELIN_STRIP, argv.data());
    ::_exit(127);
  }
  Result r;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  }
  if (!o.stdout_path) r.out = ReadBytes(out_path);
  r.err = ReadBytes(err_path);
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  return r;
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
  o.file_size_limit = 1024 * 1024;  // the input is already there; the output cannot grow so far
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

}  // namespace
}  // namespace tarvelin
