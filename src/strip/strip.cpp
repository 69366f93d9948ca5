#include "strip/strip.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define TARVELIN_AVX2_DISPATCH 1
#endif

namespace tarvelin {

namespace {
// The bytes that the rule looks for, one mask each. A rule that needs another byte (a quote)
// adds it here and reads its mask beside the others; the mask makers follow the list.
enum MaskIndex : std::size_t { kCr, kLf, kMark, kMaskCount };
constexpr char kMaskBytes[kMaskCount] = {'\r', '\n', kCommentMark};
}  // namespace

struct ByteMasks {
  std::uint64_t bits[kMaskCount];
};

namespace {

void MasksScalar(const char* p, std::size_t words, ByteMasks* out) {
  for (std::size_t w = 0; w < words; ++w) {
    ByteMasks m{};
    for (std::size_t k = 0; k < 64; ++k) {
      for (std::size_t i = 0; i < kMaskCount; ++i) {
        m.bits[i] |= static_cast<std::uint64_t>(p[64 * w + k] == kMaskBytes[i]) << k;
      }
    }
    out[w] = m;
  }
}

#if defined(__SSE2__)
// SSE2 is part of every x86-64: four loads per 64 bytes.
void MasksSse2(const char* p, std::size_t words, ByteMasks* out) {
  __m128i want[kMaskCount];
  for (std::size_t i = 0; i < kMaskCount; ++i) want[i] = _mm_set1_epi8(kMaskBytes[i]);
  for (std::size_t w = 0; w < words; ++w) {
    ByteMasks m{};
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 64 * w + 16 * k));
      for (std::size_t i = 0; i < kMaskCount; ++i) {
        const auto b = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want[i])));
        m.bits[i] |= static_cast<std::uint64_t>(b) << (16 * k);
      }
    }
    out[w] = m;
  }
}
#endif

#if defined(TARVELIN_AVX2_DISPATCH)
// Two loads per 64 bytes, where the machine has AVX2.
[[gnu::target("avx2")]] void MasksAvx2(const char* p, std::size_t words, ByteMasks* out) {
  __m256i want[kMaskCount];
  for (std::size_t i = 0; i < kMaskCount; ++i) want[i] = _mm256_set1_epi8(kMaskBytes[i]);
  for (std::size_t w = 0; w < words; ++w) {
    ByteMasks m{};
    for (int k = 0; k < 2; ++k) {
      const __m256i v =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * w + 32 * k));
      for (std::size_t i = 0; i < kMaskCount; ++i) {
        const auto b =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, want[i])));
        m.bits[i] |= static_cast<std::uint64_t>(b) << (32 * k);
      }
    }
    out[w] = m;
  }
}
#endif

using MaskMaker = void (*)(const char*, std::size_t, ByteMasks*);

MaskMaker MakerFor(MaskPath path) {
  switch (path) {
    case MaskPath::kBest:
      for (const MaskPath best : {MaskPath::kAvx2, MaskPath::kSse2}) {
        if (const MaskMaker fn = MakerFor(best)) return fn;
      }
      return MasksScalar;
    case MaskPath::kScalar:
      return MasksScalar;
#if defined(__SSE2__)
    case MaskPath::kSse2:
      return MasksSse2;
#endif
#if defined(TARVELIN_AVX2_DISPATCH)
    case MaskPath::kAvx2:
      // Chosen at run time: the program is built for any x86-64.
      return __builtin_cpu_supports("avx2") ? MasksAvx2 : nullptr;
#endif
    default:
      return nullptr;
  }
}

// Copies the run [s, s+n) to o. Short runs, the most common, go as two vectors whatever
// their length, without a branch on it: `o` has room for 32 bytes more, and `readable` says
// whether 32 bytes may be read from `s`.
inline char* Copy(char* o, const char* s, std::size_t n, bool readable) {
#if defined(__SSE2__)
  if (n <= 32 && readable) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)));
    return o + n;
  }
#else
  (void)readable;
#endif
  std::memcpy(o, s, n);
  return o + n;
}

constexpr std::size_t kWordsAtOnce = 64;  // masks made ahead, in a small table
constexpr std::size_t kSlack = 32;        // bytes written past the end by Copy

// What a word of 64 bytes holds for the rule, one bit per byte.
struct Events {
  std::uint64_t mark;   // the comment marks
  std::uint64_t lone;   // a CR without its LF, an LF without its CR
  std::uint64_t term;   // the ends of lines: every CR, the lone LFs
  std::uint64_t pair;   // a CR that an LF follows
  std::uint64_t start;  // the first byte of a line
};

}  // namespace

bool HasMaskPath(MaskPath path) { return MakerFor(path) != nullptr; }

TextStripper::TextStripper(MaskPath path) : make_masks_(MakerFor(path)) {
  if (make_masks_ == nullptr) throw std::invalid_argument("no such mask path here");
}

