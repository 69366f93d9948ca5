#include "textfile/codec.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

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

// Single- and double-byte code pages, the kind that the Windows ANSI code pages are: tables
// built from the platform's converter once, so that decoding costs a lookup a byte.
class Table final : public Codec {
 public:
  static std::unique_ptr<Table> Build(const std::string& name, const CodePage& dec) {
    auto t = std::unique_ptr<Table>(new Table(name));
    t->single_.fill(kInvalid);
    t->enc_.assign(0x10000, kNone);
    for (unsigned b = 0; b < 256; ++b) {
      const auto byte = static_cast<unsigned char>(b);
      const SequenceProbe pr = dec.Probe(&byte, 1);
      if (pr.units == 1 && !(pr.u[0] >= 0xD800 && pr.u[0] <= 0xDFFF)) {
        t->single_[b] = pr.u[0];
      } else if (pr.units > 0) {
        return nullptr;  // one byte, several units: not a table code page
      } else if (pr.incomplete) {
        t->lead_index_[b] = static_cast<std::uint8_t>(t->pairs_.size() / 256 + 1);
        t->pairs_.resize(t->pairs_.size() + 256, 0);
      }
    }
    for (unsigned b = 0; b < 256; ++b) {
      if (t->lead_index_[b] == 0) continue;
      char16_t* row = &t->pairs_[(t->lead_index_[b] - 1) * 256u];
      for (unsigned c = 0; c < 256; ++c) {
        const unsigned char seq[2] = {static_cast<unsigned char>(b), static_cast<unsigned char>(c)};
        const SequenceProbe pr = dec.Probe(seq, 2);
        if (pr.incomplete) return nullptr;  // three bytes or more: leave it to iconv
        // A CR or LF byte always ends a line, so it is never taken as a trail byte.
        if (pr.units == 1 && !(pr.u[0] >= 0xD800 && pr.u[0] <= 0xDFFF) && pr.u[0] != 0 &&
            c != '\r' && c != '\n') {
          row[c] = pr.u[0];
        } else if (pr.units > 0) {
          // Decodes, but not to one BMP character (say, to two): keep the bytes as escapes.
          // A code page with many such is better served by iconv itself.
          if (pr.units > 1) return nullptr;
        }
      }
    }
    // The inverse, first mapping wins; a sequence that would come back as other bytes is
    // decoded as escapes instead, so the round trip holds for every byte.
    for (unsigned b = 0; b < 256; ++b) {
      if (t->single_[b] != kInvalid && t->enc_[t->single_[b]] == kNone) t->enc_[t->single_[b]] = b;
    }
    for (unsigned b = 0; b < 256; ++b) {
      if (t->lead_index_[b] == 0) continue;
      char16_t* row = &t->pairs_[(t->lead_index_[b] - 1) * 256u];
      for (unsigned c = 0; c < 256; ++c) {
        if (row[c] == 0) continue;
        const std::uint32_t code = kPair | (b << 8) | c;
        if (t->enc_[row[c]] == kNone) t->enc_[row[c]] = code;
        if (t->enc_[row[c]] != code) row[c] = 0;
      }
    }
    for (unsigned b = 0; b < 256; ++b) {
      if (t->single_[b] != kInvalid && t->enc_[t->single_[b]] != b) t->single_[b] = kInvalid;
    }
    t->ascii_identity_ = true;
    for (unsigned b = 0; b < 0x80; ++b) {
      if (t->single_[b] != b) t->ascii_identity_ = false;
    }
    // Plain ASCII (the C locale): every other byte is an escape, sixteen at a time.
    t->ascii_only_ = t->ascii_identity_ && t->pairs_.empty();
    for (unsigned b = 0x80; b < 0x100 && t->ascii_only_; ++b) {
      if (t->single_[b] != kInvalid) t->ascii_only_ = false;
    }
    return t;
  }

  bool ascii_identity() const { return ascii_identity_; }

  std::size_t Decode(const char* in, std::size_t n, char16_t* out, DecodeState& state,
                     bool final) const override {
    if (ascii_only_ && state.count == 0) return DecodeAsciiOnly(in, n, out);
    auto seq = [this](const unsigned char* p, std::size_t avail, char16_t* o,
                      std::size_t& units) -> std::size_t {
      units = 1;
      const unsigned b = p[0];
      if (single_[b] != kInvalid) {
        o[0] = static_cast<char16_t>(single_[b]);
        return 1;
      }
      if (lead_index_[b] != 0) {
        if (avail < 2) return 0;
        const char16_t* pairs = pairs_.data();
        const char16_t u = pairs[(lead_index_[b] - 1) * 256u + p[1]];
        if (u != 0) {
          o[0] = u;
          // The rest of a run of double-byte characters (a Chinese phrase) in the same call.
          std::size_t used = 2;
          while (used + 1 < avail) {
            const unsigned lead = lead_index_[p[used]];
            if (lead == 0) break;
            const char16_t next = pairs[(lead - 1) * 256u + p[used + 1]];
            if (next == 0) break;
            o[units++] = next;
            used += 2;
          }
          return used;
        }
      }
      o[0] = static_cast<char16_t>(kEscapeBase + b);
      return 1;
    };
    return Drive<2>(seq, ascii_identity_, in, n, out, state, final);
  }

