#pragma once

// Lossless conversion between the bytes of a Windows code page (the ANSI code page by
// default) and UTF-16, on MultiByteToWideChar and WideCharToMultiByte.
//
// A byte that does not start a valid character of the code page decodes to the lone surrogate
// U+DC00 + byte, and that surrogate encodes back to the byte. A sequence whose character would
// encode to other bytes (a best fit) decodes the same way, so bytes -> text -> bytes gives back
// every byte. ASCII bytes decode as themselves, so the comment mark and the line ends are
// never part of an escape.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::win32 {

inline constexpr char16_t kEscapeBase = 0xDC00;

class AnsiCodec {
 public:
  // CP_ACP (0) means the system's ANSI code page, as GetACP() tells it.
  explicit AnsiCodec(unsigned code_page = 0);

  unsigned code_page() const { return code_page_; }

  // Decodes `bytes` whole and appends the text to `out`. Never fails.
  void Decode(std::string_view bytes, std::u16string& out) const;

  // Encodes `text` and appends the bytes to `out`. Returns false at the first character that
  // the code page cannot hold, with the bytes in front of it appended.
  bool Encode(std::u16string_view text, std::string& out) const;

 private:
  void BuildTable();
  void DecodeUtf8(std::string_view bytes, std::u16string& out) const;
  bool EncodeRun(std::u16string_view run, std::string& out) const;

  unsigned code_page_;
  bool utf8_ = false;
  // Single bytes: the character, or kNoChar. Lead bytes: index + 1 into pairs_, else 0.
  static constexpr char16_t kNoChar = 0xFFFF;
  std::array<char16_t, 256> single_{};
  std::array<std::uint8_t, 256> lead_{};
  std::vector<char16_t> pairs_;  // 256 per lead byte; kNoChar where the pair is no character
};

}  // namespace tarvelin::win32