// The events are the comment marks and the line ends. In front of a line's first mark only
// the marks and the lone ends count: a kept line that ends in CR LF goes out as it stands,
// so runs of such lines are copied whole. Past the mark only the line's end counts.
void TextStripper::Append(std::string& text, std::string_view piece) {
  const char* const u = piece.data();
  const std::size_t n = piece.size();
  if (n == 0) return;
  std::size_t c = 0;  // the first byte not yet looked at
  if (cr_pending_ && u[0] == '\n') c = 1;
  std::size_t run = c;  // in front of a mark: the first byte not yet copied
  bool keep = mode_ == Mode::kKeep;
  bool comment = mode_ == Mode::kComment;
  std::uint64_t prev_cr = 0, prev_end = in_line_ ? 0 : 1;  // bit 63 of the word before
  Events events[kWordsAtOnce];
  for (std::size_t block = 0; block < n; block += 64 * kWordsAtOnce) {
    const std::size_t bytes = std::min(64 * kWordsAtOnce, n - block);
    const std::size_t block_end = block + bytes;
    const std::size_t words = (bytes + 63) / 64;
    ByteMasks masks[kWordsAtOnce + 1];
    const std::size_t whole = bytes / 64;
    make_masks_(u + block, whole, masks);
    if (whole < words) {
      char tail[64] = {};  // NUL is none of the bytes looked for
      std::memcpy(tail, u + block + 64 * whole, bytes - 64 * whole);
      make_masks_(tail, 1, masks + whole);
    }
    masks[words] = {};
    masks[words].bits[kLf] = block_end < n && u[block_end] == '\n' ? 1 : 0;
    // The text grows by at most the bytes, plus one for each lone end (two bytes out).
    std::size_t grows = bytes + kSlack;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t cr = masks[w].bits[kCr];
      const std::uint64_t lf = masks[w].bits[kLf];
      Events& e = events[w];
      const std::uint64_t lone_lf = lf & ~((cr << 1) | prev_cr);
      e.mark = masks[w].bits[kMark];
      e.pair = cr & ((lf >> 1) | (masks[w + 1].bits[kLf] << 63));
      e.lone = (cr & ~e.pair) | lone_lf;
      e.term = cr | lone_lf;
      e.start = ((cr | lf) << 1) | prev_end;
      prev_cr = cr >> 63;
      prev_end = (cr | lf) >> 63;
      if (e.lone != 0) grows += static_cast<std::size_t>(__builtin_popcountll(e.lone));
    }
    const std::size_t old = text.size();
    text.resize(old + grows);
    char* const out = text.data() + old;
    char* o = out;
    for (std::size_t w = 0; w < words; ++w) {
      const std::size_t base = block + 64 * w;
      if (c >= base + 64) continue;  // the LF of a CR LF that ended the word before
      const Events& e = events[w];
      std::uint64_t above = c > base ? ~std::uint64_t{0} << (c - base) : ~std::uint64_t{0};
      for (;;) {
        if (keep) {
          const std::uint64_t ev = (e.mark | e.lone) & above;
          if (ev == 0) break;
          const auto t = static_cast<unsigned>(__builtin_ctzll(ev));
          const std::size_t q = base + t;
          o = Copy(o, u + run, q - run, run + 32 <= n);
          if ((e.mark >> t) & 1) [[likely]] {  // the line's first mark
            keep = false;
            comment = ((e.start >> t) & 1) == 0;
          } else {  // a lone end: CR LF stands for it
            o[0] = '\r';
            o[1] = '\n';
            o += 2;
            run = q + 1;
          }
          c = q + 1;
        } else {
          const std::uint64_t ev = e.term & above;
          if (ev == 0) break;
          const auto t = static_cast<unsigned>(__builtin_ctzll(ev));
          // The line's end; CR LF goes out unless the line started with the mark.
          o[0] = '\r';
          o[1] = '\n';
          o += comment ? 2 : 0;
          c = base + t + 1 + ((e.pair >> t) & 1);
          run = c;
          keep = true;
        }
        above = c - base >= 64 ? 0 : ~std::uint64_t{0} << (c - base);
      }
    }
    if (keep && run < block_end) {
      // What the run holds so far goes out now; it may go on into the next block.
      o = Copy(o, u + run, block_end - run, run + 32 <= n);
      run = block_end;
    }
    text.resize(old + static_cast<std::size_t>(o - out));
  }
  mode_ = keep ? Mode::kKeep : comment ? Mode::kComment : Mode::kDropped;
  in_line_ = u[n - 1] != '\r' && u[n - 1] != '\n';
  cr_pending_ = u[n - 1] == '\r';
}

void TextStripper::Finish(std::string& text) {
  if (mode_ == Mode::kComment || (mode_ == Mode::kKeep && in_line_)) text.append("\r\n", 2);
  mode_ = Mode::kKeep;
  in_line_ = false;
  cr_pending_ = false;
}

std::string StripText(std::string_view in, MaskPath path) {
  TextStripper stripper(path);
  std::string out;
  stripper.Append(out, in);
  stripper.Finish(out);
  return out;
}

}  // namespace tarvelin
