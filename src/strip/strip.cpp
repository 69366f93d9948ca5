#include "strip/strip.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

inline char16_t* Copy(char16_t* o, const char16_t* s, std::size_t n) {
  if (n > 32) {
    std::memcpy(o, s, n * sizeof(char16_t));
    return o + n;
  }
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
  }
#endif
  for (; i < n; ++i) o[i] = s[i];
  return o + n;
}

inline char16_t* EndLine(char16_t* o) {
  o[0] = u'\r';
  o[1] = u'\n';
  return o + 2;
}

constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);
constexpr std::size_t kWordsAtOnce = 64;  // masks made ahead, in a small table

}  // namespace

// The events of a line are its end (CR, LF) and, until the first one, its comment marks;
// between events the units are copied as runs. A kept line that ends in CR LF needs no event
// of its own beyond its CR: the run goes on through its end.
void TextStripper::Append(std::u16string& text, std::u16string_view piece) {
  const char16_t* const u = piece.data();
  const std::size_t n = piece.size();
  std::size_t c = 0;  // the first unit not yet looked at
  if (cr_pending_ && n > 0) {
    cr_pending_ = false;
    if (u[0] == u'\n') c = 1;
  }
  std::size_t run = c;                               // kKeep: the first unit not yet copied
  std::size_t line_start = in_line_ ? kNowhere : c;  // where the current line began
  Masks masks[kWordsAtOnce];
  for (std::size_t block = 0; block < n; block += 64 * kWordsAtOnce) {
    const std::size_t units = std::min(64 * kWordsAtOnce, n - block);
    const std::size_t words = (units + 63) / 64;
    // The text grows by at most the units, plus one for each lone line end (two units out).
    std::size_t grows = units;
    for (std::size_t w = 0; w < words; ++w) {
      const char16_t* p = u + block + 64 * w;
      if (64 * (w + 1) <= units) {
        masks[w] = Masks64(p);
      } else {
        char16_t tail[64] = {};
        std::memcpy(tail, p, (units - 64 * w) * sizeof(char16_t));
        masks[w] = Masks64(tail);
      }
      grows += static_cast<std::size_t>(__builtin_popcountll(masks[w].cr) +
                                        __builtin_popcountll(masks[w].lf & ~(masks[w].cr << 1)));
    }
    const std::size_t old = text.size();
    text.resize(old + grows);
    char16_t* const out = text.data() + old;
    char16_t* o = out;
    for (std::size_t w = 0; w < words; ++w) {
      const std::size_t base = block + 64 * w;
      if (c >= base + 64) continue;  // the LF of a CR LF that ended the word before
      const Masks m = masks[w];
      const std::uint64_t ends = m.cr | m.lf;
      std::uint64_t above = c > base ? ~std::uint64_t{0} << (c - base) : ~std::uint64_t{0};
      for (;;) {
        const std::uint64_t ev = (mode_ == Mode::kKeep ? ends | m.mark : ends) & above;
        if (ev == 0) break;
        const auto t = static_cast<unsigned>(__builtin_ctzll(ev));
        const std::size_t q = base + t;
        std::size_t next = q + 1;
        if ((ends >> t) & 1) {
          bool crlf = false;
          if ((m.cr >> t) & 1) {
            if (q + 1 < n) {
              crlf = u[q + 1] == u'\n';
            } else {
              cr_pending_ = true;
            }
          }
          if (crlf) ++next;
          if (mode_ == Mode::kKeep) {
            if (!crlf) {  // a lone end: the run stops, and CR LF stands for it
              o = EndLine(Copy(o, u + run, q - run));
              run = next;
            }
          } else {
            if (mode_ == Mode::kComment) o = EndLine(o);
            mode_ = Mode::kKeep;
            run = next;
          }
          line_start = next;
        } else {  // the line's first comment mark
          o = Copy(o, u + run, q - run);
          mode_ = q == line_start ? Mode::kDropped : Mode::kComment;
        }
        c = next;
        above = next - base >= 64 ? 0 : ~std::uint64_t{0} << (next - base);
      }
    }
    const std::size_t block_end = block + units;
    if (mode_ == Mode::kKeep && run < block_end) {
      // What the run holds so far goes out now; it may go on into the next block.
      o = Copy(o, u + run, block_end - run);
      run = block_end;
    }
    text.resize(old + static_cast<std::size_t>(o - out));
  }
  if (line_start != kNowhere) in_line_ = line_start < n;
}

void TextStripper::Finish(std::u16string& text) {
  if (mode_ == Mode::kComment || (mode_ == Mode::kKeep && in_line_)) text.append(u"\r\n", 2);
  mode_ = Mode::kKeep;
  in_line_ = false;
  cr_pending_ = false;
}

}  // namespace tarvelin
