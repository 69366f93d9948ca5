#include "textfile/text_writer.h"

#include "platform/error.h"
#include "textfile/line_reader.h"

namespace tarvelin {

namespace {

std::string InSingleQuotes(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.append(1, '\'').append(name).append(1, '\'');
  return quoted;
}

}  // namespace

TextWriter::TextWriter(ByteSink& sink, const Codec& codec, std::string path)
    : TextWriter(sink, codec, path, InSingleQuotes(path), 0) {}

TextWriter::TextWriter(ByteSink& sink, const Codec& codec, std::string path, std::string quoted,
                       int unencodable_err)
    : sink_(sink),
      codec_(codec),
      path_(std::move(path)),
      quoted_(std::move(quoted)),
      unencodable_err_(unencodable_err),
      buf_(new char[kBlock]) {}

void TextWriter::Print(std::u16string_view text) {
  if (failure_) Rethrow();
  try {
    const std::size_t per_unit = codec_.MaxBytesPerUnit();
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t room = (kBlock - used_) / per_unit;
      if (room < 2) {
        Write();
        continue;
      }
      std::size_t k = text.size() - i < room ? text.size() - i : room;
      // Keep a surrogate pair within one piece.
      if (i + k < text.size() && text[i + k - 1] >= 0xD800 && text[i + k - 1] <= 0xDBFF) --k;
      std::size_t written = 0;
      const bool ok = codec_.Encode(text.substr(i, k), buf_.get() + used_, written);
      used_ += written;
      if (!ok) {
        throw PlatformError(
            kErrBadFileNameOrNumber,
            "cannot write " + quoted_ + ": a character has no code in " + codec_.charset(),
            unencodable_err_, path_);
      }
      i += k;
    }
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
