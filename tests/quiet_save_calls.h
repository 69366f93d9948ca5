#pragma once

// The calls of a save that succeed and do nothing, for a double that scripts only the calls
// that its test is about.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "textfile/save_protocol.h"

namespace tarvelin {

class QuietSaveCalls : public SaveCalls {
 public:
  SaveTarget Examine() override { return SaveTarget::kNothing; }
  [[noreturn]] void RefuseExisting() override { throw PlatformError(kErrPathFileAccess, "exists"); }
  void OpenDevice() override {}
  bool CreateTemp(bool) override { return true; }
  void OpenInPlace() override {}
  void Write(const char*, std::size_t) override {}
  void Reserve(std::uint64_t) override {}
  void WriteOver(std::string_view) override {}
  void Sync() override {}
  void CloseOutput() override {}
  void Commit(bool) override {}
  void SyncName() override {}
  void Discard() noexcept override {}
  [[noreturn]] void OutOfMemory() override { throw PlatformError(kErrOutOfMemory, "memory"); }
};

}  // namespace tarvelin
