#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace tarvelin::testing {

// The real file layer, with a hook at the first text written to a file: the moment when a
// save is under way and its output open.
class WatchedFiles final : public FileSystem {
 public:
  WatchedFiles(FileSystem& files, std::function<void()> at_first_print)
      : files_(files), at_first_print_(std::move(at_first_print)) {}
  std::u16string Dir(std::u16string_view p) override { return files_.Dir(p); }
  void OpenInput(int n, std::u16string_view p) override { files_.OpenInput(n, p); }
  void OpenOutput(int n, std::u16string_view p) override { files_.OpenOutput(n, p); }
  std::string_view TextInput(int n) override { return files_.TextInput(n); }
  InputRereader* Rereader(int n) override { return files_.Rereader(n); }
  void Print(int n, std::string_view text) override {
    if (at_first_print_) std::exchange(at_first_print_, {})();
    files_.Print(n, text);
  }
  void Close(int n) override { files_.Close(n); }
  std::uint64_t Lof(int n) override { return files_.Lof(n); }

 private:
  FileSystem& files_;
  std::function<void()> at_first_print_;
};

}  // namespace tarvelin::testing
