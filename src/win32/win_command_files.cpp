#include "win32/win_command_files.h"

#include <windows.h>

#include <cstring>
#include <optional>

#include "platform/error.h"
#include "textfile/quote_name.h"
#include "win32/file_identity.h"
#include "win32/wildcards.h"
#include "win32/win_reason.h"
#include "win32/wtf8.h"

namespace tarvelin::win32 {
namespace {

[[noreturn]] void Fail(DWORD err, const char* action, std::string_view path) {
  const std::string p(path);
  throw PlatformError(ErrorNumberFor(err),
                      std::string(action) + " " + QuoteName(p) + ": " + ReasonFor(err),
                      static_cast<int>(err), p);
}

[[noreturn]] void NotRegular(std::string_view path) {
  const std::string p(path);
  throw PlatformError(kErrPathFileAccess, "cannot open " + QuoteName(p) + ": not a regular file",
                      ERROR_INVALID_FUNCTION, p);
}

// The UTF-16 of a path operand; bytes that are no WTF-8, or a NUL, name no file.
std::u16string Units(std::string_view path, const char* action) {
  std::u16string units;
  if (!FromWtf8(path, units) || units.find(u'\0') != units.npos) {
    Fail(ERROR_INVALID_NAME, action, path);
  }
  return units;
}

// Where the folder part of a path ends: after its last `\` or `/`, or after `C:`.
std::size_t FolderEnd(std::string_view path) {
  const std::size_t at = path.find_last_of("\\/:");
  return at == std::string_view::npos ? 0 : at + 1;
}

std::optional<FileIdentity> IdentityOfPath(std::string_view path) {
  std::u16string units;
  if (!FromWtf8(path, units) || IsDevicePath(path)) return std::nullopt;
  return IdentityOf(units);
}

bool IsDiskFile(HANDLE h) {
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_DISK;
}

// FILE_ID_INFO, which the headers give only from Windows 8 on: the volume and the file's
// 128-bit number.
struct FileIdInfo {
  ULONGLONG volume;
  BYTE id[16];
};
constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

// Whether two open disk files are one. GetFileInformationByHandle answers for most handles;
// for some a program inherits (Wine's, over the descriptors of a Unix shell) only the newer
// FileIdInfo does, whose volume number differs from the older call's: both handles are then
// asked by it. Wine gives such a handle the volume 0, which is taken for any: two files that
// share a number on two volumes are taken for one, which only refuses.
bool SameFile(HANDLE a, HANDLE b) {
  if (!IsDiskFile(a) || !IsDiskFile(b)) return false;
  BY_HANDLE_FILE_INFORMATION x, y;
  if (::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y)) {
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow &&
           (x.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
  FileIdInfo p{}, q{};
  return ::GetFileInformationByHandleEx(a, kFileIdInfo, &p, sizeof p) &&
         ::GetFileInformationByHandleEx(b, kFileIdInfo, &q, sizeof q) &&
         (p.volume == q.volume || p.volume == 0 || q.volume == 0) &&
         std::memcmp(p.id, q.id, sizeof p.id) == 0;
}

// Whether standard output is the file at `path`.
bool StdoutIsPath(std::string_view path) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  std::u16string units;
  if (!IsDiskFile(out) || !FromWtf8(path, units) || IsDevicePath(path)) return false;
  std::wstring call;
  try {
    call = CallPath(path);
  } catch (const PlatformError&) {
    return false;
  }
  const HANDLE in = ::CreateFileW(call.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  const bool same = SameFile(out, in);
  ::CloseHandle(in);
  return same;
}

// Whether the name at `call` is a reparse point that stands for another name (a symbolic
// link, a junction), as the walk of a tree tells links.
bool IsLinkName(const std::wstring& call) {
  WIN32_FIND_DATAW found;
  const HANDLE h =
      ::FindFirstFileExW(call.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::FindClose(h);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         IsReparseTagNameSurrogate(found.dwReserved0);
}

}  // namespace

void WinCommandFiles::OpenInput(int file_no, std::u16string_view path) {
  OpenInputPath(file_no, Wtf8(path));
}

void WinCommandFiles::OpenOutput(int file_no, std::u16string_view path) {
  OpenOutputPath(file_no, Wtf8(path));
}

void WinCommandFiles::Open(int file_no, std::string_view path, bool regular_only) {
  Claim(file_no);
  // A pattern that matched nothing names no file; the system would call it a bad name.
  if (HasWildcards(path)) Fail(ERROR_FILE_NOT_FOUND, "cannot open", path);
  const std::u16string units = Units(path, "cannot open");
  // A port or a console would be read from, and might never answer.
  if (IsDevicePath(path)) NotRegular(path);
  const std::wstring call = CallPath(path);
  const DWORD attrs = ::GetFileAttributesW(call.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) Fail(::GetLastError(), "cannot open", path);
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (regular_only) NotRegular(path);
    Fail(kErrorIsFolder, "cannot open", path);
  }
  const HANDLE h = ::CreateFileW(
      call.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) Fail(::GetLastError(), "cannot open", path);
  LARGE_INTEGER size{};
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    NotRegular(path);
  }
  if (!::GetFileSizeEx(h, &size)) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    Fail(err, "cannot open", path);
  }
  Put(file_no, NewCommandInput(h, std::string(path), static_cast<std::uint64_t>(size.QuadPart)));
}

