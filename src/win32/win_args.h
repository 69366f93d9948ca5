#pragma once

// The command line of a Windows program as its option parser takes it: the system's UTF-16
// words, each in WTF-8 (wtf8.h), so that a name outside the ANSI code page reaches the
// program whole, where the C run-time's char argv would have turned it into question marks.

#include <string>
#include <vector>

namespace tarvelin::win32 {

// The words of `command_line` as CommandLineToArgvW splits them (the system's rule, the one
// that Explorer and ShellExecute quote for), the program's name first.
std::vector<std::string> ArgumentsOf(const wchar_t* command_line);

// The words of this process's own command line (GetCommandLineW).
std::vector<std::string> ProgramArguments();

// argc and argv over words held elsewhere, for getopt_long, which may reorder argv's
// pointers but never writes through them; argv[argc] is null.
class ArgvOf {
 public:
  explicit ArgvOf(std::vector<std::string>& words);
  int argc() const { return static_cast<int>(pointers_.size()) - 1; }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<char*> pointers_;
};

}  // namespace tarvelin::win32
