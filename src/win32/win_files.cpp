#include "win32/win_files.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "textfile/owned.h"
#include "textfile/quote_name.h"
#include "textfile/save_protocol.h"
#include "win32/wide.h"
#include "win32/win_codec.h"
#include "win32/win_reason.h"
#include "win32/win_save_api.h"

namespace tarvelin::win32 {

SaveApi& SaveCallsApi() {
  static SaveApi api;
  return api;
}

namespace {

SaveApi& Api() { return SaveCallsApi(); }

struct HandleTraits {
  using Type = HANDLE;
  static inline const HANDLE kNone = INVALID_HANDLE_VALUE;
  static void Close(HANDLE h) noexcept { ::CloseHandle(h); }
};
using Handle = Owned<HandleTraits>;

[[noreturn]] void Fail(DWORD err, const char* what, std::u16string_view path) {
  const std::string p = Utf8ForMessage(path);
  throw PlatformError(ErrorNumberFor(err), std::string(what) + " '" + p + "'",
                      static_cast<int>(err), p);
}

// The longest path that the file calls take, in UTF-16 units, with its \\?\ in front.
constexpr std::size_t kLongestPath = 32767;

bool StartsWith(std::u16string_view s, std::u16string_view head) {
  return s.size() >= head.size() && s.substr(0, head.size()) == head;
}

bool IsSlash(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

std::wstring FileCallPath(std::u16string_view path) {
  std::wstring given = Wide(path);
  if (StartsWith(path, u"\\\\?\\")) {
    if (path.size() > kLongestPath) Fail(ERROR_FILENAME_EXCED_RANGE, "path too long", path);
    return given;
  }
  std::wstring full(MAX_PATH, L'\0');
  for (int tries = 0;; ++tries) {
    const DWORD n =
        ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) Fail(::GetLastError(), "bad path", path);
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    if (n > kLongestPath || tries > 2) Fail(ERROR_FILENAME_EXCED_RANGE, "path too long", path);
    full.assign(n, L'\0');
  }
  if (full.size() < MAX_PATH) return given;
  // \\server\share\… becomes \\?\UNC\server\share\…; C:\… becomes \\?\C:\….
  std::wstring extended =
      full.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
  if (extended.size() > kLongestPath) Fail(ERROR_FILENAME_EXCED_RANGE, "path too long", path);
  return extended;
}

namespace {

std::size_t FolderEnd(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u"\\/:");
  return slash == std::u16string_view::npos ? 0 : slash + 1;
}

// The file that a path stands for, links followed, as the handle tells it.
std::u16string FinalPath(HANDLE h, std::u16string_view fallback) {
  std::wstring buf(MAX_PATH, L'\0');
  for (int tries = 0; tries < 2; ++tries) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) break;
    if (n < buf.size()) return U16(std::wstring_view(buf.data(), n));
    buf.assign(n + 1, L'\0');
  }
  return std::u16string(fallback);
}

bool WriteAll(HANDLE h, const char* p, std::size_t n, DWORD& err) {
  while (n > 0) {
    const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD done = 0;
    if (!Api().write_file(h, p, chunk, &done, nullptr)) {
      err = ::GetLastError();
      return false;
    }
    if (done == 0) {
      err = ERROR_WRITE_FAULT;
      return false;
    }
    p += done;
    n -= done;
  }
  return true;
}

}  // namespace

bool IsReservedDevicePath(std::u16string_view path) {
  // \\.\ (either slash) opens the device namespace: ports, pipes, volumes.
  if (path.size() >= 4 && IsSlash(path[0]) && IsSlash(path[1]) && path[2] == u'.' &&
      IsSlash(path[3])) {
    return true;
  }
  // \\?\ hands the rest to the system untouched: only a drive's, a share's or a volume's
  // folders hold files there; \\?\C: is the volume itself, \\?\COM1 the port.
  if (StartsWith(path, u"\\\\?\\")) {
    std::u16string head(path.substr(4, 7));
    for (char16_t& c : head) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    const bool drive = path.size() >= 7 && path[5] == u':' && IsSlash(path[6]);
    if (!drive && !StartsWith(head, u"UNC\\") && !StartsWith(head, u"VOLUME{")) return true;
  }
  // The device names stand for the device in every folder, with any extension or stream
  // after them and spaces before that: "nul.asm", "C:\\x\\COM1 .txt", "aux:".
  const std::size_t slash = path.find_last_of(u"\\/");
  std::u16string_view name = path.substr(slash == path.npos ? 0 : slash + 1);
  if (slash == path.npos && name.size() >= 2 && name[1] == u':') name.remove_prefix(2);  // C:nul
  name = name.substr(0, name.find_first_of(u".:"));
  while (!name.empty() && name.back() == u' ') name.remove_suffix(1);
  std::u16string upper(name);
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  for (const std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
    if (upper == device) return true;
  }
  // The system takes ¹, ² and ³ for digits there too.
  return upper.size() == 4 && (StartsWith(upper, u"COM") || StartsWith(upper, u"LPT")) &&
         ((upper[3] >= u'1' && upper[3] <= u'9') || upper[3] == u'\u00B9' ||
          upper[3] == u'\u00B2' || upper[3] == u'\u00B3');
}

