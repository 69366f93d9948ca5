#pragma once

// The encoder and buffered writer of both platforms: text in, whole blocks of the code page's
// bytes out to the platform's write call (ByteSink).

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "textfile/codec.h"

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
  // `path` names the file in messages, in single quotes.
  TextWriter(ByteSink& sink, const Codec& codec, std::string path);
  // `quoted` is the name as messages show it, and `unencodable_err` the system's number that a
  // character which the code page cannot hold carries.
  TextWriter(ByteSink& sink, const Codec& codec, std::string path, std::string quoted,
             int unencodable_err);

  // Encodes `text` and writes it a block at a time. A character that the code page cannot
  // hold fails with error 52. After a failure every later call reports that failure again.
  void Print(std::u16string_view text);
  // Writes what waits in the buffer.
  void Flush();

  bool failed() const { return failure_ != nullptr; }
  [[noreturn]] void Rethrow() const { std::rethrow_exception(failure_); }

 private:
  void Write();

  ByteSink& sink_;
  const Codec& codec_;
  std::string path_;
  std::string quoted_;
  int unencodable_err_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  std::exception_ptr failure_;
};

}  // namespace tarvelin
