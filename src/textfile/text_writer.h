#pragma once

// The buffered writer of both platforms: the converted text's bytes out in whole blocks to
// the platform's write call (ByteSink).

#include <cstddef>
#include <exception>
#include <memory>
#include <string_view>

namespace tarvelin {

// Where a writer's bytes go: the platform's write call on an open file.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all of [p, p+n), across short writes. Throws PlatformError when a write fails.
  virtual void Write(const char* p, std::size_t n) = 0;
};

class TextWriter {
 public:
  explicit TextWriter(ByteSink& sink);

  // Writes `bytes` a block at a time: small pieces gather in the buffer, a large one goes out
  // as it stands. After a failure every later call reports that failure again.
  void Print(std::string_view bytes);
  // Writes what waits in the buffer.
  void Flush();

  bool failed() const { return failure_ != nullptr; }
  [[noreturn]] void Rethrow() const { std::rethrow_exception(failure_); }

 private:
  void Write();

  ByteSink& sink_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  std::exception_ptr failure_;
};

}  // namespace tarvelin
