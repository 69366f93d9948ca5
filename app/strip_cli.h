#pragma once

// The command line of tarvelin-strip, the same on every system: its options, read by GNU's
// getopt_long, its refusals and its help. Each system's main runs what it asks for.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "strip/strip_options.h"

namespace tarvelin {

struct Options {
  bool force = false;
  StripOptions rule;
  std::optional<bool> cpp;  // --cpp or --no-cpp; by the input's name when neither
  std::vector<std::string> operands;
  std::optional<std::string> target_dir;
  std::optional<std::string> files0_from;
  bool recursive = false;
  std::vector<std::string> includes;  // empty: the default kinds
  unsigned jobs = 0;                  // 0: one for each processor available
};

// Where the parser's words go: a refusal's line (without the program's name), and the text
// of --help or --version, whose function returns the exit status.
struct CliOutput {
  std::function<void(std::string_view)> say;
  std::function<int(std::string_view)> print_info;
};

// Parses the command line (GNU's getopt_long: options and operands in any order, long
// options shortened to any beginning that names one only); returns -1 to go on, or the
// exit status.
int Parse(int argc, char** argv, Options& opt, const CliOutput& io);

}  // namespace tarvelin
