#pragma once

// Code pages in the core. Content is never converted: the rule runs on the file's own bytes,
// which needs only the fact that the code page keeps `;`, CR and LF apart (KeepsRuleBytesAlone,
// asked of the platform's converter through CodePage). File names on POSIX are UTF-8,
// converted losslessly (Utf8Codec): a byte that does not start a valid sequence becomes the
// lone surrogate U+DC00 + byte, and encoding turns that surrogate back into the byte.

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

// What a byte sequence decodes to on its own, as the platform's converter tells it.
struct SequenceProbe {
  std::size_t units = 0;  // 0: not one complete character
  char16_t u[4] = {};
  bool incomplete = false;  // more bytes might make it one
};

// A platform's converter for one code page (iconv, MultiByteToWideChar), asked what it makes
// of short sequences of bytes.
class CodePage {
 public:
  virtual ~CodePage() = default;
  // The bytes [p, p+n) decoded alone, as one piece.
  virtual SequenceProbe Probe(const unsigned char* p, std::size_t n) const = 0;
};

// Whether `page` keeps `;`, CR and LF out of its multibyte characters: each is itself on
// its own, and none completes a character that other bytes begin. The line rule runs on the
// file's bytes only under a code page that does (every one that the programs support).
bool KeepsRuleBytesAlone(const CodePage& page);

class Codec {
 public:
  virtual ~Codec() = default;

  // UTF-8 under this name.
  static std::unique_ptr<Codec> Utf8(std::string name);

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

// The code unit that stands for the undecodable byte b: kEscapeBase + b.

inline constexpr char16_t kEscapeBase = 0xDC00;

}  // namespace tarvelin
