#pragma once

// The line "N of M files, X MB" that a batch draws on a terminal, redrawn in place.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "textfile/batch_host.h"

namespace tarvelin {

using Clock = std::chrono::steady_clock;
// How often the progress line is redrawn, and how long a run goes before it first shows.
inline constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// Drawn through the host where it shows progress; M counts the names taken so far. Drawn from
// a buffer of its own: the printer that calls it may run while memory is short.
class Progress {
 public:
  Progress(BatchHost& host, std::string_view program);

  void Update(std::size_t done, std::size_t total, std::uint64_t bytes) noexcept;
  // Leaves the line empty, the cursor at its start, so that a message or the shell's prompt
  // takes its place.
  void Clear() noexcept;

 private:
  BatchHost& host_;
  std::string_view program_;
  bool on_;
  Clock::time_point next_draw_;
  std::size_t width_ = 0;  // of the line shown, at most 254; 0: none
  std::size_t drawn_done_ = static_cast<std::size_t>(-1);
};

}  // namespace tarvelin
