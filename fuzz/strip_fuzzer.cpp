// The stripper alone: any bytes, cut into pieces anywhere, through every way of making the
// masks that this machine has, must give the byte-level model's text.
//
// Input layout: a piece size byte (% 67; 0: all at once), then the bytes. Each piece is
// copied into a buffer of exactly its size, so that the address sanitizer catches a read
// past it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "strip/strip.h"
#include "test_support.h"

namespace {

using tarvelin::MaskPath;

[[noreturn]] void Fail(const char* path, const char* what) {
  std::fprintf(stderr, "strip_fuzzer (%s): %s\n", path, what);
  std::abort();
}

std::string StripInPieces(MaskPath path, std::string_view bytes, std::size_t piece) {
  tarvelin::TextStripper stripper(path);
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
  if (size == 0) return -1;
  const std::size_t piece = data[0] % 67;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string want = tarvelin::testing::ExpectedBytes(bytes);
  const struct {
    MaskPath path;
    const char* name;
  } paths[] = {{MaskPath::kScalar, "scalar"}, {MaskPath::kSse2, "SSE2"}, {MaskPath::kAvx2, "AVX2"}};
  for (const auto& p : paths) {
    if (!tarvelin::HasMaskPath(p.path)) continue;
    if (StripInPieces(p.path, bytes, piece) != want) Fail(p.name, "text differs from the model");
  }
  return 0;
}
