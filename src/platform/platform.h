#pragma once

// What the file steps and the window ask of the platform. Each operation either does its job
// or throws PlatformError with a number; the steps turn those into outcome words.
//
//   Form1 handlers ──> OpenAndStrip ──> Desktop::Cdl()  + FileSystem (Dir, input)
//                  └─> SaveText     ──> Desktop::Cdl2() + FileSystem (Dir, output)
//
// The Qt half implements Desktop on QFileDialog/QMessageBox; the POSIX half implements
// FileSystem on file descriptors and the locale's code page. Tests substitute a scripted
// Desktop and use the real FileSystem on a temporary folder.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/memory.h"

namespace tarvelin {

// One file dialog control. It lives as long as the window and keeps its settings and its
// last chosen path between showings; a showing starts at that path.
class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // With cancel reporting on, a cancelled showing throws PlatformError(kErrCancel).
  virtual void SetCancelError(bool on) = 0;
  virtual void SetDialogTitle(std::u16string_view title) = 0;
  // "desc|pattern|desc|pattern…"; the first entry is selected.
  virtual void SetFilter(std::u16string_view filter) = 0;
  virtual void ShowOpen() = 0;
  virtual void ShowSave() = 0;
  // The path chosen last, in full; empty before any choice.
  virtual std::u16string FileName() = 0;
  // Stands in for a choice: the path that FileName() returns and the next showing starts at.
  virtual void SetFileName(std::u16string_view path) = 0;
};

// Message box button sets and answers.
enum MsgBoxButtons : int { kVbOkOnly = 0, kVbYesNo = 4 };
enum MsgBoxAnswer : int { kVbOk = 1, kVbYes = 6, kVbNo = 7 };

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The open-file dialog control and the save-file one. Throws when it cannot be reached.
  virtual FileDialog& Cdl() = 0;
  virtual FileDialog& Cdl2() = 0;
  // A modal box without icon, the first button the default. Without a title of its own the
  // box shows the application name. Returns kVbOk, or kVbYes/kVbNo; any way of closing a
  // Yes/No box but Yes answers No.
  virtual int MsgBox(std::u16string_view prompt, int buttons,
                     std::optional<std::u16string_view> title = std::nullopt) = 0;
  // The busy cursor over the application while a file is read or written. Calls nest; each
  // true is matched by one false.
  virtual void SetBusy(bool busy) = 0;
};

// An open input read again at any place, apart from TextInput: how a rule that must look
// ahead to a long line's end reads on instead of holding the line.
class InputRereader {
 public:
  virtual ~InputRereader() = default;
  // Up to `n` bytes from `offset` (counted from the first byte that TextInput gives) into
  // `buf`; 0 at the end. TextInput's place stays as it is, and the call may come
  // from another thread while TextInput runs. Throws PlatformError when the read fails.
  virtual std::size_t ReadAt(std::uint64_t offset, char* buf, std::size_t n) = 0;
};

// Sequential text files under small file numbers, one open per number. Content is read and
// written as the file's own bytes, in whatever code page they are: the line rule needs no
// decoding, since `;`, CR and LF are never part of a multibyte character in any code page
// that the programs accept.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The name of the normal file at `path` (attribute mask 0: no hidden or system file, no
  // folder), or empty when there is none. Throws when the lookup itself fails.
  virtual std::u16string Dir(std::u16string_view path) = 0;

  virtual void OpenInput(int file_no, std::u16string_view path) = 0;
  // Prepares `path` to receive text. An existing regular file is replaced only at Close,
  // after every byte has been written, so a failed save leaves it as it was.
  virtual void OpenOutput(int file_no, std::u16string_view path) = 0;
  // The next stretch of the file's bytes as they stand, line ends and all; empty at the end
  // of the file. The stretches follow one another with nothing left out (a CR LF may be split
  // between two). The view stays valid until the next call on the file.
  virtual std::string_view TextInput(int file_no) = 0;
  // Asks that the view TextInput gave last, and each one after it, stay valid until the
  // second call after it, so that a caller can work on one stretch while the next is read.
  // Whether the file system does (by default it does not).
  virtual bool KeepTwoStretches(int /*file_no*/) { return false; }
  // The input open under `file_no`, to be read again while it stays open; null where it
  // cannot be (a pipe, a terminal), as by default.
  virtual InputRereader* Rereader(int /*file_no*/) { return nullptr; }
  // Writes `bytes` as they are.
  virtual void Print(int file_no, std::string_view bytes) = 0;
  // Closes the file. For output this commits: a failure here means nothing was saved. After
  // a failed Print, Close discards what was written and reports that earlier failure.
  virtual void Close(int file_no) = 0;
  // Bytes of the open input file, when known (0 otherwise): lets a reader reserve memory.
  virtual std::uint64_t Lof(int file_no) = 0;
};

// The steps' view of the platform.
struct Platform {
  Desktop& desktop;
  FileSystem& files;
  MemoryHints* hints = nullptr;  // none: the text's memory is faulted in as it is written
  unsigned processors = 1;       // that the conversion may keep busy at once
};

}  // namespace tarvelin
