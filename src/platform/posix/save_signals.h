#pragma once

#include <signal.h>

namespace tarvelin {

// How a program that saves files meets the signals that would otherwise end a save badly:
// SIGXFSZ is ignored, so that a file-size limit is a failed write that the save reports;
// SIGPIPE is ignored when `broken_pipe_fails` is set, so that a reader that leaves is a failed
// write too; and SIGINT, SIGTERM and SIGHUP first remove the temporary file of a save under
// way, then end the program as they would have. A signal that the program was started with
// ignored stays ignored.
void InstallSaveSignals(bool broken_pipe_fails);

// The temporary file of the save under way, named relative to the folder `dir`: the one
// file that the signal handler removes. Only one is held; Hold and Release are called with
// the three signals blocked (see SaveSignalsBlocked), so that the handler never sees a file
// that is created but not yet held, or renamed but still held.
// False when another is held already (the file then goes unguarded).
bool HoldTempFile(int dir, const char* name) noexcept;
// Lets go of the file if it is the one held.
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
