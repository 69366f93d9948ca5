#pragma once

#include <unistd.h>

#include <cerrno>

#include "textfile/owned.h"

namespace tarvelin {

// Runs a system call that fails with -1 and errno, again while a signal interrupts it
// (EINTR), and returns what its last run returned, errno as that left it. Every retried call
// of the programs goes through here. close() never does: on Linux the descriptor is gone
// whatever close() returns, and closing it again could close one that another thread opened.
template <typename Call>
auto RetryOnSignal(Call call) {
  for (;;) {
    const auto r = call();
    if (r != -1 || errno != EINTR) return r;
  }
}

// A descriptor's owner. close() is not retried on EINTR: on Linux the descriptor is gone.
struct FdTraits {
  using Type = int;
  static constexpr int kNone = -1;
  static void Close(int fd) noexcept { ::close(fd); }
};
using Fd = Owned<FdTraits>;

}  // namespace tarvelin
