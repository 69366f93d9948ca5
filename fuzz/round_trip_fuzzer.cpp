// The lossless conversion: any bytes decode and encode back to themselves, in whatever
// blocks they arrive, and the bytes that the rule looks at (';', CR, LF) decode as
// themselves and nothing else does.
//
// Input layout: a code page byte (% 5: ASCII, UTF-8, GBK, GB18030, BIG5), a block size byte
// (% 17; 0: all at once), then the bytes. Every buffer is exactly as large as the codec's
// contract asks, so that the address sanitizer catches a write past it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "linux/locale_codec.h"

namespace {

using tarvelin::Codec;
using tarvelin::DecodeState;

constexpr const char* kCharsets[] = {"ANSI_X3.4-1968", "UTF-8", "GBK", "GB18030", "BIG5"};
constexpr std::size_t kCount = sizeof kCharsets / sizeof kCharsets[0];

[[noreturn]] void Fail(const char* charset, const char* what) {
  std::fprintf(stderr, "round_trip_fuzzer (%s): %s\n", charset, what);
  std::abort();
}

const Codec& CodecAt(std::size_t i) {
  static const auto codecs = [] {
    std::vector<std::unique_ptr<Codec>> v;
    for (const char* cs : kCharsets) v.push_back(tarvelin::CodecForCharset(cs));
    return v;
  }();
  return *codecs[i];
}

bool IsMark(unsigned c) { return c == ';' || c == '\r' || c == '\n'; }

// With `block` 0, all bytes in one final call; otherwise blocks of that size and then a
// final call with no bytes at all (and no pointer), as a reader at the end of its file does.
std::u16string DecodeInBlocks(const Codec& codec, std::string_view bytes, std::size_t block) {
  std::u16string text;
  DecodeState state;
  auto decode = [&](const char* in, std::size_t n, bool final) {
    const std::size_t room = n + state.count;
    const auto out = std::make_unique<char16_t[]>(room == 0 ? 1 : room);
    const std::size_t w = codec.Decode(in, n, out.get(), state, final);
    if (w > room) Fail(codec.charset().c_str(), "decoded more units than it has room for");
    text.append(out.get(), w);
  };
  if (block == 0) {
    decode(bytes.data(), bytes.size(), true);
  } else {
    for (std::size_t i = 0; i < bytes.size(); i += block) {
      decode(bytes.data() + i, std::min(block, bytes.size() - i), false);
    }
    decode(nullptr, 0, true);
  }
  if (state.count != 0) Fail(codec.charset().c_str(), "bytes left over after the last block");
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  const Codec& codec = CodecAt(data[0] % kCount);
  const char* cs = codec.charset().c_str();
  const std::size_t block = data[1] % 17;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  const std::u16string text = DecodeInBlocks(codec, bytes, block);
  if (block != 0 && text != DecodeInBlocks(codec, bytes, 0)) {
    Fail(cs, "decoding depends on where the blocks end");
  }

  const std::size_t room = text.size() * codec.MaxBytesPerUnit();
  const auto out = std::make_unique<char[]>(room == 0 ? 1 : room);
  std::size_t written = 0;
  if (!codec.Encode(text, out.get(), written)) Fail(cs, "decoded text does not encode");
  if (written > room) Fail(cs, "encoded more bytes than it has room for");
  if (std::string_view(out.get(), written) != bytes) Fail(cs, "bytes do not come back");

  std::string marks_in, marks_out;
  for (unsigned char b : bytes) {
    if (IsMark(b)) marks_in.push_back(static_cast<char>(b));
  }
  for (char16_t u : text) {
    if (IsMark(u)) marks_out.push_back(static_cast<char>(u));
  }
  if (marks_in != marks_out) Fail(cs, "';', CR or LF did not decode as themselves alone");
  return 0;
}
