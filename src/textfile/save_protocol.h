#pragma once

// The save of both platforms: one order of steps over a handful of system calls, so that a
// save either completes or changes nothing, whichever platform runs it:
//
//   what stands at the path ──> nothing: a new file beside it, committed without replacing
//                          ├─> a file: a new file beside it, committed by replacing the old
//                          │     └─> (last resort, where the folder takes no new file) the
//                          │         whole text at hand ──> its space reserved ──> written over
//                          └─> a device or a pipe: written as the bytes come
//   any failure on the way ──> discarded: the new file removed, the old one as it was

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "textfile/file_table.h"
#include "textfile/text_writer.h"

namespace tarvelin {

// What stands at the path that a save goes to.
enum class SaveTarget {
  kNothing,  // no file: one is made that takes the name only where still none stands
  kFile,     // a regular file, to be replaced
  kDevice,   // a device, a pipe or standard output: nothing to replace, only to write to
};

// The system calls of one save to one path, on one platform. Each call that fails throws the
// platform's PlatformError, with the message and number that the platform gives it. The
// protocol calls them in its order only, and Discard whatever happened before.
class SaveCalls {
 public:
  virtual ~SaveCalls() = default;

  // What stands at the path; throws where nothing may be saved there (a folder, a file that
  // is not the user's to replace, a device that saves nothing).
  virtual SaveTarget Examine() = 0;
  // Throws the failure of a file that stands where none may be replaced.
  [[noreturn]] virtual void RefuseExisting() = 0;
  // Opens the device for writing.
  virtual void OpenDevice() = 0;
  // Makes a new file beside the path, with the attributes that the saved file is to have
  // (`replacing`: those of the file it replaces). False, only where `replacing`, when the
  // folder takes no new file but the old file itself may be written.
  virtual bool CreateTemp(bool replacing) = 0;
  // Opens the old file itself for writing, changing nothing of it yet.
  virtual void OpenInPlace() = 0;

  // Writes all of [p, p+n) to what is open.
  virtual void Write(const char* p, std::size_t n) = 0;
  // Reserves the space for `size` bytes in the old file, changing neither its length nor its
  // content, so that a full disk fails before the old text changes.
  virtual void Reserve(std::uint64_t size) = 0;
  // Writes `bytes` over the old file from its start and cuts it to their length.
  virtual void WriteOver(std::string_view bytes) = 0;
  // Makes what was written durable.
  virtual void Sync() = 0;
  // Closes what is open.
  virtual void CloseOutput() = 0;
  // Gives the new file the path's name: `replace`, over the file that stands there; otherwise
  // only if none stands there (failing if one came meanwhile).
  virtual void Commit(bool replace) = 0;
  // Closes what is open and removes the new file, if there is one. Never fails.
  virtual void Discard() noexcept = 0;
  // Throws the failure of a text too large to hold in memory.
  [[noreturn]] virtual void OutOfMemory() = 0;
};

// How the written bytes become the file's at Close.
enum class SaveWay {
  kDirect,     // a device: the bytes go out as they come
  kReplace,    // a new file beside the old one, put in its place
  kCreate,     // a new file that takes a name where none stands, and never replaces one
  kOverwrite,  // the last resort: the old file itself, written over once all is at hand
};

// Chooses the way of a save by what stands at the path, and opens what the text goes to.
SaveWay OpenSave(SaveCalls& calls, bool may_replace);

// An output file that is saved by the protocol: Print writes into the chosen way, Close
// commits, and a failure anywhere, or a file never closed, discards.
class SaveFile final : public OpenFile, private ByteSink {
 public:
  // Chooses the way and opens it (see OpenSave); throws, having discarded, when it fails.
  // `path` names the file in messages.
  SaveFile(std::unique_ptr<SaveCalls> calls, std::string path, bool may_replace);
  ~SaveFile() override;

  void Print(std::string_view bytes) override;
  void Close() override;

  SaveWay way() const { return way_; }

 private:
  void Write(const char* p, std::size_t n) override;
  void Discard() noexcept;

  std::unique_ptr<SaveCalls> calls_;
  SaveWay way_;
  TextWriter writer_;
  std::string whole_;  // for kOverwrite: every byte, until Close writes them
  bool open_ = true;
};

}  // namespace tarvelin
