#pragma once

// The threads of the batch on Win32 where the compiler's C++ library has none: the win32
// thread model of Debian's mingw-w64 (GCC before 13) declares no std::mutex nor
// std::condition_variable, and its std::thread cannot start one. These stand in for them on
// slim reader/writer locks, condition variables and CreateThread, with the members that the
// batch uses. Force-included ahead of the batch's sources, only where the library lacks them.

#include <windows.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>  // lock_guard and unique_lock, which need only lock and unlock
#include <system_error>

#ifndef _GLIBCXX_HAS_GTHREADS

namespace std {

class mutex {
 public:
  constexpr mutex() noexcept = default;
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;
  void lock() { ::AcquireSRWLockExclusive(&lock_); }
  bool try_lock() { return ::TryAcquireSRWLockExclusive(&lock_) != 0; }
  void unlock() { ::ReleaseSRWLockExclusive(&lock_); }
  SRWLOCK* native_handle() { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class condition_variable {
 public:
  condition_variable() noexcept = default;
  condition_variable(const condition_variable&) = delete;
  condition_variable& operator=(const condition_variable&) = delete;
  void notify_one() noexcept { ::WakeConditionVariable(&cond_); }
  void notify_all() noexcept { ::WakeAllConditionVariable(&cond_); }
  void wait(unique_lock<mutex>& lock) { Sleep(lock, INFINITE); }
  template <class Pred>
  void wait(unique_lock<mutex>& lock, Pred pred) {
    while (!pred()) wait(lock);
  }
  template <class Rep, class Period, class Pred>
  bool wait_for(unique_lock<mutex>& lock, const chrono::duration<Rep, Period>& time, Pred pred) {
    const auto end = chrono::steady_clock::now() + time;
    while (!pred()) {
      const auto left = end - chrono::steady_clock::now();
      if (left <= left.zero()) return pred();
      Sleep(lock, static_cast<DWORD>(chrono::ceil<chrono::milliseconds>(left).count()));
    }
    return true;
  }

 private:
  void Sleep(unique_lock<mutex>& lock, DWORD ms) {
    // A time-out or a spurious wake: the caller's predicate is asked again.
    ::SleepConditionVariableSRW(&cond_, lock.mutex()->native_handle(), ms, 0);
  }
  CONDITION_VARIABLE cond_ = CONDITION_VARIABLE_INIT;
};

}  // namespace std

namespace tarvelin {

// A thread that runs `work` and is joined when destroyed, as std::jthread is. Throws
// std::system_error where the system gives no thread.
class WorkerThread {
 public:
  explicit WorkerThread(std::function<void()> work)
      : work_(std::make_unique<std::function<void()>>(std::move(work))) {
    handle_ = ::CreateThread(nullptr, 0, &Run, work_.get(), 0, nullptr);
    if (handle_ == nullptr) {
      throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                              "CreateThread");
    }
  }
  WorkerThread(WorkerThread&& other) noexcept
      : work_(std::move(other.work_)), handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  WorkerThread& operator=(WorkerThread&&) = delete;
  ~WorkerThread() {
    if (handle_ == nullptr) return;
    ::WaitForSingleObject(handle_, INFINITE);
    ::CloseHandle(handle_);
  }

 private:
  static DWORD WINAPI Run(void* work) {
    try {
      (*static_cast<std::function<void()>*>(work))();
    } catch (...) {
      std::terminate();  // as an exception that leaves a std::thread's function does
    }
    return 0;
  }
  std::unique_ptr<std::function<void()>> work_;
  HANDLE handle_ = nullptr;
};

}  // namespace tarvelin

#define TARVELIN_WORKER_THREAD 1

#endif  // _GLIBCXX_HAS_GTHREADS
