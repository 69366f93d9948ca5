// tarvelin-strip: the window's conversion for batch and pipeline use.
//
//   INPUT ──> PosixFileSystem reader ──> ConvertLines ──> PosixFileSystem output
//
// The file layer and the conversion are the window's own, so the bytes written are the ones
// that the window saves for the same file under the same locale. The converted text is
// handed to the output a piece at a time instead of being held whole: the
// pieces encode to the same bytes, and memory stays small whatever the input's size.

#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/quote_name.h"
#include "platform/posix/save_signals.h"
#include "steps/convert.h"

namespace tarvelin {
namespace {

constexpr std::string_view kProgram = "tarvelin-strip";
constexpr int kExitWritten = 0;
constexpr int kExitNoData = 1;
constexpr int kExitFailure = 2;
constexpr int kInputNo = 1;
constexpr int kOutputNo = 2;
// Units of converted text gathered before they go to the output: enough that the output
// layer encodes and writes in whole blocks (measured: smaller pieces cost more).
constexpr std::size_t kPiece = 256 * 1024;

constexpr std::string_view kUsage =
    "Usage: tarvelin-strip [--force] INPUT [OUTPUT]\n"
    "Writes INPUT with every ';' line comment removed: a line whose first character is ';'\n"
    "vanishes, every other line is cut at its first ';', and every kept line ends in CR LF.\n"
    "Text is read and written in the code page of the current locale, as the window does.\n"
    "\n"
    "INPUT '-' reads standard input; OUTPUT '-' or none writes standard output.\n"
    "\n"
    "  --force    replace an existing OUTPUT (only once the whole text is written)\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 written, 1 no line kept (nothing written), 2 failure.\n";

struct Options {
  bool force = false;
  std::string input;
  std::string output = "-";
};

void Say(std::string_view line) {
  std::string s(kProgram);
  s += ": ";
  s += line;
  s += '\n';
  std::fwrite(s.data(), 1, s.size(), stderr);
}

// The name that a message gives a file operand.
std::string Named(const std::string& operand, bool output) {
  if (operand == "-") return output ? "standard output" : "standard input";
  return QuoteName(operand);
}

// One line from a failure of the file layer. Its text names the file and the system's
// reason; standard input and output are called by their names rather than '-'.
std::string Describe(const PlatformError& e, bool output) {
  std::string what = e.what();
  if (e.path() == "-") {
    if (const std::size_t at = what.find("'-'"); at != std::string::npos) {
      what.replace(at, 3, Named("-", output));
    }
  }
  return what;
}

// Prints text to standard output for --help and --version; a failed write is a failure.
int PrintInfo(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Say("cannot write standard output: " + std::string(std::strerror(errno)));
    return kExitFailure;
  }
  return kExitWritten;
}

// Parses the command line; returns -1 to go on, or the exit status.
int Parse(int argc, char** argv, Options& opt) {
  std::string operands[2];
  int count = 0;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options_end && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        options_end = true;
      } else if (arg == "--force") {
        opt.force = true;
      } else if (arg == "--help") {
        return PrintInfo(kUsage);
      } else if (arg == "--version") {
        return PrintInfo(std::string(kProgram) + " " TARVELIN_VERSION "\n");
      } else {
        Say("unknown option " + QuoteName(arg) + " (try --help)");
        return kExitFailure;
      }
      continue;
    }
    if (count == 2) {
      Say("too many operands: " + QuoteName(arg) + " (try --help)");
      return kExitFailure;
    }
    operands[count++] = std::string(arg);
  }
  if (count == 0) {
    Say("no INPUT given (try --help)");
    return kExitFailure;
  }
  opt.input = operands[0];
  if (count == 2) opt.output = operands[1];
  return -1;
}

// Whether standard output is the input file itself. Written while it is read, the file would
// feed on its own output (`tarvelin-strip f >> f`) until the disk is full.
bool OutputIsInput(const Options& opt) {
  struct stat out, in;
  if (::fstat(1, &out) != 0 || !S_ISREG(out.st_mode)) return false;
  const int r = opt.input == "-" ? ::fstat(0, &in) : ::stat(opt.input.c_str(), &in);
  return r == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// Runs the conversion. The file system object is the caller's so that an output that was
// opened but never closed (a read failure, no line kept) is discarded when it goes.
int Convert(const Options& opt, PosixFileSystem& files) {
  const bool to_stdout = opt.output == "-";
  if (!to_stdout && !opt.force) {
    // Only an existing regular file is replaced; a device or a pipe is written in place.
    struct stat st;
    if (::stat(opt.output.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      Say(Named(opt.output, true) + " exists; use --force to replace it");
      return kExitFailure;
    }
  }
  if (to_stdout && OutputIsInput(opt)) {
    Say(Named(opt.input, false) + ": input file is output file");
    return kExitFailure;
  }

  bool reading = true;  // which operand a failure concerns
  try {
    if (opt.input == "-") {
      files.OpenStdin(kInputNo);
    } else {
      files.OpenInput(kInputNo, DecodePath(opt.input));
    }
    // The output is opened only when there is text for it, so that nothing is created or
    // emptied when no line is kept.
    bool output_open = false;
    auto deliver = [&](const std::u16string& piece) {
      reading = false;
      if (!output_open) {
        if (to_stdout) {
          files.OpenStdout(kOutputNo);
        } else if (opt.force) {
          files.OpenOutput(kOutputNo, DecodePath(opt.output));
        } else {
          // A file that someone made there meanwhile is not replaced either.
          files.OpenNewOutput(kOutputNo, DecodePath(opt.output));
        }
        output_open = true;
      }
      files.Print(kOutputNo, piece);
      reading = true;
    };

    std::u16string piece;
    piece.reserve(kPiece * 2);
    ConvertLines(files, kInputNo, piece, kPiece, [&](std::u16string& text) {
      deliver(text);
      text.clear();
    });
    files.Close(kInputNo);
    if (!output_open && piece.empty()) {
      Say(Named(opt.input, false) + ": no line to keep; nothing written");
      return kExitNoData;
    }
    if (!piece.empty()) deliver(piece);
    reading = false;
    files.Close(kOutputNo);
    return kExitWritten;
  } catch (const PlatformError& e) {
    Say(Describe(e, !reading));
  } catch (const std::bad_alloc&) {
    Say(Named(opt.input, false) + ": out of memory");
  } catch (const std::exception& e) {
    Say(e.what());
  }
  return kExitFailure;
}

int Main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // Content follows the locale's code page; the system's reasons stay in English.
  std::setlocale(LC_MESSAGES, "C");

  Options opt;
  if (const int status = Parse(argc, argv, opt); status >= 0) return status;
  // A broken pipe at a named OUTPUT is a failure with its line; on standard output the
  // program ends as cat does.
  InstallSaveSignals(opt.output != "-");

  std::unique_ptr<PosixFileSystem> files;
  try {
    files = std::make_unique<PosixFileSystem>();
  } catch (const std::exception& e) {
    Say(std::string("cannot use the locale's code page: ") + e.what());
    return kExitFailure;
  }
  return Convert(opt, *files);
}

}  // namespace
}  // namespace tarvelin

int main(int argc, char** argv) { return tarvelin::Main(argc, argv); }
