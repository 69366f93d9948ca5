#include "strip/strip.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

#if defined(__SSE2__)
// SSE2 is part of every x86-64, so this needs no run-time dispatch.

// One bit per unit of p[0..16) that is the comment mark.
inline unsigned MarkBits16(const char16_t* p) {
  const __m128i mark = _mm_set1_epi16(static_cast<short>(kCommentMark));
  const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mark);
  const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), mark);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
}

// The same for p[0..8).
inline unsigned MarkBits8(const char16_t* p) {
  const __m128i mark = _mm_set1_epi16(static_cast<short>(kCommentMark));
  const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mark);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, _mm_setzero_si128())));
}
#endif

// The position of the first comment mark, or npos; inlined into the line rule, which runs
// once per line.
[[gnu::always_inline]] inline std::size_t FindMark(std::u16string_view s) {
  const char16_t* p = s.data();
  const std::size_t n = s.size();
  constexpr std::size_t kNone = std::u16string_view::npos;
#if defined(__SSE2__)
  // The last window overlaps units already seen; those held no mark, so the first one
  // found there is the first of the line. No unit is looked at one by one.
  if (n >= 16) {
    std::size_t i = 0;
    for (; i + 16 < n; i += 16) {
      if (const unsigned bits = MarkBits16(p + i); bits != 0) return i + __builtin_ctz(bits);
    }
    const unsigned bits = MarkBits16(p + n - 16);
    return bits != 0 ? n - 16 + __builtin_ctz(bits) : kNone;
  }
  if (n >= 8) {
    const unsigned bits = MarkBits8(p) | (MarkBits8(p + n - 8) << (n - 8));
    return bits != 0 ? static_cast<std::size_t>(__builtin_ctz(bits)) : kNone;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] == kCommentMark) return i;
  }
  return kNone;
}

[[gnu::always_inline]] inline LineOutcome Rule(std::u16string_view line) {
  if (!line.empty() && line.front() == kCommentMark) return {true, {}};
  const std::size_t mark = FindMark(line);
  return {false, mark == std::u16string_view::npos ? line : line.substr(0, mark)};
}

}  // namespace

LineOutcome StripLine(std::u16string_view line) { return Rule(line); }

namespace {

[[gnu::always_inline]] inline void Append(std::u16string& text, std::u16string_view line) {
  const LineOutcome outcome = Rule(line);
  if (outcome.dropped) return;
  text.append(outcome.kept);
  // One unit at a time: a two-unit append would cost a second call to memcpy.
  text.push_back(u'\r');
  text.push_back(u'\n');
}

}  // namespace

void AppendStripped(std::u16string& text, std::u16string_view line) { Append(text, line); }

void AppendStripped(std::u16string& text, std::span<const std::u16string_view> lines) {
  for (const std::u16string_view line : lines) Append(text, line);
}

namespace {

// One bit per unit of 64 for the CRs, the LFs and the comment marks.
struct Masks {
  std::uint64_t cr, lf, mark;
};

inline Masks Masks64(const char16_t* u) {
  Masks m{0, 0, 0};
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi16(u'\r');
  const __m128i lf = _mm_set1_epi16(u'\n');
  const __m128i mark = _mm_set1_epi16(static_cast<short>(kCommentMark));
  for (int k = 0; k < 4; ++k) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 16 * k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 16 * k + 8));
    auto bits = [&](__m128i c) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(
                 _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, c), _mm_cmpeq_epi16(b, c)))))
             << (16 * k);
    };
    m.cr |= bits(cr);
    m.lf |= bits(lf);
    m.mark |= bits(mark);
  }
#else
  for (int k = 0; k < 64; ++k) {
    m.cr |= static_cast<std::uint64_t>(u[k] == u'\r') << k;
    m.lf |= static_cast<std::uint64_t>(u[k] == u'\n') << k;
    m.mark |= static_cast<std::uint64_t>(u[k] == kCommentMark) << k;
  }
#endif
  return m;
}

// The masks of `words` whole words from u.
void MasksSse2(const char16_t* u, std::size_t words, Masks* out) {
  for (std::size_t w = 0; w < words; ++w) out[w] = Masks64(u + 64 * w);
}

#if defined(TARVELIN_AVX2_DISPATCH)
// The same in half the loads, where the machine has AVX2.
[[gnu::target("avx2")]] void MasksAvx2(const char16_t* u, std::size_t words, Masks* out) {
  const __m256i cr = _mm256_set1_epi16(u'\r');
  const __m256i lf = _mm256_set1_epi16(u'\n');
  const __m256i mark = _mm256_set1_epi16(static_cast<short>(kCommentMark));
  for (std::size_t w = 0; w < words; ++w) {
    Masks m{0, 0, 0};
    for (int k = 0; k < 2; ++k) {
      const char16_t* p = u + 64 * w + 32 * k;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
      // packs works within 128-bit lanes; the permute puts the 32 units back in order.
      const __m256i c = _mm256_packs_epi16(_mm256_cmpeq_epi16(a, cr), _mm256_cmpeq_epi16(b, cr));
      const __m256i l = _mm256_packs_epi16(_mm256_cmpeq_epi16(a, lf), _mm256_cmpeq_epi16(b, lf));
      const __m256i s =
          _mm256_packs_epi16(_mm256_cmpeq_epi16(a, mark), _mm256_cmpeq_epi16(b, mark));
      const int shift = 32 * k;
      m.cr |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                  _mm256_movemask_epi8(_mm256_permute4x64_epi64(c, 0xD8))))
              << shift;
      m.lf |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                  _mm256_movemask_epi8(_mm256_permute4x64_epi64(l, 0xD8))))
              << shift;
      m.mark |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                    _mm256_movemask_epi8(_mm256_permute4x64_epi64(s, 0xD8))))
                << shift;
    }
    out[w] = m;
  }
}
#endif