int ErrorNumberFor(unsigned long win_error) {
  switch (win_error) {
    case ERROR_FILE_NOT_FOUND:
      return kErrFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return kErrPathNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return kErrPermissionDenied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return kErrDiskFull;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
      return kErrDeviceIo;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return kErrOutOfMemory;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_NO_UNICODE_TRANSLATION:
      return kErrBadFileNameOrNumber;
    default:
      return kErrPathFileAccess;
  }
}

namespace {

// The reads of a handle, for the block reader.
class HandleSource final : public ByteSource, public InputRereader {
 public:
  HandleSource(Handle h, std::u16string path) : h_(std::move(h)), path_(std::move(path)) {}
  // For the command line: failures in the Linux companion's words, naming `named`.
  HandleSource(Handle h, std::string named)
      : h_(std::move(h)), named_(std::move(named)), command_(true) {}
  std::size_t Read(char* buf, std::size_t n) override {
    // A read at a place moves the handle's own: once reads at places come, every read names
    // its place.
    const std::size_t got = ReadFrom(rereading_ ? &base_ : nullptr, read_, buf, n);
    read_ += got;
    return got;
  }
  InputRereader* Rereader() override {
    LARGE_INTEGER now{};
    if (::GetFileType(h_.get()) != FILE_TYPE_DISK ||
        !::SetFilePointerEx(h_.get(), LARGE_INTEGER{}, &now, FILE_CURRENT)) {
      return nullptr;
    }
    base_ = static_cast<std::uint64_t>(now.QuadPart) - read_;
    rereading_ = true;
    return this;
  }
  std::size_t ReadAt(std::uint64_t offset, char* buf, std::size_t n) override {
    return ReadFrom(&base_, offset, buf, n);
  }

 private:
  // Without `base`, where the handle stands; with it, at *base + offset.
  std::size_t ReadFrom(const std::uint64_t* base, std::uint64_t offset, char* buf, std::size_t n) {
    OVERLAPPED at{};
    if (base != nullptr) {
      at.Offset = static_cast<DWORD>(*base + offset);
      at.OffsetHigh = static_cast<DWORD>((*base + offset) >> 32);
    }
    DWORD got = 0;
    if (!::ReadFile(h_.get(), buf, static_cast<DWORD>(n), &got, base != nullptr ? &at : nullptr)) {
      const DWORD err = ::GetLastError();
      if (err != ERROR_BROKEN_PIPE && err != ERROR_HANDLE_EOF) {
        if (!command_) Fail(err, "cannot read", path_);
        throw PlatformError(ErrorNumberFor(err),
                            "cannot read " + QuoteName(named_) + ": " + ReasonFor(err),
                            static_cast<int>(err), named_);
      }
    }
    return got;
  }

  Handle h_;
  std::u16string path_;
  std::string named_;
  bool command_ = false;
  std::uint64_t read_ = 0;  // by Read
  std::uint64_t base_ = 0;  // where the first byte that Read gave stands in the file
  bool rereading_ = false;
};

// The temporary files of the command line's saves under way. Ctrl-C, Ctrl-Break and the
// closing of the console end the process on a thread of their own; its handler removes them
// first, so that no half-written file is left beside an output. Each is open with
// FILE_SHARE_DELETE, so that its removal takes effect as the process's handles close.
class TempFiles {
 public:
  // False once the process is ending: the file is to be removed at once.
  bool Add(const std::wstring& path) {
    Lock lock(lock_);
    if (ending_) return false;
    paths_.insert(path);
    return true;
  }
  void Remove(const std::wstring& path) noexcept {
    Lock lock(lock_);
    paths_.erase(path);
  }
  void RemoveAll() noexcept {
    Lock lock(lock_);
    ending_ = true;
    for (const std::wstring& path : paths_) ::DeleteFileW(path.c_str());
    paths_.clear();
  }

