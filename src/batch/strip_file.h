#pragma once

// One file through tarvelin-strip's conversion: the routine that the single-file form runs
// once and the batch runs for every file, so that both write the same bytes under the same
// rules for replacing a file.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "strip/strip_options.h"

namespace tarvelin {

class BatchHost;
class CommandFiles;
class SaveGroup;

inline constexpr std::string_view kProgram = "tarvelin-strip";
inline constexpr int kExitWritten = 0;
inline constexpr int kExitNoData = 1;
inline constexpr int kExitFailure = 2;

struct StripRequest {
  std::string input;         // "-": standard input
  std::string output = "-";  // "-": standard output
  bool force = false;        // replace an existing output file
  // One file of a batch into a folder: the input must be a regular file, the output may not
  // be a symbolic link, nor the input itself under whatever name.
  bool in_folder = false;
  // In a folder only: the output is expected to be new, so it is made without a look first.
  // Where anything stands there the file is not written (the commit fails with EEXIST), and
  // any outcome but written means that the file must be taken again without this.
  bool expect_new = false;
  // A request refused before it starts (a folder of a tree that cannot be read): its line,
  // and nothing is opened.
  std::string refusal;
  // Runs first, on the thread that converts the file (the flushes of the folders made for
  // it); what it throws is the file's failure.
  std::function<void()> prepare;
  StripOptions options;  // --quotes, --keep-lines (the code page's characters are added)
};

struct StripOutcome {
  int status = kExitWritten;
  // The line to show, without the program's name; empty when there is nothing to say.
  std::string message;
  std::uint64_t bytes = 0;  // the input's size, where it has one
  // Memory ran out: the line ("memory exhausted") is left to the caller to make, since
  // making it here could fail the same way.
  bool out_of_memory = false;
  // The look before the file found something at its output path.
  bool output_found = false;
};

// Whether the outcome is that of a file written, with nothing to say.
inline bool Written(const StripOutcome& outcome) {
  return outcome.status == kExitWritten && outcome.message.empty() && !outcome.out_of_memory;
}

// The line of a file that ran out of memory.
std::string OutOfMemoryLine(const std::string& input);
// Says that line ("memory exhausted" alone for an empty `input`), or the line without the
// file's name where not even that can be made.
void SayOutOfMemory(BatchHost& host, const std::string& input) noexcept;

// Converts and saves one file, its conversion in parts on up to `processors` threads. An
// output that was opened but not committed (a read failure) is discarded by the time this
// returns, and `files` holds no open file, ready for the next. Touches no state but `files`
// and the named files, so that calls on separate file systems may run at once. Throws
// nothing.
StripOutcome StripFile(const StripRequest& request, CommandFiles& files,
                       unsigned processors) noexcept;
// The single form on either system: StripFile, its line said through `host`; returns the
// exit status.
int StripAndSay(const StripRequest& request, CommandFiles& files, unsigned processors,
                BatchHost& host) noexcept;
// The same, but a new output file, written whole, is left to `group` for its flushes and its
// commit (see SaveGroup): its outcome holds only once the group is committed and Settle has
// taken the group's word for it.
StripOutcome StripFile(const StripRequest& request, CommandFiles& files, SaveGroup& group,
                       unsigned processors) noexcept;
// The outcome of a file left to a group, given what the group's commit said of it (null:
// saved); `output` names it where memory ran out once its name was in place. Throws nothing:
// out of memory, it marks the outcome so.
void Settle(StripOutcome& outcome, const std::exception_ptr& failure,
            const std::string& output) noexcept;

// The name that a message gives a file operand.
std::string Named(const std::string& operand, bool output);

}  // namespace tarvelin
