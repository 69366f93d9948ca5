#pragma once

// GoogleTest's Notification on a Win32 event. Its own is built on std::mutex, which the
// win32 thread model of Debian's mingw-w64 lacks; GTEST_HAS_NOTIFICATION_ lets a build bring
// its own. Force-included ahead of GoogleTest's headers.

#include <windows.h>

namespace testing::internal {

class Notification {
 public:
  Notification() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() { ::CloseHandle(event_); }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { ::SetEvent(event_); }
  void WaitForNotification() { ::WaitForSingleObject(event_, INFINITE); }

 private:
  HANDLE event_;
};

}  // namespace testing::internal