 private:
  struct Lock {
    explicit Lock(SRWLOCK& held) : lock(held) { ::AcquireSRWLockExclusive(&lock); }
    ~Lock() { ::ReleaseSRWLockExclusive(&lock); }
    SRWLOCK& lock;
  };
  SRWLOCK lock_ = SRWLOCK_INIT;
  std::set<std::wstring> paths_;
  bool ending_ = false;
};

TempFiles& Temps() {
  static TempFiles temps;
  return temps;
}

BOOL WINAPI OnConsoleEnd(DWORD) {
  Temps().RemoveAll();
  return FALSE;  // the default handler then ends the process
}

// A new file beside `target`, for the text that is to replace it.
Handle CreateTemp(std::u16string_view target, std::u16string& temp, DWORD& err, DWORD share = 0) {
  static unsigned counter = 0;
  const std::u16string folder(target.substr(0, FolderEnd(target)));
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = "~tarvelin-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(++counter) + ".tmp";
    temp = folder + std::u16string(name.begin(), name.end());
    Handle h(Api().create_file(FileCallPath(temp).c_str(), GENERIC_WRITE, share, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.valid()) return h;
    err = ::GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) break;
  }
  temp.clear();
  return Handle();
}

// The system calls of one save on Windows: handles, a temporary file beside the target,
// ReplaceFileW and MoveFileExW.
class WinSaveCalls final : public SaveCalls {
 public:
  explicit WinSaveCalls(std::u16string_view path) : path_(path), target_(path) {}
  // For the command line: failures name the file by `named` in the Linux companion's words;
  // `to_stdout` writes standard output in place.
  WinSaveCalls(std::u16string_view path, std::string named, bool to_stdout)
      : path_(path),
        target_(path),
        named_(std::move(named)),
        command_(true),
        to_stdout_(to_stdout) {}

  SaveTarget Examine() override {
    if (to_stdout_) {
      HANDLE dup = nullptr;
      const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
      if (out == nullptr || out == INVALID_HANDLE_VALUE ||
          !::DuplicateHandle(::GetCurrentProcess(), out, ::GetCurrentProcess(), &dup, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
        Fail(ERROR_INVALID_HANDLE, "cannot write", path_);
      }
      h_ = Handle(dup);
      return SaveTarget::kDevice;
    }
    const std::u16string_view path = path_;
    if (path.empty()) Fail(ERROR_PATH_NOT_FOUND, "cannot create", path);
    if (path.find(u'\0') != path.npos) Fail(ERROR_INVALID_NAME, "cannot create", path);
    // Text written to a device is not saved anywhere, and a port may block the write.
    if (IsReservedDevicePath(path)) Fail(ERROR_INVALID_NAME, "not a file", path);
    const std::wstring wpath = FileCallPath(path);
    const DWORD attrs = ::GetFileAttributesW(wpath.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      if (::GetLastError() != ERROR_FILE_NOT_FOUND) Fail(::GetLastError(), "cannot create", path);
      return SaveTarget::kNothing;
    }
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (command_) Fail(kErrorIsFolder, "cannot create", path);
      throw PlatformError(kErrPathFileAccess, "cannot create '" + Utf8ForMessage(path) + "'",
                          ERROR_ACCESS_DENIED, Utf8ForMessage(path));
    }
    // Windows itself refuses to create a file over a hidden or system one; a read-only file
    // is not the user's to replace. No question comes for the first two, so none is replaced.
    if ((attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY)) != 0) {
      Fail(ERROR_ACCESS_DENIED, "cannot replace", path);
    }
    // May it be written, and is it not locked? Asked now, so that a refusal changes nothing.
    Handle probe(::CreateFileW(wpath.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.valid()) Fail(::GetLastError(), "cannot replace", path);
    if (::GetFileType(probe.get()) != FILE_TYPE_DISK) {
      h_ = std::move(probe);  // written as it is
      return SaveTarget::kDevice;
    }
    target_ = FinalPath(probe.get(), path);
    return SaveTarget::kFile;
  }

  [[noreturn]] void RefuseExisting() override { Fail(ERROR_FILE_EXISTS, "cannot create", path_); }

