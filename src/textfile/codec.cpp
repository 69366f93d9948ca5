#include "textfile/codec.h"

#include <string>

namespace tarvelin {
namespace {

constexpr bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr bool IsEscape(char16_t u) { return u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF; }

// Narrows the run of ASCII units at the start of [in, in+n) into out; returns its length.
inline std::size_t NarrowAscii(const char16_t* in, std::size_t n, char* out) {
  std::size_t i = 0;
  for (; i < n && in[i] < 0x80; ++i) out[i] = static_cast<char>(in[i]);
  return i;
}

bool Cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the sequence at p, of which `avail` bytes are there, into out (`units` of it).
// Returns the bytes used: one for a byte that starts no valid sequence, which becomes its
// escape.
std::size_t DecodeSequence(const unsigned char* p, std::size_t avail, char16_t* out,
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
    len = 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = k < avail ? p[k] : 0;  // cut short: as an invalid byte
    if (k == 1 ? (b < lo || b > hi) : !Cont(b)) {
      len = 0;
      break;
    }
  }
  if (len == 0) {
    out[0] = static_cast<char16_t>(kEscapeBase + b0);
    return 1;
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
        for (const unsigned char d :
             {x, static_cast<unsigned char>('0'), static_cast<unsigned char>(0x40),
              static_cast<unsigned char>(0x81), static_cast<unsigned char>(0xA1),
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
  constexpr std::string_view kShifts[] = {"\x1B$B",  "\x1B$A",      "\x1B$@",
                                          "\x1B$(D", "\x1B$)C\x0E", "\x1B$)A\x0E"};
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

std::u16string Codec::DecodeAll(std::string_view bytes) const {
  // Never more units than bytes: a pair of units takes four bytes.
  std::u16string out(bytes.size(), u'\0');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t w = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t units = 0;
    i += DecodeSequence(in + i, bytes.size() - i, out.data() + w, units);
    w += units;
  }
  out.resize(w);
  return out;
}

bool Codec::EncodeAll(std::u16string_view text, std::string& out) const {
  const std::size_t base = out.size();
  out.resize(base + text.size() * 3);  // at most three bytes a unit
  const char16_t* p = text.data();
  const std::size_t n = text.size();
  char* const start = out.data() + base;
  char* o = start;
  bool ok = true;
  for (std::size_t i = 0; i < n;) {
    const std::size_t run = NarrowAscii(p + i, n - i, o);
    i += run;
    o += run;
    if (i == n) break;
    const char32_t u = p[i];
    if (u < 0x800) {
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
      ok = false;
      break;
    } else {
      *o++ = static_cast<char>(0xE0 | (u >> 12));
      *o++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (u & 0x3F));
      ++i;
    }
  }
  out.resize(base + static_cast<std::size_t>(o - start));
  return ok;
}

const Codec& Utf8Codec() {
  static const Codec codec;
  return codec;
}

}  // namespace tarvelin
