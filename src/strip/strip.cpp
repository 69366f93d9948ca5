#include "strip/strip.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvelin {

std::size_t FindCommentMark(std::u16string_view s) {
  const char16_t* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // SSE2 is part of every x86-64, so this needs no run-time dispatch.
  if (n >= 8) {
    const __m128i mark = _mm_set1_epi16(static_cast<short>(kCommentMark));
    auto first = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, mark)));
    };
    for (; i + 8 < n; i += 8) {
      if (const unsigned bits = first(i); bits != 0) return i + __builtin_ctz(bits) / 2;
    }
    // The last eight units, overlapping some already seen: those held no mark, so the
    // first one found here is the first of the line. No unit is looked at one by one.
    const unsigned bits = first(n - 8);
    return bits != 0 ? n - 8 + __builtin_ctz(bits) / 2 : std::u16string_view::npos;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == kCommentMark) return i;
  }
  return std::u16string_view::npos;
}

LineOutcome StripLine(std::u16string_view line) {
  if (!line.empty() && line.front() == kCommentMark) return {true, {}};
  const std::size_t mark = FindCommentMark(line);
  return {false, mark == std::u16string_view::npos ? line : line.substr(0, mark)};
}

void AppendStripped(std::u16string& text, std::u16string_view line) {
  const LineOutcome outcome = StripLine(line);
  if (outcome.dropped) return;
  text.append(outcome.kept);
  // One unit at a time: a two-unit append would cost a second call to memcpy.
  text.push_back(u'\r');
  text.push_back(u'\n');
}

}  // namespace tarvelin
