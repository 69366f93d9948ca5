#pragma once

// Doubles for the portable file core's suites: a code page of our own making, in-memory
// sources and sinks, and the inputs that the line and codec tests share. Plain C++, so the
// suites run alike on Linux and as Windows programs.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "textfile/block_reader.h"
#include "textfile/codec.h"
#include "textfile/text_writer.h"

namespace tarvelin::testing {

// A double-byte code page shaped like the Windows ANSI ones: lead bytes 0x81-0x84 (trail
// 0x40-0xFE but 0x7F), single bytes 0xA1-0xDF, undefined bytes 0x80 and 0xE0-0xFF. With
// `three_byte`, 0x8F starts sequences of three bytes.
class ToyCodePage final : public CodePage {
 public:
  explicit ToyCodePage(bool three_byte = false) : three_byte_(three_byte) {}

  SequenceProbe Probe(const unsigned char* p, std::size_t n) const override {
    SequenceProbe r;
    if (n == 0) return r;
    const unsigned b = p[0];
    if (n == 1) {
      if (const int u = Single(b); u >= 0) {
        r.units = 1;
        r.u[0] = static_cast<char16_t>(u);
      } else {
        r.incomplete = IsLead(b) || (three_byte_ && b == 0x8F);
      }
      return r;
    }
    if (IsLead(b) && n == 2 && IsTrail(p[1])) {
      r.units = 1;
      r.u[0] = static_cast<char16_t>(0x4E00 + (b - 0x81) * 0xC0 + (p[1] - 0x40));
    } else if (three_byte_ && b == 0x8F && IsTrail3(p[1])) {
      if (n == 2) {
        r.incomplete = true;
      } else if (n == 3 && IsTrail3(p[2])) {
        r.units = 1;
        r.u[0] = static_cast<char16_t>(0x6000 + (p[1] - 0xA1) * 94 + (p[2] - 0xA1));
      }
    }
    return r;
  }

 private:
  static bool IsLead(unsigned b) { return b >= 0x81 && b <= 0x84; }
  static bool IsTrail(unsigned b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }
  static bool IsTrail3(unsigned b) { return b >= 0xA1 && b <= 0xFE; }
  // The character of a byte on its own, or -1.
  static int Single(unsigned b) {
    if (b < 0x80) return static_cast<int>(b);
    if (b == 0xA1) return 0x4E00;
    if (b >= 0xA2 && b <= 0xDF) return static_cast<int>(0xFF61 + (b - 0xA2));
    return -1;
  }

  bool three_byte_;
};

// Bytes handed out at most `chunk` at a time, as a pipe or a slow disk would; read again as
// a regular file is, also `chunk` at a time.
class MemorySource final : public ByteSource, public InputRereader {
 public:
  MemorySource(std::string bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
  std::size_t Read(char* buf, std::size_t n) override {
    const std::size_t k = std::min({n, chunk_, bytes_.size() - pos_});
    if (k > 0) std::memcpy(buf, bytes_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  InputRereader* Rereader() override { return this; }
  std::size_t ReadAt(std::uint64_t offset, char* buf, std::size_t n) override {
    reread.fetch_add(1);
    if (offset >= bytes_.size()) return 0;
    const std::size_t k = std::min({n, chunk_, bytes_.size() - static_cast<std::size_t>(offset)});
    std::memcpy(buf, bytes_.data() + offset, k);
    return k;
  }
  std::atomic<int> reread{0};  // the reads at a place

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

// Keeps what it is given; with `limit` set, fails as a full disk once that many bytes are in.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  void Write(const char* p, std::size_t n) override {
    ++calls;
    if (bytes.size() + n > limit_) {
      bytes.append(p, limit_ - bytes.size());
      throw PlatformError(kErrDiskFull, "disk full", 28, "out.asm");
    }
    bytes.append(p, n);
  }
  std::string bytes;
  int calls = 0;

 private:
  std::size_t limit_;
};

inline std::string Printable(std::string_view bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      s += ch;
    } else {
      s += "\\x";
      s += hex[b >> 4];
      s += hex[b & 15];
    }
  }
  return s;
}

// Pieces that the inputs are made of: every line end, characters of each code page (whole,
// cut short, or pairs that do not round-trip), undecodable bytes. No ';': the reader's cases
// compare with the byte model, which would cut a comment.
inline const std::vector<std::string_view>& Tokens() {
  static const std::vector<std::string_view> all = {"a",
                                                    "mov ax, 1",
                                                    " ",
                                                    "\t",
                                                    "\r",
                                                    "\n",
                                                    "\r\n",
                                                    "\r\n",
                                                    "\n\r",
                                                    "\x81\x40",
                                                    "\x82\x41",
                                                    "\x84\xFE",
                                                    "\x81",
                                                    "\x81\x7F",
                                                    "\xA1",
                                                    "\xA2",
                                                    "\xDF",
                                                    "\x80",
                                                    "\xFF",
                                                    "\x8F\xA1\xA1",
                                                    "\x8F\xA1",
                                                    "\xE4\xB8\xAD",
                                                    "\xF0\x9F\x98\x80",
                                                    "\xC0\x80",
                                                    "\xED\xA0\x80",
                                                    "\xE4\xB8",
                                                    "\xF4\x90\x80\x80",
                                                    std::string_view("\0", 1)};
  return all;
}

// Equal bytes, or where they first differ: the texts here run to megabytes.
inline ::testing::AssertionResult SameBytes(std::string_view got, std::string_view want) {
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (diff.first == got.end() && diff.second == want.end()) return ::testing::AssertionSuccess();
  const auto at = static_cast<std::size_t>(diff.first - got.begin());
  return ::testing::AssertionFailure()
         << "first difference at byte " << at << " of " << got.size() << " (want " << want.size()
         << "): got \"" << Printable(got.substr(at, 16)) << "\", want \""
         << Printable(want.substr(at, 16)) << "\"";
}

// Random inputs of about `size` bytes from the tokens above, the same in every run.
inline std::string RandomInput(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, Tokens().size() - 1);
  std::string s;
  while (s.size() < size) s += Tokens()[pick(rng)];
  return s;
}

}  // namespace tarvelin::testing
