// tarvelin-strip: the window's conversion for batch and pipeline use. One file goes through
// StripFile (strip_file.h); many at once, into a folder, through StripBatch (strip_batch.h),
// which runs the same routine for each.

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/tree_walk.h"
#include "linux/locale_codec.h"
#include "linux/posix_files.h"
#include "linux/quote_name.h"
#include "linux/save_signals.h"
#include "strip_batch.h"
#include "strip_file.h"
#include "tarvelin/version.h"
#include "textfile/double_byte_chars.h"

namespace tarvelin {
namespace {

constexpr std::string_view kUsage =
    "Usage: tarvelin-strip [--force] [--quotes] [--keep-lines] INPUT [OUTPUT]\n"
    "  or:  tarvelin-strip [OPTION]... [-j N] -t DIR FILE...\n"
    "  or:  tarvelin-strip [OPTION]... [-j N] -t DIR --files0-from=F\n"
    "  or:  tarvelin-strip [OPTION]... [-j N] -r -t DIR SRC...\n"
    "Writes INPUT with every ';' line comment removed: a line whose first character is ';'\n"
    "vanishes, every other line is cut at its first ';', and every kept line ends in CR LF.\n"
    "Text is read and written in the code page of the current locale, as the window does.\n"
    "\n"
    "INPUT '-' reads standard input; OUTPUT '-' or none writes standard output.\n"
    "With -t, each FILE is written to DIR under its own name, as the first form would\n"
    "write it; a file that fails stops no other, and two FILEs of the same name stop all\n"
    "before anything is written. Only regular files are converted, never into the FILE\n"
    "itself nor through a symbolic link in DIR. Messages come in the order of the FILEs,\n"
    "one line each.\n"
    "With -r, each SRC that is a folder is mirrored as DIR/<its name>/..., as cp -r lays\n"
    "it out, with its files whose names end in .asm, .inc or .mac in any letter case; a\n"
    "folder is made once a file goes into it. Links inside a SRC are not followed, names\n"
    "are taken in byte order within each folder, and a SRC that is a file goes to DIR.\n"
    "\n"
    "  --force       replace an existing OUTPUT (only once the whole text is written)\n"
    "  --quotes      a ';' inside a quoted literal starts no comment: 'a;b', \"a;b\",\n"
    "                `a;b` (backslash escapes). A quote opens a literal only where a\n"
    "                token may start and when it closes on the same line, so an\n"
    "                apostrophe in a word (af', don't) is an ordinary character:\n"
    "                  db 'a;b';x  ->  db 'a;b'\n"
    "  --keep-lines  a line that is only a comment becomes an empty line instead of\n"
    "                vanishing, so every line keeps its number:\n"
    "                  ; note  ->  (an empty line)\n"
    "  -t, --target-directory=DIR\n"
    "                write each FILE to DIR\n"
    "  --files0-from=F\n"
    "                take the FILEs from F, each name ended by a NUL byte ('-': standard\n"
    "                input), as find -print0 writes them; they are taken as they come,\n"
    "                and an empty name or a clash ends the run there\n"
    "  -r, --recursive\n"
    "                with -t, walk each SRC that is a folder\n"
    "  --include=GLOB\n"
    "                with -r, take the files whose names match GLOB ('*.s'), in any\n"
    "                letter case, instead of .asm, .inc and .mac; may be repeated\n"
    "  -j N          convert N files at once, at most 256 (default: the processors\n"
    "                available)\n"
    "  --help        show this help and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "Exit status: 0 written (every FILE), 1 no line kept (nothing written for those, none\n"
    "failed; with --keep-lines only for an empty input), 2 failure (of any FILE).\n";

struct Options {
  bool force = false;
  StripOptions rule;
  std::vector<std::string> operands;
  std::optional<std::string> target_dir;
  std::optional<std::string> files0_from;
  bool recursive = false;
  std::vector<std::string> includes;  // empty: the default kinds
  unsigned jobs = 0;                  // 0: one for each processor available
};

// Prints text to standard output for --help and --version; a failed write is a failure.
int PrintInfo(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Say("cannot write standard output: " + std::string(std::strerror(errno)));
    return kExitFailure;
  }
  return kExitWritten;
}

// The value of an option spelled "-xVALUE", "-x VALUE", "--name=VALUE" or "--name VALUE";
// nullopt when `arg` is not that option. A missing value is said and ends the parse.
struct Valued {
  std::string_view short_name;  // "-t", or empty
  std::string_view long_name;   // "--target-directory", or empty
};

std::optional<std::string> ValueOf(const Valued& o, std::string_view arg, int argc, char** argv,
                                   int& i, bool& missing) {
  std::string_view spelled;
  std::optional<std::string> value;
  if (!o.short_name.empty() && arg.starts_with(o.short_name)) {
    spelled = o.short_name;
    if (arg.size() > o.short_name.size()) value = std::string(arg.substr(o.short_name.size()));
  } else if (!o.long_name.empty() && arg.starts_with(o.long_name) &&
             (arg.size() == o.long_name.size() || arg[o.long_name.size()] == '=')) {
    spelled = o.long_name;
    if (arg.size() > o.long_name.size()) value = std::string(arg.substr(o.long_name.size() + 1));
  } else {
    return std::nullopt;
  }
  if (!value) {
    if (i + 1 >= argc) {
      Say("option " + QuoteName(spelled) + " needs a value (try --help)");
      missing = true;
      return std::nullopt;
    }
    value = std::string(argv[++i]);
  }
  return value;
}

// Parses the command line; returns -1 to go on, or the exit status.
int Parse(int argc, char** argv, Options& opt) {
  bool options_end = false;
  bool jobs_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_end && arg.size() > 1 && arg[0] == '-') {
      bool missing = false;
      if (arg == "--") {
        options_end = true;
      } else if (arg == "--force") {
        opt.force = true;
      } else if (arg == "--quotes") {
        opt.rule.quotes = true;
      } else if (arg == "--keep-lines") {
        opt.rule.keep_lines = true;
      } else if (arg == "-r" || arg == "--recursive") {
        opt.recursive = true;
      } else if (arg == "--help") {
        return PrintInfo(kUsage);
      } else if (arg == "--version") {
        return PrintInfo(std::string(kProgram) + " " TARVELIN_VERSION "\n");
      } else if (auto dir = ValueOf({"-t", "--target-directory"}, arg, argc, argv, i, missing)) {
        if (opt.target_dir) {
          Say("more than one target directory given (try --help)");
          return kExitFailure;
        }
        opt.target_dir = std::move(*dir);
      } else if (auto list = ValueOf({"", "--files0-from"}, arg, argc, argv, i, missing)) {
        if (opt.files0_from) {
          Say("more than one --files0-from given (try --help)");
          return kExitFailure;
        }
        opt.files0_from = std::move(*list);
      } else if (auto glob = ValueOf({"", "--include"}, arg, argc, argv, i, missing)) {
        opt.includes.push_back(std::move(*glob));
      } else if (auto jobs = ValueOf({"-j", ""}, arg, argc, argv, i, missing)) {
        char* end = nullptr;
        errno = 0;
        const unsigned long n = std::strtoul(jobs->c_str(), &end, 10);
        if (jobs->empty() || *end != '\0' || (*jobs)[0] == '-' || n == 0 || n > kMostJobs ||
            errno != 0) {
          Say("invalid number of jobs " + QuoteName(*jobs) + " (try --help)");
          return kExitFailure;
        }
        opt.jobs = static_cast<unsigned>(n);
        jobs_given = true;
      } else {
        if (!missing) Say("unknown option " + QuoteName(arg) + " (try --help)");
        return kExitFailure;
      }
      continue;
    }
    opt.operands.emplace_back(arg);
  }
  if (!opt.includes.empty() && !opt.recursive) {
    Say("--include needs -r (try --help)");
    return kExitFailure;
  }
  if (opt.recursive && (!opt.target_dir || opt.files0_from)) {
    Say(std::string(opt.files0_from ? "-r takes no --files0-from" : "-r needs -t DIR") +
        " (try --help)");
    return kExitFailure;
  }
  if (opt.target_dir) {
    if (opt.files0_from && !opt.operands.empty()) {
      Say("no FILE may be given with --files0-from: " + QuoteName(opt.operands.front()) +
          " (try --help)");
      return kExitFailure;
    }
    if (!opt.files0_from && opt.operands.empty()) {
      Say("no FILE given (try --help)");
      return kExitFailure;
    }
    return -1;
  }
  if (opt.files0_from || jobs_given) {
    Say(std::string(opt.files0_from ? "--files0-from" : "-j") + " needs -t DIR (try --help)");
    return kExitFailure;
  }
  if (opt.operands.size() > 2) {
    Say("too many operands: " + QuoteName(opt.operands[2]) + " (try --help)");
    return kExitFailure;
  }
  if (opt.operands.empty()) {
    Say("no INPUT given (try --help)");
    return kExitFailure;
  }
  return -1;
}

