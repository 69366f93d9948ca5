#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvelin::strip_detail {

// Copies the run [s, s+n) to o, 32 bytes at a time whatever its length: short runs, the most
// common, go without a branch on it, and long ones (a whole block of kept lines) without the
// string instruction that memcpy takes for them, which some processors run at a fraction of
// the speed. `o` has room for 31 bytes more, and `readable` says whether 31 bytes past the
// run may be read.
inline char* Copy(char* o, const char* s, std::size_t n, bool readable) {
#if defined(__SSE2__)
  if (readable) {
    std::size_t i = 0;
    do {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i + 16),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16)));
      i += 32;
    } while (i < n);
    return o + n;
  }
#else
  (void)readable;
#endif
  std::memcpy(o, s, n);
  return o + n;
}

}  // namespace tarvelin::strip_detail
