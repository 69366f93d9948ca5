/*
 * Gathers small pieces in one block and passes them to the sink in the order printed. The first
 * exception is kept, and Print and Flush throw it again. Flush must come last, because destruction
 * drops what still waits.
 */
#include "textfile/text_writer.h"

#include <cstring>

#include "textfile/block_reader.h"

namespace tarvelin {

TextWriter::TextWriter(ByteSink& sink) : sink_(sink), buf_(new char[kBlock]) {}

void TextWriter::Print(std::string_view bytes) {
  if (failure_) Rethrow();
  try {
    if (used_ + bytes.size() <= kBlock) {
      if (!bytes.empty()) std::memcpy(buf_.get() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
      return;
    }
    // With 200000 bytes waiting and 100000 printed, the sum passes 262144: the 200000 go out
    // first, then the 100000 start the buffer.
    Write();
    if (bytes.size() >= kBlock) {
      sink_.Write(bytes.data(), bytes.size());  // no copy of a large text
      return;
    }
    std::memcpy(buf_.get(), bytes.data(), bytes.size());
    used_ = bytes.size();
  } catch (...) {
    failure_ = std::current_exception();
    throw;
  }
}

void TextWriter::Flush() {
  if (failure_) Rethrow();
  try {
    Write();
  } catch (...) {
    failure_ = std::current_exception();
    throw;
  }
}

void TextWriter::Write() {
  if (used_ == 0) return;
  const std::size_t n = used_;
  used_ = 0;
  sink_.Write(buf_.get(), n);
}

}  // namespace tarvelin