  void OpenDevice() override {}  // the handle of Examine

  bool CreateTemp(bool replacing) override {
    DWORD err = 0;
    h_ = tarvelin::win32::CreateTemp(target_, temp_, err, command_ ? FILE_SHARE_DELETE : 0);
    if (h_.valid()) {
      if (!command_) return true;
      guarded_ = FileCallPath(temp_);
      if (Temps().Add(guarded_)) return true;
      guarded_.clear();
      Discard();
      Fail(ERROR_OPERATION_ABORTED, "cannot create", path_);
    }
    // The folder takes no new file, but the file itself may be written.
    if (replacing && err == ERROR_ACCESS_DENIED) return false;
    Fail(err, "cannot create", path_);
  }

  void OpenInPlace() override {
    h_ = Handle(Api().create_file(FileCallPath(target_).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h_.valid()) Fail(::GetLastError(), "cannot create", path_);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h_.get(), &size)) Fail(::GetLastError(), "cannot create", path_);
    old_size_ = static_cast<std::uint64_t>(size.QuadPart);
  }

  void Write(const char* p, std::size_t n) override {
    DWORD err = 0;
    if (!WriteAll(h_.get(), p, n, err)) Fail(err, "cannot write", target_);
  }

  // Only a text longer than the old one needs more room; the allocation is set only then,
  // since setting it below the length would cut the file. Where the file system sets none
  // (Wine answers ERROR_CALL_NOT_IMPLEMENTED), such a text is not sure to fit, and fails.
  void Reserve(std::uint64_t size) override {
    if (size <= old_size_) return;
    FILE_ALLOCATION_INFO info{};
    info.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(h_.get(), FileAllocationInfo, &info, sizeof info)) {
      Fail(::GetLastError(), "cannot write", target_);
    }
  }

  void WriteOver(std::string_view bytes) override {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(h_.get(), start, nullptr, FILE_BEGIN)) {
      Fail(::GetLastError(), "cannot write", target_);
    }
    Write(bytes.data(), bytes.size());
    if (!Api().set_end_of_file(h_.get())) Fail(::GetLastError(), "cannot write", target_);
  }

  void Sync() override {
    // Standard output is flushed where it is a file, and a console or a pipe has nothing to
    // flush. Only a file on disk has buffers to flush; a device answers that it has none.
    if (::GetFileType(h_.get()) == FILE_TYPE_DISK && !Api().flush_file_buffers(h_.get())) {
      Fail(::GetLastError(), "cannot write", target_);
    }
  }

  void CloseOutput() override {
    if (!::CloseHandle(h_.Release())) Fail(::GetLastError(), "cannot close", target_);
  }

  // ReplaceFileW keeps the old file's attributes and security; a new name is moved into
  // place, never over a file that appeared meanwhile, since nobody was asked about that one.
  void Commit(bool replace) override {
    const std::wstring target = FileCallPath(target_), temp = FileCallPath(temp_);
    bool moved = false;
    if (replace) {
      if (Api().replace_file(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                             nullptr, nullptr)) {
        moved = true;
      } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
        Fail(::GetLastError(), "cannot replace", target_);
      }
    }
    if (!moved && !Api().move_file(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      Fail(::GetLastError(), "cannot create", target_);
    }
    temp_.clear();
    Unguard();
    replaced_ = moved;
  }

  // A move with MOVEFILE_WRITE_THROUGH returns once it is on disk; ReplaceFileW promises no
  // such thing, so the folder is flushed after it.
  void SyncName() override {
    if (!replaced_) return;
    const std::u16string folder(target_.substr(0, FolderEnd(target_)));
    Handle h(Api().create_file(FileCallPath(folder.empty() ? u"." : folder).c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid() || !Api().flush_file_buffers(h.get())) {
      const DWORD err = ::GetLastError();
      const std::string p = Utf8ForMessage(target_);
      throw NotDurableError(ErrorNumberFor(err),
                            NotDurableLine("'" + p + "'", "error " + std::to_string(err)),
                            static_cast<int>(err), p);
    }
  }

  void Discard() noexcept override {
    h_.Reset();
    if (!temp_.empty()) {
      try {
        Api().delete_file(FileCallPath(temp_).c_str());
      } catch (...) {
        // A path that could be created can be named again; nothing to remove otherwise.
      }
    }
    temp_.clear();
    Unguard();
  }

  [[noreturn]] void OutOfMemory() override {
    Fail(ERROR_NOT_ENOUGH_MEMORY, "cannot write", target_);
  }

 private:
  // Failures in the window's words, or the command line's: "cannot open 'x': reason".
  [[noreturn]] void Fail(DWORD err, const char* what, std::u16string_view path) const {
    if (!command_) win32::Fail(err, what, path);
    throw PlatformError(ErrorNumberFor(err),
                        std::string(what) + " " + QuoteName(named_) + ": " + ReasonFor(err),
                        static_cast<int>(err), named_);
  }

  void Unguard() noexcept {
    if (guarded_.empty()) return;
    Temps().Remove(guarded_);
    guarded_.clear();
  }

  std::u16string path_;    // as given
  std::u16string target_;  // the file that the save goes to, links followed
  std::string named_;      // the command line's name of it
  std::wstring guarded_;   // the temporary file, as the ending handler removes it
  bool command_ = false;
  bool to_stdout_ = false;
  Handle h_;
  std::u16string temp_;  // the new file, until it is committed or removed
  std::uint64_t old_size_ = 0;
  bool replaced_ = false;  // committed by ReplaceFileW
};

}  // namespace

