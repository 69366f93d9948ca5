// One file through the conversion:
//
//   INPUT ──> CommandFiles ──> ConvertLines ──> CommandFiles output
//
// The file layer and the conversion are the window's own, so the bytes written are the ones
// that the window saves for the same file. The converted text is handed to the output a
// piece at a time instead of being held whole: the pieces are the same bytes, and memory
// stays small whatever the input's size. Whether an output may
// replace a file is the file layer's to say.

#include "batch/strip_file.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "steps/convert.h"
#include "textfile/batch_host.h"
#include "textfile/command_files.h"
#include "textfile/quote_name.h"
#include "textfile/save_protocol.h"

namespace tarvelin {
namespace {

constexpr int kInputNo = 1;
constexpr int kOutputNo = 2;
// Units of converted text gathered before they go to the output: enough that the output
// layer encodes and writes in whole blocks (measured: smaller pieces cost more).
constexpr std::size_t kPiece = 256 * 1024;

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

}  // namespace

std::string Named(const std::string& operand, bool output) {
  if (operand == "-") return output ? "standard output" : "standard input";
  return QuoteName(operand);
}

std::string OutOfMemoryLine(const std::string& input) {
  return Named(input, false) + ": memory exhausted";
}

void SayOutOfMemory(BatchHost& host, const std::string& input) noexcept {
  try {
    if (input.empty()) {
      host.Say("memory exhausted");
    } else {
      host.Say(OutOfMemoryLine(input));
    }
  } catch (...) {
    host.Say("memory exhausted");  // not even the file's name: the line that needs no memory
  }
}

int StripAndSay(const StripRequest& request, CommandFiles& files, unsigned processors,
                BatchHost& host) noexcept {
  const StripOutcome outcome = StripFile(request, files, processors);
  if (outcome.out_of_memory) {
    SayOutOfMemory(host, request.input);
  } else if (!outcome.message.empty()) {
    host.Say(outcome.message);
  }
  return outcome.status;
}

namespace {

// The line that refuses the file before anything is read or written, by how its output
// stands (its finding kept in `outcome`); empty where it may go on.
std::string Refusal(const StripRequest& opt, CommandFiles& files, bool unlooked,
                    StripOutcome& outcome) {
  const bool to_stdout = opt.output == "-";
  if (!to_stdout && !unlooked) {
    const CommandFiles::OutputLook look = files.LookAtOutput(opt.input, opt.output);
    outcome.output_found = look.found;
    // In a batch the output goes into its folder, never where a link there points.
    if (opt.in_folder && look.link) {
      return "not writing through the symbolic link " + Named(opt.output, true);
    }
    // Another name of the input, written over, would destroy the source; one name given
    // twice (--force F F) is the user's own choice to convert the file where it stands.
    if (look.same_file && (opt.in_folder || !look.same_name)) {
      return Named(opt.output, true) + " and " + Named(opt.input, false) + " are the same file";
    }
    // Only an existing regular file is replaced; a device or a pipe is written in place.
    if (!opt.force && look.regular) {
      return Named(opt.output, true) + " exists; use --force to replace it";
    }
  }
  if (to_stdout && (opt.input == "-" ? files.StdoutIsStdin() : files.StdoutIsInput(opt.input))) {
    return Named(opt.input, false) + ": input file is output file";
  }
  return {};
}

// Opens the output the way the request asks for.
void OpenOutput(const StripRequest& opt, CommandFiles& files, bool unlooked) {
  if (opt.output == "-") {
    files.OpenStdout(kOutputNo);
  } else if (unlooked) {
    files.OpenUnlookedOutput(kOutputNo, opt.output);
  } else if (opt.force) {
    files.OpenOutputPath(kOutputNo, opt.output);
  } else {
    // A file that someone made there meanwhile is not replaced either.
    files.OpenNewOutput(kOutputNo, opt.output);
  }
}

StripOutcome Strip(const StripRequest& opt, CommandFiles& files, SaveGroup* group,
                   unsigned processors) noexcept {
  // Whatever way this ends, neither file stays open: an output that was not committed is
  // discarded, and the numbers are free for the next file.
  struct Release {
    CommandFiles& files;
    ~Release() {
      files.Abandon(kInputNo);
      files.Abandon(kOutputNo);
    }
  } release{files};
  StripOutcome outcome;
  auto fail = [&outcome](std::string message) {
    outcome.status = kExitFailure;
    outcome.message = std::move(message);
    return outcome;
  };
  // Where memory is gone, the message is made by the caller once the file's memory is back.
  auto out_of_memory = [&outcome] {
    outcome.status = kExitFailure;
    outcome.out_of_memory = true;
    outcome.message.clear();
    return outcome;
  };
  const bool to_stdout = opt.output == "-";
  bool reading = true;  // which operand a failure concerns
  try {
    if (!opt.refusal.empty()) return fail(opt.refusal);
    if (opt.prepare) opt.prepare();
    const bool unlooked = opt.expect_new && opt.in_folder && !to_stdout;
    if (std::string line = Refusal(opt, files, unlooked, outcome); !line.empty()) {
      return fail(std::move(line));
    }
    if (opt.input == "-") {
      files.OpenStdin(kInputNo);
    } else if (opt.in_folder) {
      files.OpenRegularInput(kInputNo, opt.input);
    } else {
      files.OpenInputPath(kInputNo, opt.input);
    }
    outcome.bytes = files.Lof(kInputNo);
    // The output is opened only when there is text for it, so that nothing is created or
    // emptied when no line is kept.
    bool output_open = false;
    auto deliver = [&](const std::string& piece) {
      reading = false;
      if (!output_open) {
        OpenOutput(opt, files, unlooked);
        output_open = true;
      }
      files.Print(kOutputNo, piece);
      reading = true;
    };

    std::string piece;
    // A small file's text needs no room for a whole piece: at most two bytes for each byte
    // (each LF becomes CR LF). Many small files, many threads: less memory taken and given
    // back, which costs every thread a flush of its address cache.
    piece.reserve(outcome.bytes != 0 && outcome.bytes < kPiece ? 2 * outcome.bytes + 2
                                                               : kPiece * 2);
    ConvertLines(
        files, kInputNo, piece, kPiece,
        [&](std::string& text) {
          deliver(text);
          text.clear();
        },
        nullptr, ForInputNamed(opt.options, opt.input), processors);
    files.Close(kInputNo);
    if (!output_open && piece.empty()) {
      outcome.status = kExitNoData;
      outcome.message = Named(opt.input, false) + ": no line to keep; nothing written";
      return outcome;
    }
    if (!piece.empty()) deliver(piece);
    reading = false;
    if (group != nullptr) {
      files.CloseInto(kOutputNo, *group);
    } else {
      files.Close(kOutputNo);
    }
    return outcome;
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::exception& e) {
    // Making the line takes memory too.
    try {
      const auto* platform = dynamic_cast<const PlatformError*>(&e);
      return fail(platform != nullptr ? Describe(*platform, !reading) : std::string(e.what()));
    } catch (...) {
      return out_of_memory();
    }
  } catch (...) {
    return out_of_memory();
  }
}

}  // namespace

StripOutcome StripFile(const StripRequest& request, CommandFiles& files,
                       unsigned processors) noexcept {
  return Strip(request, files, nullptr, processors);
}

StripOutcome StripFile(const StripRequest& request, CommandFiles& files, SaveGroup& group,
                       unsigned processors) noexcept {
  return Strip(request, files, &group, processors);
}

void Settle(StripOutcome& outcome, const std::exception_ptr& failure,
            const std::string& output) noexcept {
  if (!failure) return;
  outcome.status = kExitFailure;
  // Making the line takes memory too.
  try {
    try {
      std::rethrow_exception(failure);
    } catch (const OutOfMemoryAfterName& e) {
      outcome.message = NotDurableLine(Named(output, true), e.what());
    } catch (const PlatformError& e) {
      outcome.message = Describe(e, true);
    } catch (const std::bad_alloc&) {
      outcome.message.clear();
      outcome.out_of_memory = true;
    } catch (const std::exception& e) {
      outcome.message = e.what();
    }
  } catch (...) {
    outcome.message.clear();
    outcome.out_of_memory = true;
  }
}

}  // namespace tarvelin
