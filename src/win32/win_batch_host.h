#pragma once

#include <string>
#include <string_view>

#include "textfile/batch_host.h"

namespace tarvelin::win32 {

// What a batch asks of Windows besides files and folders: its lines on standard error
// (UTF-16 on a console), a progress line on a console, the list of names, the processors.
// Paths are WTF-8 (wtf8.h).
class WinBatchHost final : public BatchHost {
 public:
  explicit WinBatchHost(std::string_view program) : program_(program) {}

  void Say(std::string_view line) noexcept override;
  bool ShowsProgress() override;
  void Draw(std::string_view text) noexcept override;
  std::string TargetProblem(const std::string& path) override;
  std::unique_ptr<ByteSource> OpenList(const std::string& from) override;
  std::size_t LongestPath() override;
  unsigned Processors() override;
  std::size_t FreeHandles() override;
  void ReserveHandles(std::size_t) noexcept override {}
  bool GuardTempFiles(std::size_t) noexcept override { return true; }
  std::size_t TempFilesGuarded() override;
  void KeepFreedMemory() noexcept override {}
  std::string NameKey(std::string_view name) override;

 private:
  std::string program_;
};

}  // namespace tarvelin::win32
