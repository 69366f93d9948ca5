#pragma once

#include <unistd.h>

#include "textfile/owned.h"

namespace tarvelin {

// A descriptor's owner. close() is not retried on EINTR: on Linux the descriptor is gone.
struct FdTraits {
  using Type = int;
  static constexpr int kNone = -1;
  static void Close(int fd) noexcept { ::close(fd); }
};
using Fd = Owned<FdTraits>;

}  // namespace tarvelin
