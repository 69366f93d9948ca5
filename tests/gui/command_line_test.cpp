// tarvelin's command line, the program run as a user runs it: --help and --version answer
// without a display, and a wrong command line is refused with a usage line before any
// window shows.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"
#include "tarvelin/version.h"

namespace {

using tarvelin::testing::ReadBytes;
using tarvelin::testing::TempDir;

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs tarvelin with `args` in an environment of `env` alone and a session bus of its own, so
// no display is there unless given; the program is killed if it has not ended after a while
// (a window came up). `stdout_path`: standard output there instead of caught; "-": the
// program starts with descriptors 0, 1 and 2 closed.
Result RunTarvelin(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& stdout_path = "") {
  TempDir dir;
  const std::string out = dir / "out", err = dir / "err";
  const tarvelin::testing::SessionBus bus(dir.path());
  // Qt takes only a private runtime folder, and makes one in /tmp otherwise.
  const std::string runtime = dir / "runtime";
  ::mkdir(runtime.c_str(), 0700);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = stdout_path.empty()
                      ? ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                      : ::open(stdout_path == "-" ? "/dev/null" : stdout_path.c_str(), O_WRONLY);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv{const_cast<char*>(TARVELIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> full = env;
    full.push_back("HOME=" + dir.path());
    full.push_back("XDG_RUNTIME_DIR=" + runtime);
    full.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    full.push_back("LC_ALL=C.UTF-8");
    std::vector<char*> envp;
    for (std::string& v : full) envp.push_back(v.data());
    envp.push_back(nullptr);
    if (stdout_path == "-") {
      for (int fd = 0; fd < 3; ++fd) ::close(fd);
    }
    ::alarm(20);  // a window that showed would wait for its user
    ::execve(TARVELIN, argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Result r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (stdout_path.empty()) r.out = ReadBytes(out);
  r.err = ReadBytes(err);
  return r;
}

const std::string kVersionLine = std::string("tarvelin ") + TARVELIN_VERSION + "\n";

TEST(CommandLineTest, HelpAndVersionPrintToStandardOutputWithNoDisplay) {
  struct Case {
    std::vector<std::string> args;
    bool help;
  };
  const Case cases[] = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--version"}, false},
      {{"-v"}, false},
      {{"-platform", "xcb", "--help"}, true},  // after Qt's options too
      {{"some.asm", "--version"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = RunTarvelin(c.args, {});  // no DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    if (c.help) {
      EXPECT_EQ(r.out.rfind("Usage: tarvelin [OPTION]... [FILE]\n", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("--version"), std::string::npos);
      EXPECT_NE(r.out.find("-platform"), std::string::npos);
    } else {
      EXPECT_EQ(r.out, kVersionLine);
    }
  }
}

TEST(CommandLineTest, AWrongCommandLineIsRefusedWithAUsageLine) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"--bogus"}, "tarvelin: unknown option '--bogus'\n"},
      {{"-x", "a.asm"}, "tarvelin: unknown option '-x'\n"},
      // Qt takes out its own options (-style NAME) before the program looks.
      {{"-style", "fusion", "--bogus"}, "tarvelin: unknown option '--bogus'\n"},
      {{"a.asm", "b.asm"}, "tarvelin: one FILE at most\n"},
      {{"--", "a.asm", "--help-me"}, "tarvelin: one FILE at most\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = RunTarvelin(c.args, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says + "Usage: tarvelin [OPTION]... [FILE]\n"), std::string::npos)
        << r.err;
  }
}

// Without a display the same command lines are refused the same way: they are checked before
// Qt looks for one. What follows "--" is a FILE, never one of Qt's options.
TEST(CommandLineTest, AWrongCommandLineNeedsNoDisplay) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"--bogus"}, "tarvelin: unknown option '--bogus'\n"},
      {{"-x"}, "tarvelin: unknown option '-x'\n"},
      {{"a.asm", "b.asm"}, "tarvelin: one FILE at most\n"},
      {{"-style", "fusion", "-x"}, "tarvelin: unknown option '-x'\n"},
      // Qt would take -reverse as its own, leaving b.asm the one FILE.
      {{"--", "-reverse", "b.asm"}, "tarvelin: one FILE at most\n"},
      {{"b.asm", "--", "-platform"}, "tarvelin: one FILE at most\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = RunTarvelin(c.args, {});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.says + "Usage: tarvelin [OPTION]... [FILE]\nTry 'tarvelin --help'.\n");
  }
}

// Without a display every start that passes the usage check ends with one line and status 2,
// never Qt's abort: also with one of Qt's options left without its value, with Qt's options
// in a form that Qt does not take, and with "-" as the FILE.
TEST(CommandLineTest, WithoutADisplayEveryStartEndsWithOneLine) {
  const std::vector<std::string> starts[] = {
      {},           {"-style"},    {"-platform"}, {"-display"}, {"-geometry"},
      {"--platform=offscreen"},    {"-"},         {"a.asm"},    {"-style", "fusion", "a.asm"},
  };
  const std::vector<std::string> environments[] = {
      {},                                        // no DISPLAY at all
      {"DISPLAY=:4242"},                         // one that nobody serves
      {"QT_QPA_PLATFORM=xcb", "DISPLAY=:4242"},  // the platform named
  };
  for (const std::vector<std::string>& env : environments) {
    for (const std::vector<std::string>& args : starts) {
      std::string trace = "env:";
      for (const std::string& e : env) trace += " " + e;
      trace += "; args:";
      for (const std::string& a : args) trace += " " + a;
      SCOPED_TRACE(trace);
      const Result r = RunTarvelin(args, env);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind("tarvelin: no display: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find("tarvelin-strip"), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

TEST(CommandLineTest, AFailedWriteOfHelpOrVersionIsAFailure) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const Result r = RunTarvelin({option}, {}, "/dev/full");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tarvelin: cannot write standard output: No space left on device\n");
    // Started with no standard descriptors, it writes to the /dev/null that it opened on
    // them, so nothing fails.
    EXPECT_EQ(RunTarvelin({option}, {}, "-").status, 0);
  }
}

}  // namespace
