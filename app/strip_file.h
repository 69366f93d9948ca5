#pragma once

// One file through tarvelin-strip's conversion: the routine that the single-file form runs
// once and the batch runs for every file, so that both write the same bytes under the same
// rules for replacing a file.

#include <cstdint>
#include <string>
#include <string_view>

#include "strip/strip_options.h"

namespace tarvelin {

class PosixFileSystem;

inline constexpr std::string_view kProgram = "tarvelin-strip";
inline constexpr int kExitWritten = 0;
inline constexpr int kExitNoData = 1;
inline constexpr int kExitFailure = 2;

struct StripRequest {
  std::string input;         // "-": standard input
  std::string output = "-";  // "-": standard output
  bool force = false;        // replace an existing output file
  StripOptions options;      // --quotes, --keep-lines (the code page's characters are added)
};

struct StripOutcome {
  int status = kExitWritten;
  // The line to show, without the program's name; empty when there is nothing to say.
  std::string message;
  std::uint64_t bytes = 0;  // the input's size, where it has one
};

// Converts and saves one file. An output that was opened but not committed (a read failure)
// is discarded by the time this returns, and `files` holds no open file, ready for the next.
// Touches no state but `files` and the named files, so that calls on separate file systems
// may run at once.
StripOutcome StripFile(const StripRequest& request, PosixFileSystem& files);

// The name that a message gives a file operand.
std::string Named(const std::string& operand, bool output);

// Writes "tarvelin-strip: LINE" and a line end to standard error, in one write.
void Say(std::string_view line);

}  // namespace tarvelin
