#pragma once

// Text for a person on a Windows standard stream. A console is given UTF-16 (WriteConsoleW),
// which shows every name whatever the console's code page; a file or a pipe gets the bytes
// of the console's output code page (what `chcp` says, the OEM code page where there is no
// console), as cmd's own commands write there, a character outside it becoming '?'.

#include <windows.h>

#include <string_view>

namespace tarvelin::win32 {

class ConsoleOut {
 public:
  // `stream`: a handle of the process's own (GetStdHandle), not closed here.
  explicit ConsoleOut(HANDLE stream);

  // Whether the stream is a console: there a progress line can be drawn over in place with
  // '\r', as on a terminal.
  bool console() const { return console_; }
  // The code page of the bytes written where the stream is no console.
  unsigned code_page() const { return code_page_; }

  // Writes `text` (WTF-8) in one call where it fits in one; false where the stream takes
  // it not (gone, full, closed). Bytes that are no WTF-8 are shown as U+FFFD.
  bool Write(std::string_view text) const;

 private:
  HANDLE stream_;
  bool console_ = false;
  unsigned code_page_ = 0;
};

}  // namespace tarvelin::win32
