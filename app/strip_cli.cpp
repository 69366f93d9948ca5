// The options of tarvelin-strip and their refusals, shared by the programs of both systems.

#include "strip_cli.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "batch/strip_batch.h"
#include "batch/strip_file.h"
#include "tarvelin/version.h"
#include "textfile/quote_name.h"

namespace tarvelin {
namespace {

// Turns the command line into an Options value, or ends the run with an exit status. Parse takes
// one getopt_long result at a time, stores each setting as it is met, and checks combinations of
// options only after the last argument, so that -r may stand before or after the -t it needs.
// Refusals go out through io.say and return kExitFailure; help and version return whatever
// io.print_info gives. getopt_long keeps its position and its results in globals (optind, optarg,
// optopt), so two runs of Parse must not overlap. The tables below serve both the parsing and the
// wording of refusals, while this help text is kept by hand beside them.
constexpr std::string_view kUsage =
    "Usage: tarvelin-strip [--force] [--quotes] [--keep-lines] INPUT [OUTPUT]\n"
    "  or:  tarvelin-strip [OPTION]... INPUT [OUTPUT]\n"
    "  or:  tarvelin-strip [OPTION]... [-j N] -t DIR FILE...\n"
    "  or:  tarvelin-strip [OPTION]... [-j N] -t DIR --files0-from=F\n"
    "  or:  tarvelin-strip [OPTION]... [-j N] -r -t DIR SRC...\n"
    "Writes INPUT with every ';' line comment removed: a line whose first character is ';'\n"
    "vanishes, every other line is cut at its first ';', and every kept line ends in CR LF.\n"
    "With --syntax, the comments of another assembler are removed instead.\n"
    "Text is read and written in the code page of the current locale, as the window does.\n"
    "\n"
    "INPUT '-' reads standard input; OUTPUT '-' or none writes standard output.\n"
    "With -t, each FILE is written to DIR under its own name, as the first form would\n"
    "write it; a file that fails stops no other, and two FILEs of the same name stop all\n"
    "before anything is written. Only regular files are converted, never into the FILE\n"
    "itself nor through a symbolic link in DIR. Messages come in the order of the FILEs,\n"
    "one line each.\n"
    "With -r, each SRC that is a folder is mirrored as DIR/<its name>/..., as cp -r lays\n"
    "it out, with its files whose names end in .asm, .inc or .mac in any letter case\n"
    "(under a gas syntax .s, .S, .sx or .inc); a folder is made once a file goes into\n"
    "it. Links inside a SRC are not followed, names are taken in byte order within each\n"
    "folder, and a SRC that is a file goes to DIR.\n"
    "\n"
    "  --force       replace an existing OUTPUT (only once the whole text is written)\n"
    "  --quotes      a ';' inside a quoted literal starts no comment: 'a;b', \"a;b\",\n"
    "                `a;b` (backslash escapes). A quote opens a literal only where a\n"
    "                token may start and when it closes on the same line, so an\n"
    "                apostrophe in a word (af', don't) is an ordinary character:\n"
    "                  db 'a;b';x  ->  db 'a;b'\n"
    "                (NASM, YASM, MASM, FASM; a MASM COMMENT block is left in place)\n"
    "  --keep-lines  a line that is only a comment becomes an empty line instead of\n"
    "                vanishing, so every line keeps its number:\n"
    "                  ; note  ->  (an empty line)\n"
    "  --syntax=NAME the comments of the assembler NAME; ';' then separates statements,\n"
    "                strings and character constants are always read, and a line that\n"
    "                held a comment and is left blank vanishes:\n"
    "                  nasm         NASM and the like, ';' (the default)\n"
    "                  gas-x86      GNU as for x86 and x86-64: '#', /* */\n"
    "                      movl $1, %eax # set   ->  movl $1, %eax\n"
    "                      movl $1,/**/%eax     ->  movl $1, %eax\n"
    "                  gas-arm      GNU as for 32-bit Arm: '@', '//', /* */, and '#'\n"
    "                               as a line's first character (elsewhere #1)\n"
    "                      mov r0, #1 @ c       ->  mov r0, #1\n"
    "                      # c                  ->  (vanishes)\n"
    "                  gas-aarch64  GNU as for AArch64: '//', /* */, '#' first\n"
    "                      mov x0, #1 // c      ->  mov x0, #1\n"
    "                      nop ; ret            ->  nop ; ret\n"
    "                  gas-riscv    GNU as for RISC-V: '#', /* */\n"
    "                      li a0, 1; ret # c    ->  li a0, 1; ret\n"
    "                      li a0, '#            ->  li a0, '#\n"
    "  --cpp, --no-cpp\n"
    "                under a gas syntax, the source goes through the C preprocessor\n"
    "                first (by default for names ending in .S or .sx): '//' starts a\n"
    "                comment, and a #define, #if... line keeps its '#'s:\n"
    "                  #define STR(x) #x // c  ->  #define STR(x) #x\n"
    "  --trim        the blanks in front of a removed comment go too, and a line left\n"
    "                blank by it vanishes:\n"
    "                  mov ax, 1   ; c  ->  mov ax, 1\n"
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
    "                letter case, instead of the default kinds; may be repeated\n"
    "  -j N          convert N files at once, at most 256 (default: the processors\n"
    "                available)\n"
    "  --help        show this help and exit\n"
    "  --version     show the version and exit\n"
    "A long option may be shortened to any beginning that names only it (--keep).\n"
    "\n"
    "Exit status: 0 written (every FILE), 1 no line kept (nothing written for those, none\n"
    "failed; with --keep-lines only for an empty input), 2 failure (of any FILE).\n";

// Pairs the exact word after --syntax= with the rule it selects. Unlike option names, these are
// not shortened: "gas" matches no row.
struct SyntaxName {
  std::string_view name;
  Syntax syntax;
};
// The refusal of an unknown name lists these rows in this order, so a new row shows up there by
// itself, but not in kUsage.
constexpr SyntaxName kSyntaxes[] = {{"nasm", Syntax::kNasm},
                                    {"gas-x86", Syntax::kGasX86},
                                    {"gas-arm", Syntax::kGasArm},
                                    {"gas-aarch64", Syntax::kGasAarch64},
                                    {"gas-riscv", Syntax::kGasRiscv}};

// The long options' values beyond the short ones' letters.
enum LongOnly : int {
  // Starting at 256 keeps these values clear of every character code, so none can be mistaken for
  // 't', 'r', ':' or '?', nor for the 1 that getopt_long returns for an operand.
  kForce = 256,
  kQuotes,
  kKeepLines,
  kSyntax,
  kCpp,
  kNoCpp,
  kTrim,
  kFiles0From,
  kInclude,
  kHelp,
  kVersion,
};

// A null flag pointer makes getopt_long return the row's last field. Rows that carry a letter,
// such as "recursive" with 'r', therefore land in the same case as the short option. getopt_long
// finds the end of the table by the all-zero row, which must stay last.
constexpr option kLongOptions[] = {
    {"force", no_argument, nullptr, kForce},
    {"quotes", no_argument, nullptr, kQuotes},
    {"keep-lines", no_argument, nullptr, kKeepLines},
    {"syntax", required_argument, nullptr, kSyntax},
    {"cpp", no_argument, nullptr, kCpp},
    {"no-cpp", no_argument, nullptr, kNoCpp},
    {"trim", no_argument, nullptr, kTrim},
    {"target-directory", required_argument, nullptr, 't'},
    {"files0-from", required_argument, nullptr, kFiles0From},
    {"recursive", no_argument, nullptr, 'r'},
    {"include", required_argument, nullptr, kInclude},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// How the user spelled the option that getopt_long refused: "--name" as typed (without a
// value), or "-x".
std::string Spelled(char** argv, int at, int letter) {
  const std::string_view arg = argv[at];
  // Without a '=', find gives npos and substr keeps the whole argument; "--forse=1" becomes
  // "--forse".
  if (arg.starts_with("--")) return std::string(arg.substr(0, arg.find('=')));
  // Short options may be clustered: for "-rx" the argument holds both letters, and only the
  // refused one is named, as "-x".
  return std::string("-") + static_cast<char>(letter);
}

// The long option whose value is `val`, as "--name".
std::string LongName(int val) {
  for (const option& o : kLongOptions) {
    // The closing row has a null name, which must not reach the string concatenation.
    if (o.name != nullptr && o.val == val) return std::string("--") + o.name;
  }
  return "?";
}

}  // namespace

// Parses the command line (GNU's getopt_long: options and operands in any order, long
// options shortened to any beginning that names one only); returns -1 to go on, or the
// exit status.
int Parse(int argc, char** argv, Options& opt, const CliOutput& io) {
  const auto& Say = io.say;
  const auto& PrintInfo = io.print_info;
  bool jobs_given = false;
  opterr = 0;  // every refusal is said here, in the program's words
  optind = 1;
  // '-': operands come back in their place, whatever POSIXLY_CORRECT says; ':': a missing
  // value is told apart from an unknown option.
  constexpr const char* kShort = "-:t:j:r";
  for (;;) {
    // optind moves on only once an argument is used up, so the place is noted before the call. If
    // x is refused in "-xr", optind stays and the place is before; in "-rx" the x ends the
    // argument, optind has gone one past it, and the place is optind - 1.
    const int before = optind;
    const int c = getopt_long(argc, argv, kShort, kLongOptions, nullptr);
    // Reached at the end of the arguments or at "--"; in the latter case optind is left on the
    // first argument after it.
    if (c == -1) break;
    // The argument that getopt_long looked at: a refused option's place.
    const int at = optind > before ? optind - 1 : before;
    switch (c) {
      case 1:
        opt.operands.emplace_back(optarg);
        break;
      case kForce:
        opt.force = true;
        break;
      case kQuotes:
        opt.rule.quotes = true;
        break;
      case kKeepLines:
        opt.rule.keep_lines = true;
        break;
      case kTrim:
        opt.rule.trim = true;
        break;
      case kCpp:
      case kNoCpp:
        // The last of --cpp and --no-cpp wins. The optional stays empty when neither is given,
        // which the code after the loop tells apart from a plain false.
        opt.cpp = c == kCpp;
        break;
      case kSyntax: {
        const std::string_view name = optarg;
        const auto* it = std::find_if(std::begin(kSyntaxes), std::end(kSyntaxes),
                                      [&](const SyntaxName& s) { return s.name == name; });
        if (it == std::end(kSyntaxes)) {
          std::string names;
          for (const SyntaxName& s : kSyntaxes)
            names += (names.empty() ? "" : ", ") + std::string(s.name);
          Say("unknown syntax " + QuoteName(name) + " (one of " + names + "; try --help)");
          return kExitFailure;
        }
        opt.rule.syntax = it->syntax;
        break;
      }
      case 'r':
        opt.recursive = true;
        break;
      case kInclude:
        opt.includes.emplace_back(optarg);
        break;
      case kHelp:
        // Returns at once, so later arguments are not looked at and the checks after the loop do
        // not run: "--help --bad" prints the help, while "--bad --help" is refused.
        return PrintInfo(kUsage);
      case kVersion:
        return PrintInfo(std::string(kProgram) + " " TARVELIN_VERSION "\n");
      case 't':
        // A second directory is refused rather than replacing the first, whether given as -t or in
        // its long form, since both arrive here.
        if (opt.target_dir) {
          Say("more than one target directory given (try --help)");
          return kExitFailure;
        }
        opt.target_dir = optarg;
        break;
      case kFiles0From:
        if (opt.files0_from) {
          Say("more than one --files0-from given (try --help)");
          return kExitFailure;
        }
        opt.files0_from = optarg;
        break;
      case 'j': {
        const std::string jobs = optarg;
        char* end = nullptr;
        // strtoul sets errno on overflow but never clears it, so an older error would otherwise
        // refuse a good number.
        errno = 0;
        const unsigned long n = std::strtoul(jobs.c_str(), &end, 10);
        // *end catches trailing text, as in "4x". The minus sign needs its own test because
        // strtoul accepts it and wraps around: with a 64-bit long, "-18446744073709551615" would
        // come out as 1. Zero is refused because Options::jobs uses 0 for "one for each
        // processor". The upper limit is tested on the unsigned long, before the cast below could
        // cut it down.
        if (jobs.empty() || *end != '\0' || jobs[0] == '-' || n == 0 || n > kMostJobs ||
            errno != 0) {
          Say("invalid number of jobs " + QuoteName(jobs) + " (try --help)");
          return kExitFailure;
        }
        opt.jobs = static_cast<unsigned>(n);
        jobs_given = true;
        break;
      }
      // Only the last argument can lack its value: otherwise the next one is taken, even if it
      // looks like an option, so "-t --force" names a directory "--force". optopt holds the
      // option's value from the table; a final "--targ" is thus reported as --target-directory.
      case ':': {
        // A long option's value names it in full, a short one's as typed.
        const std::string spelled = std::string_view(argv[at]).starts_with("--")
                                        ? LongName(optopt)
                                        : Spelled(argv, at, optopt);
        Say("option " + QuoteName(spelled) + " needs a value (try --help)");
        return kExitFailure;
      }
      default: {  // '?'
        const std::string spelled = Spelled(argv, at, optopt);
        // For a long option, getopt_long sets optopt when it knew the option but refused its
        // value, as in "--force=1", and leaves 0 when the name was unknown or ambiguous.
        if (std::string_view(argv[at]).starts_with("--") && optopt != 0) {
          Say("option " + QuoteName(LongName(optopt)) + " takes no value (try --help)");
          return kExitFailure;
        }
        // getopt_long reports ambiguous and unknown names alike, so the table is searched again
        // for names that begin with what was typed. "--t" finds --trim and --target-directory and
        // is called ambiguous; "--x" finds none and is unknown. A short option skips the search
        // and keeps count at 0.
        std::string matches;
        int count = 0;
        if (spelled.starts_with("--")) {
          for (const option& o : kLongOptions) {
            if (o.name != nullptr && std::string_view(o.name).starts_with(spelled.substr(2))) {
              matches += (count++ == 0 ? "" : ", ") + QuoteName(std::string("--") + o.name);
            }
          }
        }
        if (count > 1) {
          Say("option " + QuoteName(spelled) + " is ambiguous: " + matches + " (try --help)");
        } else {
          Say("unknown option " + QuoteName(spelled) + " (try --help)");
        }
        return kExitFailure;
      }
    }
  }
  // After "--" every argument is an operand.
  for (int i = optind; i < argc; ++i) opt.operands.emplace_back(argv[i]);
  // An explicit choice holds for every input; otherwise the decision is left to each input's name.
  if (opt.cpp) {
    opt.rule.cpp = *opt.cpp;
  } else {
    opt.rule.cpp_by_name = true;
  }
  if (!opt.includes.empty() && !opt.recursive) {
    Say("--include needs -r (try --help)");
    return kExitFailure;
  }
  // The ternary tests files0_from first, so "-r --files0-from=F" without -t is told about the
  // clash, not about the missing directory.
  if (opt.recursive && (!opt.target_dir || opt.files0_from)) {
    Say(std::string(opt.files0_from ? "-r takes no --files0-from" : "-r needs -t DIR") +
        " (try --help)");
    return kExitFailure;
  }
  // With a directory, the names come either from the operands or from the --files0-from list,
  // never both and never neither. Any number of operands is allowed, so this branch returns before
  // the limit of two below.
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
  // From here on there is no target directory, and both options have a meaning only with one. A
  // lone -r was already refused above.
  if (opt.files0_from || jobs_given) {
    Say(std::string(opt.files0_from ? "--files0-from" : "-j") + " needs -t DIR (try --help)");
    return kExitFailure;
  }
  // Without -t the operands are INPUT and OUTPUT, so the third is the first one too many and is
  // the one named.
  if (opt.operands.size() > 2) {
    Say("too many operands: " + QuoteName(opt.operands[2]) + " (try --help)");
    return kExitFailure;
  }
  // The caller reads operands[0] without a check after a return of -1, so an empty list must not
  // get past this point.
  if (opt.operands.empty()) {
    Say("no INPUT given (try --help)");
    return kExitFailure;
  }
  return -1;
}

}  // namespace tarvelin