  bool Encode(std::u16string_view text, char* out, std::size_t& written) const override {
    const char16_t* p = text.data();
    const std::size_t n = text.size();
    char* o = out;
    std::size_t i = 0;
    while (i < n) {
      if (ascii_identity_) {
        const std::size_t run = NarrowAscii(p + i, n - i, o);
        i += run;
        o += run;
        if (i == n) break;
      }
      const char16_t u = p[i++];
      if (IsEscape(u)) {
        *o++ = static_cast<char>(u - kEscapeBase);
        continue;
      }
      const std::uint32_t code = enc_[u];
      if (code == kNone) {
        written = static_cast<std::size_t>(o - out);
        return false;
      }
      if (code & kPair) {
        *o++ = static_cast<char>((code >> 8) & 0xFF);
        *o++ = static_cast<char>(code & 0xFF);
      } else {
        *o++ = static_cast<char>(code);
      }
    }
    written = static_cast<std::size_t>(o - out);
    return true;
  }

  std::size_t MaxBytesPerUnit() const override { return 2; }

 private:
  static constexpr std::uint32_t kInvalid = 0xFFFFFFFF;
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  static constexpr std::uint32_t kPair = 0x10000;

  explicit Table(std::string name) : Codec(std::move(name)) { lead_index_.fill(0); }

  // Each byte is a unit of its own: ASCII as itself, any other byte b as U+DC00 + b.
  static std::size_t DecodeAsciiOnly(const char* in_chars, std::size_t n, char16_t* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(in_chars);
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i escape = _mm_set1_epi8(static_cast<char>(kEscapeBase >> 8));
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      // The high byte of each unit: 0xDC where the byte has its top bit set, else 0.
      const __m128i high = _mm_and_si128(_mm_cmplt_epi8(v, zero), escape);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, high));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, high));
    }
#endif
    for (; i < n; ++i) {
      out[i] = in[i] < 0x80 ? in[i] : static_cast<char16_t>(kEscapeBase + in[i]);
    }
    return n;
  }

  std::array<std::uint32_t, 256> single_{};
  std::array<std::uint8_t, 256> lead_index_{};  // 1-based row in pairs_, 0: not a lead byte
  std::vector<char16_t> pairs_;                 // 0: not a character
  std::vector<std::uint32_t> enc_;
  bool ascii_identity_ = false;
  bool ascii_only_ = false;  // no byte but ASCII decodes: the rest are escapes
};

// Any other code page (GB18030, EUC-JP, …): slower, one question to the platform's converter
// a character.
class ProbingCodec final : public Codec {
 public:
  ProbingCodec(std::string name, std::unique_ptr<CodePage> page)
      : Codec(std::move(name)), page_(std::move(page)) {
    ascii_identity_ = true;
    for (unsigned b = 0; b < 0x80 && ascii_identity_; ++b) {
      const auto byte = static_cast<unsigned char>(b);
      const SequenceProbe pr = page_->Probe(&byte, 1);
      ascii_identity_ = pr.units == 1 && pr.u[0] == b;
    }
  }

  std::size_t Decode(const char* in, std::size_t n, char16_t* out, DecodeState& state,
                     bool final) const override {
    auto seq = [this](const unsigned char* p, std::size_t avail, char16_t* o,
                      std::size_t& units) -> std::size_t {
      units = 1;
      for (std::size_t len = 1; len <= kMaxSeq && len <= avail; ++len) {
        // A CR or LF byte always ends a line, so no sequence runs across one.
        if (len > 1 && (p[len - 1] == '\r' || p[len - 1] == '\n')) break;
        const SequenceProbe pr = page_->Probe(p, len);
        if (pr.units > 0) {
          if (pr.units <= 2 && RoundTrips(pr, p, len)) {
            for (std::size_t k = 0; k < pr.units; ++k) o[k] = pr.u[k];
            units = pr.units;
            return len;
          }
          break;
        }
        if (!pr.incomplete) break;
        if (len == avail && avail < kMaxSeq) return 0;
      }
      o[0] = static_cast<char16_t>(kEscapeBase + p[0]);
      return 1;
    };
    return Drive<kMaxSeq>(seq, ascii_identity_, in, n, out, state, final);
  }

  bool Encode(std::u16string_view text, char* out, std::size_t& written) const override {
    char* o = out;
    std::size_t i = 0;
    std::string code;
    while (i < text.size()) {
      const char16_t u = text[i];
      if (IsEscape(u)) {
        *o++ = static_cast<char>(u - kEscapeBase);
        ++i;
        continue;
      }
      const std::size_t k = (IsHighSurrogate(u) && i + 1 < text.size()) ? 2 : 1;
      code.clear();
      if (!page_->EncodeExactly(text.data() + i, k, code) || code.size() > kMaxBytes) {
        written = static_cast<std::size_t>(o - out);
        return false;
      }
      std::memcpy(o, code.data(), code.size());
      o += code.size();
      i += k;
    }
    written = static_cast<std::size_t>(o - out);
    return true;
  }

  std::size_t MaxBytesPerUnit() const override { return kMaxBytes; }

 private:
  static constexpr std::size_t kMaxSeq = 4;
  static constexpr std::size_t kMaxBytes = 8;

  bool RoundTrips(const SequenceProbe& pr, const unsigned char* p, std::size_t len) const {
    std::string back;
    return page_->EncodeExactly(pr.u, pr.units, back) && back.size() == len &&
           std::memcmp(back.data(), p, len) == 0;
  }

  std::unique_ptr<CodePage> page_;
  bool ascii_identity_ = false;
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

std::unique_ptr<Codec> Codec::For(std::string name, std::unique_ptr<CodePage> page) {
  std::unique_ptr<Codec> codec = Table::Build(name, *page);
  if (codec == nullptr) codec = std::make_unique<ProbingCodec>(name, std::move(page));
  // Lines are split and comments found in the bytes' ASCII range.
  for (char c : {'\r', '\n', ';'}) {
    char16_t u[8];
    DecodeState st;
    if (codec->Decode(&c, 1, u, st, true) != 1 || u[0] != static_cast<char16_t>(c)) {
      throw std::invalid_argument(codec->charset() + " is not ASCII-compatible");
    }
  }
  return codec;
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
