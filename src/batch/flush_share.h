#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "textfile/save_protocol.h"

namespace tarvelin {

// The batch's flushes of file systems and folders, shared by its workers. Flushes of one file
// system, or of one folder that others write to meanwhile, wait on each other's writeback, so
// that many groups flushing one after another take far longer than one flush for all of
// them. Each flush that runs is numbered; a caller needs the first that begins after its
// call: the one that runs already began too early, so the caller waits for it to end and then
// runs the next, or waits for another caller to run it.
//
// Once a flush fails, flushes of that file system or folder serve no one any more: a failed
// write is reported to one flush only, which may not be the flush of the group whose file it
// was, so from then on each file's own flush says which files failed.
class SharedFlushes final : public FlushShare {
 public:
  bool Flush(const std::string& key, SaveCalls& calls) override;
  bool FlushFolder(const std::string& key, SaveCalls& calls) override;
  // How many calls wait while another's flush runs.
  int Waiting();

 private:
  struct Flushes {
    std::uint64_t begun = 0;  // flushes begun
    std::uint64_t ended = 0;  // the last flush ended; every one before it ended too
    bool running = false;
    std::uint64_t failed = 0;  // the first flush that failed; 0: none
  };
  // Runs `flush` (true: it served; false or a throw: it failed) or waits for another's.
  bool Shared(std::map<std::string, Flushes>& all, const std::string& key,
              const std::function<bool()>& flush);

  std::mutex mutex_;
  std::condition_variable ended_;
  std::map<std::string, Flushes> systems_, folders_;
  int waiting_ = 0;
};

}  // namespace tarvelin
