// The stripper alone: any bytes, cut into pieces anywhere, through every way of making the
// masks that this machine has, under every syntax and option of the rule and the code pages
// whose characters may hold a quote byte, must give the byte-level model's text.
//
// Input layout: an options byte, a piece byte, then the bytes.
//   options & 0x01     --quotes
//   options & 0x02     --keep-lines
//   (options >> 2) & 3 the code page's characters: none, GBK, Big5, Shift_JIS
//   (options >> 4) & 7 the syntax: nasm, gas-x86, gas-arm, gas-aarch64, gas-riscv (5-7: nasm)
//   options & 0x80     --trim
//   piece & 0x80       --cpp
//   (piece & 0x7F) % 67 the size of the pieces (0: all at once)
// Each piece is copied into a buffer of exactly its size, so that the address sanitizer
// catches a read past it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "strip/strip.h"
#include "test_support.h"
#include "textfile/double_byte_chars.h"

namespace {

using tarvelin::MaskPath;
using tarvelin::StripOptions;

[[noreturn]] void Fail(const char* path, const char* what) {
  std::fprintf(stderr, "strip_fuzzer (%s): %s\n", path, what);
  std::abort();
}

// The bytes read again, as a file is where a line is too long to hold.
class BytesAgain final : public tarvelin::TextAhead {
 public:
  explicit BytesAgain(std::string_view bytes) : bytes_(bytes) {}
  std::size_t ReadAt(std::uint64_t offset, char* buf, std::size_t n) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t k = std::min(n, bytes_.size() - static_cast<std::size_t>(offset));
    std::copy(bytes_.data() + offset, bytes_.data() + offset + k, buf);
    return k;
  }

 private:
  std::string_view bytes_;
};

// With `hold_none`, no line is held: each is gone through as its pieces come.
std::string StripInPieces(MaskPath path, const StripOptions& options, std::string_view bytes,
                          std::size_t piece, bool hold_none = false) {
  tarvelin::TextStripper stripper(options, path);
  BytesAgain again(bytes);
  if (hold_none) stripper.ReadAheadThrough(&again, 0, 0);
  std::string text;
  if (piece == 0) piece = bytes.size() + 1;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    const std::unique_ptr<char[]> exact(new char[n]);
    std::copy(bytes.data() + at, bytes.data() + at + n, exact.get());
    stripper.Append(text, std::string_view(exact.get(), n));
  }
  stripper.Finish(text);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  static const char* const kCharsets[] = {"", "GBK", "BIG5", "SHIFT_JIS"};
  StripOptions options;
  options.quotes = (data[0] & 0x01) != 0;
  options.keep_lines = (data[0] & 0x02) != 0;
  options.chars = tarvelin::DoubleByteCharsOf(kCharsets[(data[0] >> 2) & 3]);
  static constexpr tarvelin::Syntax kSyntaxes[] = {
      tarvelin::Syntax::kNasm,       tarvelin::Syntax::kGasX86,   tarvelin::Syntax::kGasArm,
      tarvelin::Syntax::kGasAarch64, tarvelin::Syntax::kGasRiscv, tarvelin::Syntax::kNasm,
      tarvelin::Syntax::kNasm,       tarvelin::Syntax::kNasm};
  options.syntax = kSyntaxes[(data[0] >> 4) & 7];
  options.trim = (data[0] & 0x80) != 0;
  options.cpp = (data[1] & 0x80) != 0;
  const std::size_t piece = (data[1] & 0x7F) % 67;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string want = tarvelin::testing::ExpectedBytes(bytes, options);
  const struct {
    MaskPath path;
    const char* name;
  } paths[] = {{MaskPath::kScalar, "scalar"}, {MaskPath::kSse2, "SSE2"}, {MaskPath::kAvx2, "AVX2"}};
  for (const auto& p : paths) {
    if (!tarvelin::HasMaskPath(p.path)) continue;
    if (StripInPieces(p.path, options, bytes, piece) != want) {
      Fail(p.name, "text differs from the model");
    }
  }
  if (StripInPieces(MaskPath::kBest, options, bytes, piece, true) != want) {
    Fail("no line held", "text differs from the model");
  }
  return 0;
}
