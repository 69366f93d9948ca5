#pragma once

#include <stdexcept>
#include <string>

namespace tarvelin {

// Numbers of platform failures. The steps look only at kErrCancel; the rest tell a person
// (or the command-line tool) what went wrong.
enum ErrorNumber : int {
  kErrOutOfMemory = 7,
  kErrBadFileNameOrNumber = 52,
  kErrFileNotFound = 53,
  kErrBadFileMode = 54,
  kErrFileAlreadyOpen = 55,
  kErrDeviceIo = 57,
  kErrDiskFull = 61,
  kErrInputPastEnd = 62,
  kErrPermissionDenied = 70,
  kErrPathFileAccess = 75,
  kErrPathNotFound = 76,
  kErrObjectUnavailable = 429,  // a dialog control cannot be reached
  kErrCancel = 32755,           // a file dialog was cancelled with cancel reporting on
};

// Every failure of a platform operation arrives as this error. `sys_errno` keeps the
// operating system's own reason where there is one (0 otherwise), `path` the file concerned.
class PlatformError : public std::runtime_error {
 public:
  PlatformError(int number, std::string what, int sys_errno = 0, std::string path = {})
      : std::runtime_error(std::move(what)),
        number_(number),
        sys_errno_(sys_errno),
        path_(std::move(path)) {}

  int number() const noexcept { return number_; }
  int sys_errno() const noexcept { return sys_errno_; }
  const std::string& path() const noexcept { return path_; }

 private:
  int number_;
  int sys_errno_;
  std::string path_;
};

}  // namespace tarvelin
