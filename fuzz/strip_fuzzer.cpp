// Any bytes, through TextStripper in pieces cut anywhere, under every option of the rule,
// every mask path and the code pages whose characters may hold a quote byte, must come out as
// the byte model says.
//
// Input layout: two selector bytes, then the text.
//   first & 0x01     --quotes
//   first & 0x02     --keep-lines
//   (first >> 2) & 3 the code page's characters: none, GBK, Big5, Shift_JIS
//   (first >> 4) & 3 the mask path: the best, scalar, SSE2, AVX2 (the best where it lacks)
//   second           the pieces: 1 + second bytes each, the last what is left

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "strip/strip.h"
#include "test_support.h"
#include "textfile/double_byte_chars.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  const unsigned first = data[0];
  const std::size_t piece = 1 + std::size_t{data[1]};
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  static const char* const kCharsets[] = {"", "GBK", "BIG5", "SHIFT_JIS"};
  static const tarvelin::MaskPath kPaths[] = {tarvelin::MaskPath::kBest,
                                              tarvelin::MaskPath::kScalar,
                                              tarvelin::MaskPath::kSse2, tarvelin::MaskPath::kAvx2};
  tarvelin::StripOptions options;
  options.quotes = (first & 0x01) != 0;
  options.keep_lines = (first & 0x02) != 0;
  options.chars = tarvelin::DoubleByteCharsOf(kCharsets[(first >> 2) & 3]);
  tarvelin::MaskPath path = kPaths[(first >> 4) & 3];
  if (!tarvelin::HasMaskPath(path)) path = tarvelin::MaskPath::kBest;

  tarvelin::TextStripper stripper(options, path);
  std::string got;
  for (std::size_t at = 0; at < text.size(); at += piece)
    stripper.Append(got, text.substr(at, piece));
  stripper.Finish(got);
  if (got != tarvelin::testing::ExpectedBytes(text, options)) {
    std::fprintf(stderr, "strip_fuzzer: the stripper differs from the model\n");
    std::abort();
  }
  return 0;
}
