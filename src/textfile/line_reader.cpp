#include "textfile/line_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/error.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// TARVELIN_NO_AVX2 builds the SSE2 path alone (to test it on a machine with AVX2).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(TARVELIN_NO_AVX2)
#include <immintrin.h>
#define TARVELIN_AVX2_DISPATCH 1
#endif

namespace tarvelin {
namespace {

// One bit per unit of u[0..64) for the CRs, and one for the LFs.
struct LineEndMasks {
  std::uint64_t cr = 0, lf = 0;
};

#if defined(__SSE2__)
inline LineEndMasks LineEndMasks64(const char16_t* u) {
  LineEndMasks m;
  const __m128i cr = _mm_set1_epi16(u'\r');
  const __m128i lf = _mm_set1_epi16(u'\n');
  for (int k = 0; k < 4; ++k) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 16 * k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 16 * k + 8));
    const auto c = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, cr), _mm_cmpeq_epi16(b, cr))));
    const auto l = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, lf), _mm_cmpeq_epi16(b, lf))));
    m.cr |= static_cast<std::uint64_t>(c) << (16 * k);
    m.lf |= static_cast<std::uint64_t>(l) << (16 * k);
  }
  return m;
}

// The masks of `words` times 64 units.
void MasksSse2(const char16_t* u, std::size_t words, LineEndMasks* out) {
  for (std::size_t w = 0; w < words; ++w) out[w] = LineEndMasks64(u + 64 * w);
}
#endif

// The same a unit at a time, for a machine without SSE2.
void MasksScalar(const char16_t* u, std::size_t words, LineEndMasks* out) {
  for (std::size_t w = 0; w < words; ++w) {
    LineEndMasks m;
    for (int k = 0; k < 64; ++k) {
      m.cr |= static_cast<std::uint64_t>(u[64 * w + k] == u'\r') << k;
      m.lf |= static_cast<std::uint64_t>(u[64 * w + k] == u'\n') << k;
    }
    out[w] = m;
  }
}

#if defined(TARVELIN_AVX2_DISPATCH)
// The same in four loads per 64 units instead of eight, where the machine has AVX2.
[[gnu::target("avx2")]] void MasksAvx2(const char16_t* u, std::size_t words, LineEndMasks* out) {
  const __m256i cr = _mm256_set1_epi16(u'\r');
  const __m256i lf = _mm256_set1_epi16(u'\n');
  for (std::size_t w = 0; w < words; ++w) {
    LineEndMasks m;
    for (int k = 0; k < 2; ++k) {
      const char16_t* p = u + 64 * w + 32 * k;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
      // packs works within 128-bit lanes; the permute puts the 32 units back in order.
      const __m256i c = _mm256_packs_epi16(_mm256_cmpeq_epi16(a, cr), _mm256_cmpeq_epi16(b, cr));
      const __m256i l = _mm256_packs_epi16(_mm256_cmpeq_epi16(a, lf), _mm256_cmpeq_epi16(b, lf));
      const auto cb =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(c, 0xD8)));
      const auto lb =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(l, 0xD8)));
      m.cr |= static_cast<std::uint64_t>(cb) << (32 * k);
      m.lf |= static_cast<std::uint64_t>(lb) << (32 * k);
    }
    out[w] = m;
  }
}
#endif

using MasksFn = void (*)(const char16_t*, std::size_t, LineEndMasks*);

MasksFn MasksFor(LineEndPath path) {
  switch (path) {
    case LineEndPath::kScalar:
      return MasksScalar;
#if defined(__SSE2__)
    case LineEndPath::kSse2:
      return MasksSse2;
#endif
#if defined(TARVELIN_AVX2_DISPATCH)
    case LineEndPath::kAvx2:
      return __builtin_cpu_supports("avx2") ? MasksAvx2 : nullptr;
#endif
    default:
      return nullptr;
  }
}

// The masks for whole words of 64 units, chosen at run time: the program is built for any
// x86-64.
MasksFn BestMasks() {
  for (LineEndPath path : {LineEndPath::kAvx2, LineEndPath::kSse2}) {
    if (MasksFn fn = MasksFor(path)) return fn;
  }
  return MasksScalar;
}

