#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "textfile/codec.h"
#include "textfile/file_table.h"

namespace tarvelin::win32 {

// The file layer on the Windows API: handles, large blocks, content in the ANSI code page,
// and saves that complete or change nothing. Paths are the system's UTF-16 as they are.
class WinFileSystem final : public FileTable {
 public:
  // Content in the system's ANSI code page.
  WinFileSystem();
  explicit WinFileSystem(unsigned code_page);

  std::u16string Dir(std::u16string_view path) override;
  void OpenInput(int file_no, std::u16string_view path) override;
  void OpenOutput(int file_no, std::u16string_view path) override;

  const Codec& codec() const { return *codec_; }

  // Block size of reads and writes.
  static constexpr std::size_t kBlock = tarvelin::kBlock;

 private:
  std::unique_ptr<Codec> codec_;
};

// The number that a platform failure with this GetLastError() code carries.
int ErrorNumberFor(unsigned long win_error);

}  // namespace tarvelin::win32
