/*
 * Opens the path for its attributes alone and reads the volume serial number and file index
 * through the handle; a PlatformError from FileCallPath or a failed system call ends in nullopt.
 */
#include "win32/file_identity.h"

#include <windows.h>

#include "platform/error.h"
#include "win32/win_files.h"

namespace tarvelin::win32 {

std::optional<FileIdentity> IdentityOf(std::u16string_view path) {
  if (path.empty() || IsReservedDevicePath(path)) return std::nullopt;
  std::wstring call;
  try {
    call = FileCallPath(path);
  } catch (const PlatformError&) {
    return std::nullopt;
  }
  // Backup semantics: folders open too; the attributes alone are asked for.
  const HANDLE h = ::CreateFileW(call.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  // The two 32-bit halves make one index: high 1 and low 2 give 0x100000002. The cast comes before
  // the shift, since a 32-bit value cannot be shifted by 32.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace tarvelin::win32