// Four entries are written for every 64 units whether there are so many or not (the count
// moves only over real ones), so that the usual case takes no branch.
std::size_t ListLineEndsWith(MasksFn make_masks, const char16_t* u, std::size_t n,
                             std::uint32_t* ends) {
  constexpr std::size_t kWords = 64;  // masks made at a time
  LineEndMasks masks[kWords];
  std::size_t k = 0;
  std::size_t i = 0;
  std::uint64_t carry = 0;  // the word before ended in a CR
  constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
  while (i + 64 <= n) {
    const std::size_t words = std::min(kWords, (n - i) / 64);
    make_masks(u + i, words, masks);
    for (std::size_t w = 0; w < words; ++w, i += 64) {
      const LineEndMasks m64 = masks[w];
      const std::uint64_t next_lf = i + 64 < n && u[i + 64] == u'\n' ? 1 : 0;
      const std::uint64_t joined_lf = m64.lf & ((m64.cr << 1) | carry);
      const std::uint64_t paired_cr = m64.cr & ((m64.lf >> 1) | (next_lf << 63));
      carry = m64.cr >> 63;
      std::uint64_t m = (m64.cr | m64.lf) & ~joined_lf;
      const auto base = static_cast<std::uint32_t>(2 * i);
      auto entry = [&](std::uint64_t bits) {
        const auto t = static_cast<unsigned>(__builtin_ctzll(bits));
        return base + 2 * t + static_cast<std::uint32_t>((paired_cr >> t) & 1);
      };
      for (int j = 0; j < 4; ++j) {
        ends[k] = entry(m | kTop);
        k += m != 0;
        m &= m - 1;
      }
      while (m != 0) {  // more than four line ends in 64 units: short lines
        ends[k++] = entry(m);
        m &= m - 1;
      }
    }
  }
  bool skip = carry != 0;  // the unit at i may be the LF of a CR LF listed already
  for (; i < n; ++i) {
    const char16_t c = u[i];
    if (skip) {
      skip = false;
      if (c == u'\n') continue;
    }
    if (c == u'\r') {
      skip = i + 1 < n && u[i + 1] == u'\n';
      ends[k++] = static_cast<std::uint32_t>(2 * i + (skip ? 1 : 0));
    } else if (c == u'\n') {
      ends[k++] = static_cast<std::uint32_t>(2 * i);
    }
  }
  return k;
}

}  // namespace

std::size_t ListLineEnds(const char16_t* u, std::size_t n, std::uint32_t* ends) {
  static const MasksFn best = BestMasks();
  return ListLineEndsWith(best, u, n, ends);
}

bool HasLineEndPath(LineEndPath path) { return MasksFor(path) != nullptr; }

std::size_t ListLineEndsBy(LineEndPath path, const char16_t* u, std::size_t n,
                           std::uint32_t* ends) {
  const MasksFn fn = MasksFor(path);
  if (fn == nullptr) throw std::invalid_argument("no such line-end path here");
  return ListLineEndsWith(fn, u, n, ends);
}

namespace {

// Bytes decoded at a time. Decoding n bytes yields at most n units, plus what was pending
// from the piece before.
constexpr std::size_t kPiece = 16 * 1024;
constexpr std::size_t kUnitRoom = kPiece + sizeof(DecodeState::pending);
// The kernel copies file data into a buffer off a page boundary at a fraction of the speed
// (several times slower on some machines).
constexpr std::align_val_t kPage{4096};

}  // namespace

void LineReader::FreeAligned::operator()(char* p) const noexcept { ::operator delete[](p, kPage); }

// Decoding a whole block at once gives the same lines as decoding line by line: a CR or LF
// byte is never part of a longer sequence in any code page that a codec accepts, so no
// sequence spans a line end.
LineReader::LineReader(std::unique_ptr<ByteSource> source, const Codec& codec, std::string path)
    : source_(std::move(source)),
      codec_(codec),
      path_(std::move(path)),
      raw_(static_cast<char*>(::operator new[](kBlock, kPage))),
      units_(new char16_t[kUnitRoom]),
      ends_(new std::uint32_t[kUnitRoom + 64]) {}

