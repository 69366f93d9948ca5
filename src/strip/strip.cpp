#include "strip/strip.h"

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

}  // namespace tarvelin
