#pragma once

#include <signal.h>

#include <cstddef>

namespace tarvelin {

// How a program that saves files meets the signals that would otherwise end a save badly:
// SIGXFSZ is ignored, so that a file-size limit is a failed write that the save reports;
// SIGPIPE is ignored when `broken_pipe_fails` is set, so that a reader that leaves is a failed
// write too; and SIGINT, SIGTERM and SIGHUP first remove the temporary file of a save under
// way, then end the program as they would have. A signal that the program was started with
// ignored stays ignored.
void InstallSaveSignals(bool broken_pipe_fails);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, as the first thing a
// program does: otherwise the first file that it opens takes the number, and a message meant
// for standard error lands inside that file. Returns false when one cannot be opened.
bool OpenNullOnClosedStandardDescriptors() noexcept;

// The temporary files of the saves under way, each named relative to its folder `dir`: the
// files that the signal handler removes, up to kTempFilesHeld at once, or as many as
// HoldTempFilesUpTo made room for. A place is reserved before the file is created and held
// once it exists, and let go once the file is renamed or removed; these are called with the
// three signals blocked (see SaveSignalsBlocked), so that a handler on this thread never sees
// a file that is created but not yet held, or renamed but still held. A handler on another
// thread waits for places that are being filled, and none is reserved once it has begun.
inline constexpr int kTempFilesHeld = 256;
inline constexpr int kTempUnguarded = -1;  // every place taken: the file goes unguarded
inline constexpr int kTempEnding = -2;     // the program is ending: create nothing
// Makes room for `count` files held at once; false where there is no memory for it. Called
// before any save that may hold one is under way, on one thread: a program that saves many
// files at once (a batch) sizes the table for all of them.
bool HoldTempFilesUpTo(std::size_t count) noexcept;
int ReserveTempFile(int dir, const char* name) noexcept;
// The reserved file now exists (`created`), or was never made.
void HoldTempFile(int place, bool created) noexcept;
// Lets go of the file if it is one held.
void ReleaseTempFile(int dir, const char* name) noexcept;

// Blocks SIGINT, SIGTERM and SIGHUP while it lives.
class SaveSignalsBlocked {
 public:
  SaveSignalsBlocked() noexcept;
  ~SaveSignalsBlocked();
  SaveSignalsBlocked(const SaveSignalsBlocked&) = delete;
  SaveSignalsBlocked& operator=(const SaveSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace tarvelin
