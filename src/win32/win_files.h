#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "textfile/codec.h"
#include "textfile/file_table.h"

namespace tarvelin::win32 {

// The file layer on the Windows API: handles, large blocks of the content's own bytes, and
// saves that complete or change nothing. Paths are the system's UTF-16 as they are.
class WinFileSystem final : public FileTable {
 public:
  // Under the system's ANSI code page, or `code_page`: content is the file's own bytes, and
  // a code page that puts ';', CR or LF inside a character is refused (std::runtime_error).
  WinFileSystem();
  explicit WinFileSystem(unsigned code_page);

  std::u16string Dir(std::u16string_view path) override;
  void OpenInput(int file_no, std::u16string_view path) override;
  void OpenOutput(int file_no, std::u16string_view path) override;

  // Block size of reads and writes.
  static constexpr std::size_t kBlock = tarvelin::kBlock;
};

// A path that names a device, never a file: a reserved device name (CON, PRN, AUX, NUL,
// COM1–COM9, LPT1–LPT9, CONIN$, CONOUT$) in any folder and with any extension, a \\.\ path,
// or a \\?\ path to anything but a drive's, a share's or a volume's folders.
// Reading one may block for ever and writing one saves nothing, so neither is done.
bool IsReservedDevicePath(std::u16string_view path);

// The path as the file calls take it. A full path of MAX_PATH units or more gets \\?\ in
// front (\\?\UNC\ for \\server\share), which lifts the calls' limit to 32,767 units; a path
// longer still, or one that cannot be made full, fails (PlatformError) and is never cut short.
// A shorter path goes as it was given.
std::wstring FileCallPath(std::u16string_view path);

// For the command line (win_command_files.h): the save of one output, whose failures name it
// by `named` (WTF-8) in the Linux companion's words ("cannot create 'x': File exists");
// `to_stdout`: standard output, written in place.
std::unique_ptr<OpenFile> NewCommandOutput(std::u16string_view path, std::string named,
                                           bool may_replace, bool to_stdout);
// Removes the temporary files of the command line's saves under way when Ctrl-C, Ctrl-Break
// or the console's closing ends the process.
void GuardTempFilesOnConsoleEnd();
// An input over an open handle (a HANDLE, taken over), its reads failing in the same words.
std::unique_ptr<OpenFile> NewCommandInput(void* handle, std::string named, std::uint64_t size);

// The number that a platform failure with this GetLastError() code carries.
int ErrorNumberFor(unsigned long win_error);

}  // namespace tarvelin::win32
