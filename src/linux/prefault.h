#pragma once

// The memory hints on Linux: threads that fault a large text's memory in
// ahead of its writer (MADV_POPULATE_WRITE).

#include <cstddef>
#include <memory>

#include "platform/memory.h"

namespace tarvelin {

class Prefaulter final : public MemoryHints {
 public:
  Prefaulter();
  ~Prefaulter() override;
  void AdviseLargeText(void* p, std::size_t bytes) noexcept override;

 private:
  class Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace tarvelin
