#pragma once

// Code pages in the core. Content is never converted: the rule runs on the file's own bytes,
// which needs only the fact that the code page keeps `;`, CR and LF apart (KeepsRuleBytesAlone,
// asked of the platform's converter through CodePage). File names on POSIX are UTF-8,
// converted losslessly (Utf8Codec): a byte that does not start a valid sequence becomes the
// lone surrogate U+DC00 + byte, and encoding turns that surrogate back into the byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelin {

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

// File names between the file system's bytes and UTF-16, with no loss either way.
class Codec {
 public:
  // Every byte sequence decodes: a byte that starts no valid sequence becomes its escape.
  std::u16string DecodeAll(std::string_view bytes) const;
  // Appends the encoding of `text` to `out`. Returns false at a unit that no byte sequence
  // decodes to (a lone surrogate, the escape of an ASCII byte), with the bytes in front of it
  // appended.
  bool EncodeAll(std::u16string_view text, std::string& out) const;
};

// UTF-8, the code page of file names on POSIX.
const Codec& Utf8Codec();

// The code unit that stands for the undecodable byte b: kEscapeBase + b.

inline constexpr char16_t kEscapeBase = 0xDC00;

}  // namespace tarvelin
