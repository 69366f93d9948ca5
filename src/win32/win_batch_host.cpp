#include "win32/win_batch_host.h"

#include <windows.h>

#include <limits>

#include "platform/error.h"
#include "win32/console_out.h"
#include "win32/processors.h"
#include "win32/wildcards.h"
#include "win32/win_files.h"
#include "win32/win_reason.h"
#include "win32/wtf8.h"

namespace tarvelin::win32 {
namespace {

[[noreturn]] void Fail(DWORD err, const std::string& path = {}) {
  throw PlatformError(ErrorNumberFor(err), ReasonFor(err), static_cast<int>(err), path);
}

// The reads of the list's handle; standard input's is not closed.
class HandleNames final : public ByteSource {
 public:
  HandleNames(HANDLE h, bool owned) : h_(h), owned_(owned) {}
  ~HandleNames() override {
    if (owned_) ::CloseHandle(h_);
  }
  std::size_t Read(char* buf, std::size_t n) override {
    DWORD got = 0;
    const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    if (!::ReadFile(h_, buf, want, &got, nullptr)) {
      const DWORD err = ::GetLastError();
      if (err != ERROR_BROKEN_PIPE && err != ERROR_HANDLE_EOF) Fail(err);
    }
    return got;
  }

 private:
  HANDLE h_;
  bool owned_;
};

}  // namespace

void WinBatchHost::Say(std::string_view line) noexcept {
  const ConsoleOut err(::GetStdHandle(STD_ERROR_HANDLE));
  try {
    std::string whole;
    whole.reserve(program_.size() + line.size() + 3);
    whole.append(program_).append(": ").append(line).append("\n");
    err.Write(whole);  // one line, one call
  } catch (...) {
    // No memory for the line whole: its parts one by one.
    try {
      err.Write(program_);
      err.Write(": ");
      err.Write(line);
      err.Write("\n");
    } catch (...) {
    }
  }
}

bool WinBatchHost::ShowsProgress() {
  return ConsoleOut(::GetStdHandle(STD_ERROR_HANDLE)).console();
}

void WinBatchHost::Draw(std::string_view text) noexcept {
  try {
    ConsoleOut(::GetStdHandle(STD_ERROR_HANDLE)).Write(text);
  } catch (...) {
  }
}

std::string WinBatchHost::TargetProblem(const std::string& path) {
  std::wstring call;
  try {
    call = CallPath(path);
  } catch (const PlatformError& e) {
    return ReasonFor(static_cast<DWORD>(e.sys_errno()));
  }
  if (IsDevicePath(path)) return ReasonFor(ERROR_DIRECTORY);
  const DWORD attrs = ::GetFileAttributesW(call.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return ReasonFor(::GetLastError());
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? std::string() : ReasonFor(ERROR_DIRECTORY);
}

std::unique_ptr<ByteSource> WinBatchHost::OpenList(const std::string& from) {
  if (from == "-") return std::make_unique<HandleNames>(::GetStdHandle(STD_INPUT_HANDLE), false);
  if (IsDevicePath(from)) Fail(ERROR_INVALID_NAME, from);
  std::wstring call;
  try {
    call = CallPath(from);
  } catch (const PlatformError& e) {
    Fail(static_cast<DWORD>(e.sys_errno()), from);
  }
  const DWORD attrs = ::GetFileAttributesW(call.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Fail(kErrorIsFolder, from);
  }
  const HANDLE h = ::CreateFileW(call.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail(::GetLastError(), from);
  return std::make_unique<HandleNames>(h, true);
}

// 32,767 UTF-16 units with \\?\ in front, each at most three bytes of WTF-8.
std::size_t WinBatchHost::LongestPath() { return 3 * 32767; }

unsigned WinBatchHost::Processors() { return ProcessorsAvailable(); }

// The handles of a process are limited only by its memory (16 million).
std::size_t WinBatchHost::FreeHandles() { return 1u << 16; }

// Nothing removes the temporary files of a save that an ending signal stops: the table of
// them is never full.
std::size_t WinBatchHost::TempFilesGuarded() { return std::numeric_limits<std::size_t>::max(); }

std::string WinBatchHost::NameKey(std::string_view name) { return win32::NameKey(name); }

}  // namespace tarvelin::win32