WinFileSystem::WinFileSystem() : WinFileSystem(CP_ACP) {}
WinFileSystem::WinFileSystem(unsigned code_page) { CheckCodePage(code_page); }

std::u16string WinFileSystem::Dir(std::u16string_view path) {
  // The name at the path itself: a pattern names no file, and a NUL would cut the path short.
  // The ? of a \\?\ (or \\?\UNC\) prefix is part of the path's form, not a wildcard.
  const std::u16string_view name = StartsWith(path, u"\\\\?\\") ? path.substr(4) : path;
  if (path.empty() || name.find_first_of(std::u16string_view(u"*?\0", 3)) != name.npos) return {};
  if (IsReservedDevicePath(path)) return {};
  WIN32_FIND_DATAW found;
  const HANDLE h = ::FindFirstFileW(FileCallPath(path).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_NO_MORE_FILES) {
      return {};
    }
    Fail(err, "cannot look up", path);
  }
  ::FindClose(h);
  // Attribute mask 0: hidden files, system files and folders count as absent.
  constexpr DWORD kNotNormal =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
  if ((found.dwFileAttributes & kNotNormal) != 0) return {};
  return U16(found.cFileName);
}

void WinFileSystem::OpenInput(int file_no, std::u16string_view path) {
  Claim(file_no);
  if (path.find(u'\0') != path.npos) Fail(ERROR_INVALID_NAME, "cannot open", path);
  // A port or a console would be read from, and might never answer.
  if (IsReservedDevicePath(path)) Fail(ERROR_FILE_NOT_FOUND, "no such file", path);
  Handle h(::CreateFileW(FileCallPath(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                         nullptr));
  if (!h.valid()) Fail(::GetLastError(), "cannot open", path);
  LARGE_INTEGER size{};
  if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileSizeEx(h.get(), &size)) {
    size.QuadPart = 0;
  }
  Put(file_no, std::make_unique<InputFile>(
                   std::make_unique<HandleSource>(std::move(h), std::u16string(path)),
                   Utf8ForMessage(path), static_cast<std::uint64_t>(size.QuadPart)));
}

void WinFileSystem::OpenOutput(int file_no, std::u16string_view path) {
  Claim(file_no);
  Put(file_no,
      std::make_unique<SaveFile>(std::make_unique<WinSaveCalls>(path), Utf8ForMessage(path), true));
}

void GuardTempFilesOnConsoleEnd() { ::SetConsoleCtrlHandler(&OnConsoleEnd, TRUE); }

std::unique_ptr<OpenFile> NewCommandOutput(std::u16string_view path, std::string named,
                                           bool may_replace, bool to_stdout) {
  std::string shown = named;
  return std::make_unique<SaveFile>(
      std::make_unique<WinSaveCalls>(path, std::move(named), to_stdout), std::move(shown),
      may_replace);
}

std::unique_ptr<OpenFile> NewCommandInput(void* handle, std::string named, std::uint64_t size) {
  std::string shown = named;
  return std::make_unique<InputFile>(
      std::make_unique<HandleSource>(Handle(static_cast<HANDLE>(handle)), std::move(named)),
      std::move(shown), size);
}

}  // namespace tarvelin::win32
