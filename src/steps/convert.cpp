#include "steps/convert.h"

#include <algorithm>

#include <cstdint>
#include "strip/strip.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define TARVELIN_AVX2_DISPATCH 1
#endif

namespace tarvelin {
namespace {
// The rule over 16-bit units, until the conversion runs on the file's bytes.
class WideStripper {
 public:
  void Append(std::u16string& text, std::u16string_view piece);
  void Finish(std::u16string& text);

 private:
  enum class Mode : std::uint8_t { kKeep, kComment, kDropped };
  Mode mode_ = Mode::kKeep;
  bool in_line_ = false;
  bool cr_pending_ = false;
};
// One bit per unit of 64 for the CRs, the LFs and the comment marks.
struct Masks {
  std::uint64_t cr, lf, mark;
};

inline Masks Masks64(const char16_t* u) {
  Masks m{0, 0, 0};
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi16(u'\r');
  const __m128i lf = _mm_set1_epi16(u'\n');
  const __m128i mark = _mm_set1_epi16(static_cast<short>(u';'));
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
    m.mark |= static_cast<std::uint64_t>(u[k] == u';') << k;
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
  const __m256i mark = _mm256_set1_epi16(static_cast<short>(u';'));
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
void WideStripper::Append(std::u16string& text, std::u16string_view piece) {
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

void WideStripper::Finish(std::u16string& text) {
  if (mode_ == Mode::kComment || (mode_ == Mode::kKeep && in_line_)) text.append(u"\r\n", 2);
  mode_ = Mode::kKeep;
  in_line_ = false;
  cr_pending_ = false;
}

}  // namespace tarvelin

namespace tarvelin {
namespace {

// A text with room reserved for much more than it holds (the open step's whole text) is fresh
// memory, which costs more to fault in than to convert into. The platform is told of it a
// stretch at a time, a few megabytes ahead of the writer, so that it can fault the stretch in
// on another core meanwhile, and only what the text is about to use.
class AheadOfText {
 public:
  AheadOfText(FileSystem& files, std::u16string& text)
      : files_(files), text_(text), data_(text.data()), advised_(text.size()) {}
  ~AheadOfText() {
    if (advising_) files_.AdviseLargeText(nullptr, 0);
  }
  AheadOfText(const AheadOfText&) = delete;
  AheadOfText& operator=(const AheadOfText&) = delete;

  void Advance() {
    if (text_.size() + kAhead <= advised_ || advised_ >= text_.capacity()) return;
    if (text_.data() != data_) return;  // the text moved: no more of the old memory
    const std::size_t end = std::min(text_.capacity(), text_.size() + 2 * kAhead);
    if (!advising_ && end - advised_ < 2 * kAhead) return;  // room for little: not worth it
    files_.AdviseLargeText(data_ + advised_, (end - advised_) * sizeof(char16_t));
    advised_ = end;
    advising_ = true;
  }

 private:
  static constexpr std::size_t kAhead = 4 * 1024 * 1024 / sizeof(char16_t);  // units

  FileSystem& files_;
  std::u16string& text_;
  char16_t* data_;
  std::size_t advised_;  // the units advised so far
  bool advising_ = false;
};

}  // namespace

void ConvertLines(FileSystem& files, int file_no, std::u16string& text, std::size_t piece,
                  const std::function<void(std::u16string&)>& deliver) {
  // The rule over whole stretches of decoded text: no call and no copy for each of millions
  // of lines, and the runs of kept lines copied as they are.
  WideStripper stripper;
  AheadOfText ahead(files, text);
  while (true) {
    ahead.Advance();
    const std::u16string_view stretch = files.TextInput(file_no);
    if (stretch.empty()) break;
    stripper.Append(text, stretch);
    if (piece > 0 && text.size() >= piece) deliver(text);
  }
  stripper.Finish(text);
}

}  // namespace tarvelin
