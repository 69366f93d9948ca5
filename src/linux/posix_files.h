#pragma once

#include <memory>
#include <string>

#include "linux/fd.h"
#include "platform/platform.h"
#include "textfile/codec.h"
#include "textfile/command_files.h"

namespace tarvelin {

// The file layer on POSIX: descriptors, large blocks of the content's own bytes, and saves
// that complete or change nothing. The command line's paths are the system's bytes as they
// came; the window's UTF-16 names are turned into UTF-8 once, losslessly, at Dir, OpenInput
// and OpenOutput.
class PosixFileSystem final : public CommandFiles {
 public:
  PosixFileSystem();
  ~PosixFileSystem() override;

  std::u16string Dir(std::u16string_view path) override;
  void OpenInput(int file_no, std::u16string_view path) override;
  void OpenOutput(int file_no, std::u16string_view path) override;

  OutputLook LookAtOutput(std::string_view input, std::string_view output) override;
  bool WrittenInPlace(std::string_view path) override;
  void OpenInputPath(int file_no, std::string_view path) override;
  void OpenRegularInput(int file_no, std::string_view path) override;
  void OpenOutputPath(int file_no, std::string_view path) override;
  void OpenNewOutput(int file_no, std::string_view path) override;
  void OpenUnlookedOutput(int file_no, std::string_view path) override;
  void RefuseOutputLinks() override { output_links_refused_ = true; }
  void OpenStdin(int file_no) override;
  void OpenStdout(int file_no) override;
  bool StdoutIsInput(std::string_view path) override;
  bool StdoutIsStdin() override;

  // Block size of reads and writes.
  static constexpr std::size_t kBlock = tarvelin::kBlock;

 private:
  // Puts the opened input `fd` under `file_no`.
  void PutInput(int file_no, Fd fd, const std::string& p);
  bool output_links_refused_ = false;
};

// A file name of the file system's bytes in UTF-16, as the file layer takes it.
std::u16string DecodePath(std::string_view bytes);

// The number that a platform failure with this errno carries.
int ErrorNumberFor(int err);

}  // namespace tarvelin
