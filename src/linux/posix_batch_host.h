#pragma once

#include <string>
#include <string_view>

#include "textfile/batch_host.h"

namespace tarvelin {

// A batch's system on Linux: messages written to descriptor 2, the list read from a
// descriptor, the descriptor limit and table, the signal handler's table of temporary files,
// and glibc's heap.
class PosixBatchHost final : public BatchHost {
 public:
  // `program`: the name in front of every line said.
  explicit PosixBatchHost(std::string_view program) : program_(program) {}

  void Say(std::string_view line) noexcept override;
  bool ShowsProgress() override;
  void Draw(std::string_view text) noexcept override;
  std::string TargetProblem(const std::string& path) override;
  std::unique_ptr<ByteSource> OpenList(const std::string& from) override;
  std::size_t LongestPath() override;
  unsigned Processors() override;
  std::size_t FreeHandles() override;
  void ReserveHandles(std::size_t count) noexcept override;
  bool GuardTempFiles(std::size_t count) noexcept override;
  std::size_t TempFilesGuarded() override;
  void KeepFreedMemory() noexcept override;

 private:
  std::string_view program_;
};

}  // namespace tarvelin