int Main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // The code page is the locale's; the system's reasons stay in English.
  std::setlocale(LC_MESSAGES, "C");

  Options opt;
  if (const int status = Parse(argc, argv, opt); status >= 0) return status;

  // A broken pipe at a named OUTPUT is a failure with its line; on standard output the
  // program ends as cat does. The batch writes only named files.
  InstallSaveSignals(opt.target_dir || (opt.operands.size() == 2 && opt.operands[1] != "-"));
  // The rule runs on the file's bytes: only a code page that keeps `;`, CR and LF out of its
  // characters gives the right text.
  try {
    CheckLocaleCodePage();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    Say(e.what());
    return kExitFailure;
  }
  // The quotes rule reads characters: where a backquote is the second byte of one.
  if (opt.rule.quotes) opt.rule.chars = DoubleByteCharsOf(LocaleCharset());

  if (opt.target_dir) {
    BatchRequest batch;
    batch.target_dir = *opt.target_dir;
    batch.files = std::move(opt.operands);
    batch.files0_from = opt.files0_from;
    batch.recursive = opt.recursive;
    // No option chooses the syntax of GNU as yet, whose sources have kinds of their own.
    batch.includes = opt.includes.empty() ? DefaultIncludes(/*gnu_as=*/false) : opt.includes;
    batch.force = opt.force;
    batch.options = opt.rule;
    batch.jobs = opt.jobs;
    return StripBatch(batch);
  }

  PosixFileSystem files;
  StripRequest request;
  request.input = opt.operands[0];
  if (opt.operands.size() == 2) request.output = opt.operands[1];
  request.force = opt.force;
  request.options = opt.rule;
  const StripOutcome outcome = StripFile(request, files);
  if (outcome.out_of_memory) {
    SayOutOfMemory(request.input);
  } else if (!outcome.message.empty()) {
    Say(outcome.message);
  }
  return outcome.status;
}

}  // namespace
}  // namespace tarvelin

int main(int argc, char** argv) {
  // Before any file is opened: none may take the number of standard error.
  if (!tarvelin::OpenNullOnClosedStandardDescriptors()) return tarvelin::kExitFailure;
  try {
    return tarvelin::Main(argc, argv);
  } catch (const std::bad_alloc&) {
    // Before any file was taken on: the line without a name.
    tarvelin::SayOutOfMemory("");
    return tarvelin::kExitFailure;
  }
}
