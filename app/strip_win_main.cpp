// tarvelin-strip.exe: the Linux companion's command line on Windows, from the same parser
// (strip_cli.h) and the same routine for a file (batch/strip_file.h), over the Win32 file
// layer. Arguments come as UTF-16 and go through the engine as WTF-8, so that any name the
// system gives reaches the file calls whole; messages go to a console as UTF-16.

#include <windows.h>

#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/strip_batch.h"
#include "batch/strip_file.h"
#include "batch/tree_walk.h"
#include "strip_cli.h"
#include "textfile/double_byte_chars.h"
#include "textfile/quote_name.h"
#include "win32/console_out.h"
#include "win32/processors.h"
#include "win32/wildcards.h"
#include "win32/win_args.h"
#include "win32/win_batch_host.h"
#include "win32/win_command_files.h"
#include "win32/win_files.h"
#include "win32/win_folders.h"
#include "win32/win_reason.h"

namespace tarvelin {
namespace {

win32::WinBatchHost& Host() {
  static win32::WinBatchHost host(kProgram);
  return host;
}
// "tarvelin-strip: LINE" on standard error, in one write.
void Say(std::string_view line) { Host().Say(line); }

int PrintInfo(std::string_view text) {
  if (!win32::ConsoleOut(::GetStdHandle(STD_OUTPUT_HANDLE)).Write(text)) {
    Say("cannot write standard output: " + win32::ReasonFor(::GetLastError()));
    return kExitFailure;
  }
  return kExitWritten;
}

int Main() {
  std::vector<std::string> words = win32::ProgramArguments();
  win32::ArgvOf args(words);
  Options opt;
  if (const int status = Parse(args.argc(), args.argv(), opt, {Say, PrintInfo}); status >= 0) {
    return status;
  }
  // cmd.exe hands wildcards over as typed: the operands' own expansion gives the names; a
  // folder among them only where -r walks it.
  std::vector<std::string> operands;
  for (const std::string& operand : opt.operands) {
    if (operand == "-") {
      operands.push_back(operand);
    } else {
      win32::ExpandWildcards(operand, opt.recursive, operands);
    }
  }
  if (opt.target_dir) {
    win32::GuardTempFilesOnConsoleEnd();
    try {
      win32::WinCommandFiles check;  // the code page's
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      Say(e.what());
      return kExitFailure;
    }
    if (opt.rule.quotes) opt.rule.chars = DoubleByteCharsOf("CP" + std::to_string(::GetACP()));
    BatchRequest batch;
    batch.target_dir = *opt.target_dir;
    batch.files = std::move(operands);
    batch.files0_from = opt.files0_from;
    batch.recursive = opt.recursive;
    batch.includes = opt.includes.empty()
                         ? DefaultIncludes(/*gnu_as=*/opt.rule.syntax != Syntax::kNasm)
                         : opt.includes;
    batch.force = opt.force;
    batch.options = opt.rule;
    batch.jobs = opt.jobs;
    win32::WinFolders folders;
    return StripBatch(batch,
                      {Host(), folders, [] { return std::make_unique<win32::WinCommandFiles>(); }});
  }
  if (operands.size() > 2) {
    Say("too many operands: " + QuoteName(operands[2]) + " (try --help)");
    return kExitFailure;
  }
  win32::GuardTempFilesOnConsoleEnd();
  // The rule runs on the file's bytes, in the ANSI code page as the window reads them.
  std::optional<win32::WinCommandFiles> files;
  try {
    files.emplace();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    Say(e.what());
    return kExitFailure;
  }
  if (opt.rule.quotes) opt.rule.chars = DoubleByteCharsOf("CP" + std::to_string(::GetACP()));

  StripRequest request;
  request.input = operands[0];
  if (operands.size() == 2) request.output = operands[1];
  request.force = opt.force;
  request.options = opt.rule;
  return StripAndSay(request, *files, win32::ProcessorsAvailable(), Host());
}

}  // namespace
}  // namespace tarvelin

int main() {
  try {
    return tarvelin::Main();
  } catch (const std::bad_alloc&) {
    // Before any file was taken on: the line without a name.
    tarvelin::SayOutOfMemory(tarvelin::Host(), "");
    return tarvelin::kExitFailure;
  }
}
