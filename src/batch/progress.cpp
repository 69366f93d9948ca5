#include "batch/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tarvelin {

Progress::Progress(BatchHost& host, std::string_view program)
    : host_(host),
      program_(program),
      on_(host.ShowsProgress()),
      next_draw_(Clock::now() + kProgressEvery) {}

void Progress::Update(std::size_t done, std::size_t total, std::uint64_t bytes) noexcept {
  if (!on_ || done == drawn_done_ || Clock::now() < next_draw_) return;
  char line[256];
  const int n = std::snprintf(line, sizeof line, "\r%.*s: %zu of %zu files, %.1f MB",
                              static_cast<int>(program_.size()), program_.data(), done, total,
                              static_cast<double>(bytes) / 1e6);
  if (n <= 1 || static_cast<std::size_t>(n) >= sizeof line) return;
  auto size = static_cast<std::size_t>(n);
  // Blanks over what a longer line before left.
  const std::size_t width = size - 1;
  if (width < width_) {
    std::memset(line + size, ' ', width_ - width);
    size += width_ - width;
  }
  width_ = std::max(width_, width);
  host_.Draw(std::string_view(line, size));
  drawn_done_ = done;
  next_draw_ = Clock::now() + kProgressEvery;
}

void Progress::Clear() noexcept {
  if (width_ == 0) return;
  char line[256];
  line[0] = '\r';
  std::memset(line + 1, ' ', width_);
  line[width_ + 1] = '\r';
  host_.Draw(std::string_view(line, width_ + 2));
  width_ = 0;
  drawn_done_ = static_cast<std::size_t>(-1);
}

}  // namespace tarvelin
