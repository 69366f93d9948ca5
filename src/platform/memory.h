#pragma once

// What a step may tell the platform about the memory of a large text. Nothing depends on it:
// a platform without hints, or a test, passes none.

#include <cstddef>

namespace tarvelin {

class MemoryHints {
 public:
  virtual ~MemoryHints() = default;
  // [p, p+bytes) will hold a large text soon, written from its start: the platform may back
  // it with larger pages and fault it in ahead of the writer, on another core. A writer calls
  // it again for the next stretch as the text grows, and with nullptr once it is done, before
  // the memory is freed.
  virtual void AdviseLargeText(void* p, std::size_t bytes) noexcept = 0;
};

}  // namespace tarvelin
