#pragma once

// Lossless conversion between a code page's bytes and UTF-16.
//
// Decoding never fails: a byte that does not start a valid sequence of the code page becomes
// the lone surrogate U+DC00 + byte, and encoding turns that surrogate back into the byte. A
// sequence whose character would encode to other bytes is decoded the same way, so that
// bytes -> text -> bytes gives back every byte. Such escapes only ever stand for bytes
// 0x80-0xFF: ASCII bytes decode as themselves in every code page that we accept.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvelin {

// An incomplete sequence carried from one block of input to the next.
struct DecodeState {
  unsigned char pending[8];
  std::size_t count = 0;
};

class Codec {
 public:
  virtual ~Codec() = default;

  // The code page of the current LC_CTYPE, as setlocale() left it.
  static std::unique_ptr<Codec> ForLocale();
  // A code page named as iconv names it ("GBK", "UTF-8", "ANSI_X3.4-1968"). Throws
  // std::invalid_argument for one that iconv cannot convert.
  static std::unique_ptr<Codec> ForCharset(const std::string& charset);

  const std::string& charset() const { return charset_; }

  // Decodes `n` bytes into `out`, which must have room for n + state.count units. With
  // `final` unset, an incomplete sequence at the end waits in `state` for more bytes; with
  // it set, leftovers become escapes. Returns the number of units written.
  virtual std::size_t Decode(const char* in, std::size_t n, char16_t* out, DecodeState& state,
                             bool final) const = 0;

  // Encodes `text` into `out`, which must have room for text.size() * MaxBytesPerUnit()
  // bytes, and sets `written`. Returns false at a character that the code page cannot hold,
  // with `written` the bytes in front of it. A surrogate pair must not be split between calls.
  virtual bool Encode(std::u16string_view text, char* out, std::size_t& written) const = 0;

  virtual std::size_t MaxBytesPerUnit() const = 0;

  // Whole-string helpers.
  std::u16string DecodeAll(std::string_view bytes) const;
  bool EncodeAll(std::u16string_view text, std::string& out) const;

 protected:
  explicit Codec(std::string charset) : charset_(std::move(charset)) {}

 private:
  std::string charset_;
};

// UTF-8, the code page of file names on POSIX.
const Codec& Utf8Codec();

inline constexpr char16_t kEscapeBase = 0xDC00;

}  // namespace tarvelin