void WinCommandFiles::OpenInputPath(int file_no, std::string_view path) {
  Open(file_no, path, false);
}

void WinCommandFiles::OpenRegularInput(int file_no, std::string_view path) {
  Open(file_no, path, true);
}

void WinCommandFiles::OpenSave(int file_no, std::string_view path, bool may_replace) {
  Claim(file_no);
  const std::u16string units = Units(path, "cannot create");
  if (HasWildcards(path)) Fail(ERROR_INVALID_NAME, "cannot create", path);
  // Text written to a device is saved nowhere, and a port may block the write.
  if (IsDevicePath(path)) Fail(ERROR_INVALID_NAME, "cannot create", path);
  if (output_links_refused_ && IsLinkName(CallPath(path))) {
    const std::string p(path);
    throw PlatformError(kErrPathFileAccess, "not writing through the symbolic link " + QuoteName(p),
                        ERROR_CANT_RESOLVE_FILENAME, p);
  }
  Put(file_no, NewCommandOutput(units, std::string(path), may_replace, false));
}

void WinCommandFiles::OpenOutputPath(int file_no, std::string_view path) {
  OpenSave(file_no, path, true);
}

void WinCommandFiles::OpenNewOutput(int file_no, std::string_view path) {
  OpenSave(file_no, path, false);
}

void WinCommandFiles::OpenUnlookedOutput(int file_no, std::string_view path) {
  OpenSave(file_no, path, false);
}

bool WinCommandFiles::WrittenInPlace(std::string_view path) {
  // Devices are refused rather than written; every other thing is a file or a folder.
  (void)path;
  return false;
}

CommandFiles::OutputLook WinCommandFiles::LookAtOutput(std::string_view input,
                                                       std::string_view output) {
  OutputLook look;
  std::u16string units;
  if (!FromWtf8(output, units) || IsDevicePath(output)) return look;
  std::wstring call;
  try {
    call = CallPath(output);
  } catch (const PlatformError&) {
    return look;  // the open names the failure
  }
  const DWORD attrs = ::GetFileAttributesW(call.c_str());
  look.link = IsLinkName(call);
  look.found = attrs != INVALID_FILE_ATTRIBUTES || look.link;
  if (attrs == INVALID_FILE_ATTRIBUTES) return look;
  const std::optional<FileIdentity> out = IdentityOf(units);
  look.regular = (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0 && out.has_value();
  if (input.empty() || input == "-" || !out) return look;
  const std::optional<FileIdentity> in = IdentityOfPath(input);
  look.same_file = in && *in == *out;
  if (look.same_file) {
    // One entry of one folder however it is spelled ("f", ".\F", "C:f").
    const std::size_t in_end = FolderEnd(input), out_end = FolderEnd(output);
    const std::string in_dir(in_end == 0 ? "." : input.substr(0, in_end));
    const std::string out_dir(out_end == 0 ? "." : output.substr(0, out_end));
    const std::optional<FileIdentity> a = IdentityOfPath(in_dir), b = IdentityOfPath(out_dir);
    look.same_name =
        a && b && *a == *b && NameKey(input.substr(in_end)) == NameKey(output.substr(out_end));
  }
  return look;
}

void WinCommandFiles::OpenStdin(int file_no) {
  Claim(file_no);
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE dup = nullptr;
  if (in == nullptr || in == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), in, ::GetCurrentProcess(), &dup, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    Fail(ERROR_INVALID_HANDLE, "cannot read", "-");
  }
  LARGE_INTEGER size{};
  if (::GetFileType(dup) != FILE_TYPE_DISK || !::GetFileSizeEx(dup, &size)) size.QuadPart = 0;
  Put(file_no, NewCommandInput(dup, "-", static_cast<std::uint64_t>(size.QuadPart)));
}

void WinCommandFiles::OpenStdout(int file_no) {
  Claim(file_no);
  Put(file_no, NewCommandOutput(u"-", "-", true, true));
}

bool WinCommandFiles::StdoutIsInput(std::string_view path) { return StdoutIsPath(path); }

bool WinCommandFiles::StdoutIsStdin() {
  return SameFile(::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_INPUT_HANDLE));
}

}  // namespace tarvelin::win32
