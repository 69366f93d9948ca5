#pragma once

#include <string>
#include <string_view>

#include "textfile/command_files.h"
#include "win32/win_files.h"

namespace tarvelin::win32 {

// The command line's file layer on Windows: paths in WTF-8 (wtf8.h), turned into UTF-16 at
// each call; content in the ANSI code page; saves by the window's calls (win_files.h), their
// failures in the Linux companion's words. A device name is never opened as a file, and two
// names are one file where the volume and the file index say so (file_identity.h).
class WinCommandFiles final : public CommandFiles {
 public:
  WinCommandFiles() = default;

  std::u16string Dir(std::u16string_view path) override { return window_.Dir(path); }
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

 private:
  void Open(int file_no, std::string_view path, bool regular_only);
  void OpenSave(int file_no, std::string_view path, bool may_replace);

  WinFileSystem window_;  // the code page's check, and Dir
  bool output_links_refused_ = false;
};

}  // namespace tarvelin::win32
