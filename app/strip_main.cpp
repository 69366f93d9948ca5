// tarvelin-strip: the window's conversion for batch and pipeline use. One file goes through
// StripFile (batch/strip_file.h); many at once, into a folder, through StripBatch
// (batch/strip_batch.h), which runs the same routine for each, on the Linux half.

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/strip_batch.h"
#include "batch/strip_file.h"
#include "batch/tree_walk.h"
#include "linux/locale_codec.h"
#include "linux/posix_batch_host.h"
#include "linux/posix_files.h"
#include "linux/posix_folders.h"
#include "linux/processors.h"
#include "linux/save_signals.h"
#include "strip_cli.h"
#include "textfile/double_byte_chars.h"
#include "textfile/quote_name.h"

namespace tarvelin {
namespace {

// The program's messages, and the rest of a batch's system.
PosixBatchHost& Host() {
  static PosixBatchHost host(kProgram);
  return host;
}
void Say(std::string_view line) noexcept { Host().Say(line); }

// Prints text to standard output for --help and --version; a failed write is a failure.
int PrintInfo(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Say("cannot write standard output: " + std::string(std::strerror(errno)));
    return kExitFailure;
  }
  return kExitWritten;
}

int Main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // The code page is the locale's; the system's reasons stay in English.
  std::setlocale(LC_MESSAGES, "C");

  Options opt;
  if (const int status = Parse(argc, argv, opt, {Say, PrintInfo}); status >= 0) return status;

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
    batch.includes = opt.includes.empty()
                         ? DefaultIncludes(/*gnu_as=*/opt.rule.syntax != Syntax::kNasm)
                         : opt.includes;
    batch.force = opt.force;
    batch.options = opt.rule;
    batch.jobs = opt.jobs;
    PosixFolders folders;
    return StripBatch(batch, {Host(), folders, [] { return std::make_unique<PosixFileSystem>(); }});
  }

  PosixFileSystem files;
  StripRequest request;
  request.input = opt.operands[0];
  if (opt.operands.size() == 2) request.output = opt.operands[1];
  request.force = opt.force;
  request.options = opt.rule;
  return StripAndSay(request, files, ProcessorsAvailable(), Host());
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
    tarvelin::SayOutOfMemory(tarvelin::Host(), "");
    return tarvelin::kExitFailure;
  }
}
