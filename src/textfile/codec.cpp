#include "textfile/codec.h"

#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvelin {
namespace {

constexpr bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr bool IsEscape(char16_t u) { return u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF; }

// Widens the run of ASCII bytes at the start of [in, in+n) into out; returns its length.
inline std::size_t WidenAscii(const unsigned char* in, std::size_t n, char16_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // All 16 are widened before the test: `out` has room for n units, and the units from
    // the first non-ASCII byte on are the caller's to overwrite.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
    if (const int m = _mm_movemask_epi8(v); m != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
    }
  }
#endif
  for (; i < n && in[i] < 0x80; ++i) out[i] = in[i];
  return i;
}

// Narrows the run of ASCII units at the start of [in, in+n) into out; returns its length.
inline std::size_t NarrowAscii(const char16_t* in, std::size_t n, char* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(a, b), high),
                                          _mm_setzero_si128())) != 0xFFFF) {
      break;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < n && in[i] < 0x80; ++i) out[i] = static_cast<char>(in[i]);
  return i;
}

// Drives a decoder of single sequences over a block, carrying incomplete sequences across
// blocks. `Seq(p, avail, out, units)` decodes the sequence at p: it returns the bytes used
// (escaping an invalid byte itself), or 0 when more bytes are needed to decide.
template <std::size_t kMaxSeq, typename SeqFn>
std::size_t Drive(SeqFn&& seq, bool ascii_fast, const char* in_chars, std::size_t n, char16_t* out,
                  DecodeState& state, bool final) {
  const auto* in = reinterpret_cast<const unsigned char*>(in_chars);
  std::size_t w = 0;
  std::size_t i = 0;
  if (state.count > 0) {
    unsigned char tmp[sizeof state.pending + kMaxSeq];
    const std::size_t c = state.count;
    std::memcpy(tmp, state.pending, c);
    const std::size_t m = n < kMaxSeq ? n : kMaxSeq;
    if (m > 0) std::memcpy(tmp + c, in, m);  // the final call may pass no bytes, and null
    const std::size_t t = c + m;
    std::size_t pos = 0;
    state.count = 0;
    while (pos < c) {
      std::size_t units = 0;
      const std::size_t k = seq(tmp + pos, t - pos, out + w, units);
      if (k == 0) {  // only when every input byte is already in tmp
        if (!final) {
          std::memcpy(state.pending, tmp + pos, t - pos);
          state.count = t - pos;
          return w;
        }
        out[w++] = static_cast<char16_t>(kEscapeBase + tmp[pos]);
        ++pos;
        continue;
      }
      w += units;
      pos += k;
    }
    i = pos - c;
  }
  while (i < n) {
    if (ascii_fast && in[i] < 0x80) {
      const std::size_t run = WidenAscii(in + i, n - i, out + w);
      i += run;
      w += run;
      continue;
    }
    std::size_t units = 0;
    const std::size_t k = seq(in + i, n - i, out + w, units);
    if (k == 0) {
      if (!final) {
        std::memcpy(state.pending, in + i, n - i);
        state.count = n - i;
        break;
      }
      out[w++] = static_cast<char16_t>(kEscapeBase + in[i]);
      ++i;
      continue;
    }
    w += units;
    i += k;
  }
  return w;
}

class Utf8Engine final : public Codec {
 public:
  explicit Utf8Engine(std::string name) : Codec(std::move(name)) {}

  std::size_t Decode(const char* in, std::size_t n, char16_t* out, DecodeState& state,
                     bool final) const override {
    return Drive<4>(Seq, true, in, n, out, state, final);
  }

