#pragma once

// What a run of many files asks of its system besides files and folders: its messages and its
// progress line, the list of names, the processors, the handles that it may hold open, the
// guard of its temporary files against the signals that end a program, and its heap.
//
//   the batch (src/batch) ──> BatchHost ──> the system's calls (one half a system)

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "textfile/block_reader.h"

namespace tarvelin {

class BatchHost {
 public:
  virtual ~BatchHost() = default;

  // Writes "PROGRAM: LINE" and a line end on the error stream, at once. Takes no memory, so
  // that a line is said also when memory is gone.
  virtual void Say(std::string_view line) noexcept = 0;
  // Whether a progress line may be drawn: the error stream is a terminal.
  virtual bool ShowsProgress() = 0;
  // Writes `text` on the error stream as it is (a progress line, drawn over with CR). Takes
  // no memory either.
  virtual void Draw(std::string_view text) noexcept = 0;

  // The system's reason why `path` cannot be the target folder; empty where it can.
  virtual std::string TargetProblem(const std::string& path) = 0;
  // Opens the list at `from` ("-": standard input). Its reads, and the open, throw
  // PlatformError whose text is the system's reason alone.
  virtual std::unique_ptr<ByteSource> OpenList(const std::string& from) = 0;
  // The longest path, in bytes, that the system takes.
  virtual std::size_t LongestPath() = 0;

  // The processors that the process may keep busy at once, at least 1.
  virtual unsigned Processors() = 0;
  // How many more files the process may hold open now, after raising its own limit where it
  // may.
  virtual std::size_t FreeHandles() = 0;
  // Makes room, while one thread runs, for `count` open files at once, so that threads that
  // open files later do not wait for the process's table of them to grow.
  virtual void ReserveHandles(std::size_t count) noexcept = 0;
  // Makes room for `count` temporary files at once in the table that the handler of the
  // ending signals removes; false where there is no memory for it. `TempFilesGuarded` are
  // guarded without it.
  virtual bool GuardTempFiles(std::size_t count) noexcept = 0;
  virtual std::size_t TempFilesGuarded() = 0;
  // A file name as a folder of the system tells names apart: two names with one key are one
  // entry (on Windows, names that differ only in letter case).
  virtual std::string NameKey(std::string_view name) { return std::string(name); }
  // The heap keeps what is freed for the next file, rather than giving it back each time.
  virtual void KeepFreedMemory() noexcept = 0;
};

}  // namespace tarvelin