// Chosen at run time: the program is built for any x86-64.
void WholeMasks(const char16_t* u, std::size_t words, Masks* out) {
#if defined(TARVELIN_AVX2_DISPATCH)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return MasksAvx2(u, words, out);
#endif
  MasksSse2(u, words, out);
}

// Copies the run [s, s+n) to o. Short runs, the most common, go as four vectors whatever
// their length, without a branch on it: `o` has room for 32 units more, and `readable` says
// whether 32 units may be read from `s`.
inline char16_t* Copy(char16_t* o, const char16_t* s, std::size_t n, bool readable) {
#if defined(__SSE2__)
  if (n <= 32 && readable) {
    for (int k = 0; k < 4; ++k) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8 * k),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * k)));
    }
    return o + n;
  }
#else
  (void)readable;
#endif
  std::memcpy(o, s, n * sizeof(char16_t));
  return o + n;
}

constexpr std::size_t kWordsAtOnce = 64;  // masks made ahead, in a small table
constexpr std::size_t kSlack = 32;        // units written past the end by Copy

// What a word of 64 units holds for the rule, one bit per unit.
struct Events {
  std::uint64_t mark;   // the comment marks
  std::uint64_t lone;   // a CR without its LF, an LF without its CR
  std::uint64_t term;   // the ends of lines: every CR, the lone LFs
  std::uint64_t pair;   // a CR that an LF follows
  std::uint64_t start;  // the first unit of a line
};

}  // namespace

// The events are the comment marks and the line ends. In front of a line's first mark only
// the marks and the lone ends count: a kept line that ends in CR LF goes out as it stands,
// so runs of such lines are copied whole. Past the mark only the line's end counts.
void TextStripper::Append(std::u16string& text, std::u16string_view piece) {
  const char16_t* const u = piece.data();
  const std::size_t n = piece.size();
  if (n == 0) return;
  std::size_t c = 0;  // the first unit not yet looked at
  if (cr_pending_ && u[0] == u'\n') c = 1;
  std::size_t run = c;  // in front of a mark: the first unit not yet copied
  bool keep = mode_ == Mode::kKeep;
  bool comment = mode_ == Mode::kComment;
  std::uint64_t prev_cr = 0, prev_end = in_line_ ? 0 : 1;  // bit 63 of the word before
  Events events[kWordsAtOnce];
  for (std::size_t block = 0; block < n; block += 64 * kWordsAtOnce) {
    const std::size_t units = std::min(64 * kWordsAtOnce, n - block);
    const std::size_t block_end = block + units;
    const std::size_t words = (units + 63) / 64;
    Masks masks[kWordsAtOnce + 1];
    const std::size_t whole = units / 64;
    WholeMasks(u + block, whole, masks);
    if (whole < words) {
      char16_t tail[64] = {};
      std::memcpy(tail, u + block + 64 * whole, (units - 64 * whole) * sizeof(char16_t));
      masks[whole] = Masks64(tail);
    }
    masks[words] = {0, block_end < n && u[block_end] == u'\n' ? std::uint64_t{1} : 0, 0};
    // The text grows by at most the units, plus one for each lone end (two units out).
    std::size_t grows = units + kSlack;
    for (std::size_t w = 0; w < words; ++w) {
      const Masks& m = masks[w];
      Events& e = events[w];
      const std::uint64_t lone_lf = m.lf & ~((m.cr << 1) | prev_cr);
      e.mark = m.mark;
      e.pair = m.cr & ((m.lf >> 1) | (masks[w + 1].lf << 63));
      e.lone = (m.cr & ~e.pair) | lone_lf;
      e.term = m.cr | lone_lf;
      e.start = ((m.cr | m.lf) << 1) | prev_end;
      prev_cr = m.cr >> 63;
      prev_end = (m.cr | m.lf) >> 63;
      if (e.lone != 0) grows += static_cast<std::size_t>(__builtin_popcountll(e.lone));
    }
    const std::size_t old = text.size();
    text.resize(old + grows);
    char16_t* const out = text.data() + old;
    char16_t* o = out;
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
            o[0] = u'\r';
            o[1] = u'\n';
            o += 2;
            run = q + 1;
          }
          c = q + 1;
        } else {
          const std::uint64_t ev = e.term & above;
          if (ev == 0) break;
          const auto t = static_cast<unsigned>(__builtin_ctzll(ev));
          // The line's end; CR LF goes out unless the line started with the mark.
          o[0] = u'\r';
          o[1] = u'\n';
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
  in_line_ = u[n - 1] != u'\r' && u[n - 1] != u'\n';
  cr_pending_ = u[n - 1] == u'\r';
}

void TextStripper::Finish(std::u16string& text) {
  if (mode_ == Mode::kComment || (mode_ == Mode::kKeep && in_line_)) text.append(u"\r\n", 2);
  mode_ = Mode::kKeep;
  in_line_ = false;
  cr_pending_ = false;
}

}  // namespace tarvelin