  bool Encode(std::u16string_view text, char* out, std::size_t& written) const override {
    const char16_t* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    char* o = out;
    while (i < n) {
      const std::size_t run = NarrowAscii(p + i, n - i, o);
      i += run;
      o += run;
      if (i == n) break;
      const char32_t u = p[i];
      if (u < 0x80) {
        *o++ = static_cast<char>(u);
        ++i;
      } else if (u < 0x800) {
        *o++ = static_cast<char>(0xC0 | (u >> 6));
        *o++ = static_cast<char>(0x80 | (u & 0x3F));
        ++i;
      } else if (IsHighSurrogate(p[i]) && i + 1 < n && IsLowSurrogate(p[i + 1])) {
        // Decoding never leaves a high surrogate alone, so one with a low one is a pair.
        const char32_t c = 0x10000 + ((u - 0xD800) << 10) + (p[i + 1] - 0xDC00);
        *o++ = static_cast<char>(0xF0 | (c >> 18));
        *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
        i += 2;
      } else if (IsEscape(p[i])) {
        *o++ = static_cast<char>(u - kEscapeBase);
        ++i;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        written = static_cast<std::size_t>(o - out);
        return false;
      } else {
        *o++ = static_cast<char>(0xE0 | (u >> 12));
        *o++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (u & 0x3F));
        ++i;
      }
    }
    written = static_cast<std::size_t>(o - out);
    return true;
  }

  std::size_t MaxBytesPerUnit() const override { return 3; }

 private:
  static bool Cont(unsigned char b) { return (b & 0xC0) == 0x80; }

  static std::size_t Seq(const unsigned char* p, std::size_t avail, char16_t* out,
                         std::size_t& units) {
    const unsigned char b0 = p[0];
    units = 1;
    if (b0 < 0x80) {
      out[0] = b0;
      return 1;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out[0] = static_cast<char16_t>(kEscapeBase + b0);
      return 1;
    }
    for (std::size_t k = 1; k < len; ++k) {
      if (k >= avail) return 0;
      const unsigned char b = p[k];
      if (k == 1 ? (b < lo || b > hi) : !Cont(b)) {
        out[0] = static_cast<char16_t>(kEscapeBase + b0);
        return 1;
      }
    }
    if (len == 2) {
      out[0] = static_cast<char16_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
    } else if (len == 3) {
      out[0] = static_cast<char16_t>(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    } else {
      const char32_t c =
          ((b0 & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      out[0] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out[1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      units = 2;
    }
    return len;
  }
};

}  // namespace

bool KeepsRuleBytesAlone(const CodePage& page) {
  constexpr unsigned char kRuleBytes[] = {'\r', '\n', ';'};
  for (const unsigned char x : kRuleBytes) {
    const SequenceProbe alone = page.Probe(&x, 1);
    if (alone.units != 1 || alone.u[0] != x) return false;
  }
  // Every way of beginning a character of up to three bytes, and a rule byte after it.
  for (unsigned a = 0; a < 256; ++a) {
    const unsigned char one[1] = {static_cast<unsigned char>(a)};
    if (!page.Probe(one, 1).incomplete) continue;
    for (const unsigned char x : kRuleBytes) {
      const unsigned char two[2] = {one[0], x};
      if (page.Probe(two, 2).units > 0 || page.Probe(two, 2).incomplete) return false;
    }
    for (unsigned b = 0; b < 256; ++b) {
      const unsigned char two[2] = {one[0], static_cast<unsigned char>(b)};
      if (!page.Probe(two, 2).incomplete) continue;
      for (const unsigned char x : kRuleBytes) {
        const unsigned char three[3] = {one[0], two[1], x};
        const SequenceProbe pr = page.Probe(three, 3);
        if (pr.units > 0) return false;
        if (!pr.incomplete) continue;
        // A converter may look at the third byte only once the fourth is there (glibc's
        // GB18030 does): ask again with the fourth bytes that such pages take.
        for (const unsigned char d : {x, static_cast<unsigned char>('0'),
                                      static_cast<unsigned char>(0x40),
                                      static_cast<unsigned char>(0x81),
                                      static_cast<unsigned char>(0xA1),
                                      static_cast<unsigned char>(0xFE)}) {
          const unsigned char four[4] = {one[0], two[1], x, d};
          const SequenceProbe p4 = page.Probe(four, 4);
          if (p4.units > 0 || p4.incomplete) return false;
        }
      }
    }
  }
  // Code pages that shift into double bytes (ISO-2022): after the shift, two rule bytes would
  // be one character.
  constexpr std::string_view kShifts[] = {"\x1B$B", "\x1B$A", "\x1B$@", "\x1B$(D",
                                          "\x1B$)C\x0E", "\x1B$)A\x0E"};
  for (const std::string_view shift : kShifts) {
    for (const unsigned char x : kRuleBytes) {
      std::string seq(shift);
      seq.append(2, static_cast<char>(x));
      const SequenceProbe pr =
          page.Probe(reinterpret_cast<const unsigned char*>(seq.data()), seq.size());
      if (pr.units > 0 && (pr.units < 2 || pr.u[pr.units - 1] != x || pr.u[pr.units - 2] != x)) {
        return false;
      }
    }
  }
  return true;
}

std::unique_ptr<Codec> Codec::Utf8(std::string name) {
  return std::make_unique<Utf8Engine>(std::move(name));
}

std::u16string Codec::DecodeAll(std::string_view bytes) const {
  std::u16string out(bytes.size() + 8, u'\0');
  DecodeState st;
  const std::size_t w = Decode(bytes.data(), bytes.size(), out.data(), st, true);
  out.resize(w);
  return out;
}

bool Codec::EncodeAll(std::u16string_view text, std::string& out) const {
  const std::size_t base = out.size();
  out.resize(base + text.size() * MaxBytesPerUnit());
  std::size_t written = 0;
  const bool ok = Encode(text, out.data() + base, written);
  out.resize(base + written);
  return ok;
}

const Codec& Utf8Codec() {
  static const Utf8Engine codec("UTF-8");
  return codec;
}

}  // namespace tarvelin