LineReader::~LineReader() = default;

std::size_t LineReader::LineInputs(std::u16string_view* lines, std::size_t max) {
  List();
  std::size_t k = 0;
  // The same cut as LineInput's fast path, over every line that ends in this piece.
  while (k < max && next_ < count_ && !skip_lf_) lines[k++] = CutListed();
  if (k > 0 || max == 0) return k;
  // A line across pieces, or the next piece: the views above would not survive that.
  if (!HaveData()) return 0;
  lines[0] = LineInputSlow();
  return 1;
}

std::u16string_view LineReader::LineInputSlow() {
  if (!HaveData()) throw PlatformError(kErrInputPastEnd, "input past end of file", 0, path_);
  bool gathering = false;
  len_ = 0;
  for (;;) {
    List();
    if (next_ < count_) {
      std::u16string_view line = CutListed();
      if (gathering) {
        Gather(line.data(), line.size());
        line = {line_.get(), len_};
      }
      return line;
    }
    Gather(units_.get() + pos_, end_ - pos_);
    gathering = true;
    pos_ = end_;
    if (!Refill()) return {line_.get(), len_};
  }
}

// Decodes the next piece of the block read last, reading another block when it is used up,
// until there are units or the file has ended; false at its end. Decoding in pieces keeps the
// units that the lines are cut from in the cache.
bool LineReader::Refill() {
  pos_ = end_ = 0;
  while (end_ == 0) {
    if (raw_pos_ == raw_end_) {
      const std::size_t r = source_->Read(raw_.get(), kBlock);
      if (r == 0) {
        at_eof_ = true;  // what waits for more bytes now stands alone
        end_ = codec_.Decode(raw_.get(), 0, units_.get(), state_, true);
        break;
      }
      raw_pos_ = 0;
      raw_end_ = r;
    }
    const std::size_t n = std::min(kPiece, raw_end_ - raw_pos_);
    end_ = codec_.Decode(raw_.get() + raw_pos_, n, units_.get(), state_, false);
    raw_pos_ += n;
  }
  count_ = next_ = 0;
  listed_ = false;
  return end_ > 0;
}

void LineReader::ListPiece() {
  count_ = ListLineEnds(units_.get(), end_, ends_.get());
  // Only the LF of a CR LF that the piece before split can lie in front of pos_ by now.
  next_ = pos_ > 0 && count_ > 0 && (ends_[0] >> 1) < pos_ ? 1 : 0;
  listed_ = true;
}

std::u16string_view LineReader::TextInput() {
  // After a piece that ended in CR, an LF next is the caller's to see: the pieces follow one
  // another as the text does. Lines cut after such a piece leave that LF out.
  if (std::exchange(text_cr_, false)) skip_lf_ = false;
  if (!HaveData()) return {};
  const std::u16string_view text(units_.get() + pos_, end_ - pos_);
  pos_ = end_;
  next_ = count_;
  if (text.back() == u'\r') skip_lf_ = text_cr_ = true;
  return text;
}

bool LineReader::HaveData() {
  for (;;) {
    if (pos_ == end_) {
      if (at_eof_ || !Refill()) return false;
    }
    if (skip_lf_) {
      skip_lf_ = text_cr_ = false;
      if (units_[pos_] == u'\n') {
        ++pos_;
        if (listed_) ++next_;
        continue;
      }
    }
    return true;
  }
}

void LineReader::Gather(const char16_t* p, std::size_t n) {
  if (len_ + n > cap_) {
    std::size_t cap = cap_ < 256 ? 256 : cap_;
    while (cap < len_ + n) cap *= 2;
    std::unique_ptr<char16_t[]> grown(new char16_t[cap]);
    if (len_ > 0) std::memcpy(grown.get(), line_.get(), len_ * sizeof(char16_t));
    line_ = std::move(grown);
    cap_ = cap;
  }
  if (n > 0) std::memcpy(line_.get() + len_, p, n * sizeof(char16_t));
  len_ += n;
}

}  // namespace tarvelin
