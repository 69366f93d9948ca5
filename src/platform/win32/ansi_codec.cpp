#include "platform/win32/ansi_codec.h"

#include <windows.h>

#include <stdexcept>

namespace tarvelin::win32 {
namespace {

constexpr bool IsSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }
constexpr bool IsEscape(char16_t u) { return u >= kEscapeBase + 0x80 && u <= kEscapeBase + 0xFF; }

// The one character that these bytes make in the code page, or 0 when they make none or more.
char16_t DecodeOne(unsigned cp, const char* bytes, int n) {
  wchar_t w[4];
  const int got = ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes, n, w, 4);
  if (got != 1 || w[0] == 0 || IsSurrogate(static_cast<char16_t>(w[0]))) return 0;
  return static_cast<char16_t>(w[0]);
}

// Whether `u` encodes to exactly these bytes: no best fit, no default character.
bool EncodesTo(unsigned cp, char16_t u, const char* bytes, int n) {
  const wchar_t w = static_cast<wchar_t>(u);
  char out[8];
  BOOL used_default = FALSE;
  const int got = ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, &w, 1, out, sizeof out, nullptr,
                                        &used_default);
  return got == n && !used_default &&
         std::string_view(out, static_cast<std::size_t>(got)) ==
             std::string_view(bytes, static_cast<std::size_t>(n));
}

}  // namespace

std::string Utf8ForMessage(std::u16string_view s) {
  std::string out;
  const std::wstring w(s.begin(), s.end());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

AnsiCodec::AnsiCodec(unsigned code_page)
    : code_page_(code_page == CP_ACP ? ::GetACP() : code_page) {
  CPINFO info;
  if (code_page_ == CP_UTF8) {
    utf8_ = true;
  } else if (::GetCPInfo(code_page_, &info) && info.MaxCharSize <= 2) {
    BuildTable();
  } else {
    throw std::invalid_argument("code page " + std::to_string(code_page_) +
                                " is neither single-byte, double-byte nor UTF-8");
  }
}

// Asks the code page once about every byte and every pair, so that decoding costs a lookup a
// byte. Only characters that come back as the same bytes are kept.
void AnsiCodec::BuildTable() {
  single_.fill(kNoChar);
  lead_.fill(0);
  for (unsigned b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    if (::IsDBCSLeadByteEx(code_page_, static_cast<BYTE>(b))) {
      lead_[b] = static_cast<std::uint8_t>(pairs_.size() / 256 + 1);
      pairs_.resize(pairs_.size() + 256, kNoChar);
      continue;
    }
    const char16_t u = DecodeOne(code_page_, &byte, 1);
    if (u != 0 && EncodesTo(code_page_, u, &byte, 1)) single_[b] = u;
  }
  for (unsigned b = 0; b < 128; ++b) {
    // Text without escapes in ASCII: the comment mark and the line ends must be themselves.
    if (b != 0 && single_[b] != b) {
      throw std::invalid_argument("code page " + std::to_string(code_page_) +
                                  " does not keep ASCII");
    }
  }
  single_[0] = 0;
  for (unsigned b = 0; b < 256; ++b) {
    if (lead_[b] == 0) continue;
    char16_t* row = &pairs_[(lead_[b] - 1u) * 256u];
    for (unsigned c = 1; c < 256; ++c) {
      const char seq[2] = {static_cast<char>(b), static_cast<char>(c)};
      const char16_t u = DecodeOne(code_page_, seq, 2);
      if (u != 0 && EncodesTo(code_page_, u, seq, 2)) row[c] = u;
    }
  }
}

void AnsiCodec::Decode(std::string_view bytes, std::u16string& out) const {
  if (utf8_) {
    DecodeUtf8(bytes, out);
    return;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t w = out.size();
  out.resize(w + n);  // never more units than bytes
  char16_t* o = out.data();
  for (std::size_t i = 0; i < n;) {
    const unsigned b = p[i];
    if (b < 0x80) {
      o[w++] = static_cast<char16_t>(b);
      ++i;
      continue;
    }
    if (lead_[b] != 0 && i + 1 < n) {
      const char16_t u = pairs_[(lead_[b] - 1u) * 256u + p[i + 1]];
      if (u != kNoChar) {
        o[w++] = u;
        i += 2;
        continue;
      }
    }
    // A lead byte without a valid trail byte is escaped alone; the next byte starts afresh.
    o[w++] = single_[b] != kNoChar && lead_[b] == 0 ? single_[b]
                                                    : static_cast<char16_t>(kEscapeBase + b);
    ++i;
  }
  out.resize(w);
}

void AnsiCodec::DecodeUtf8(std::string_view bytes, std::u16string& out) const {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  out.reserve(out.size() + n);
  for (std::size_t i = 0; i < n;) {
    const unsigned b0 = p[i];
    if (b0 < 0x80) {
      out.push_back(static_cast<char16_t>(b0));
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;  // range of the second byte: no overlong form, no surrogate
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const unsigned c = p[i + k];
      ok = k == 1 ? (c >= lo && c <= hi) : (c & 0xC0) == 0x80;
    }
    if (!ok) {
      out.push_back(static_cast<char16_t>(kEscapeBase + b0));
      ++i;
      continue;
    }
    char32_t c = b0 & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (p[i + k] & 0x3Fu);
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
    i += len;
  }
}

bool AnsiCodec::Encode(std::u16string_view text, std::string& out) const {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsEscape(text[i])) continue;
    if (!EncodeRun(text.substr(start, i - start), out)) return false;
    out.push_back(static_cast<char>(text[i] - kEscapeBase));
    start = i + 1;
  }
  return EncodeRun(text.substr(start), out);
}

// A run without escapes, through WideCharToMultiByte. A character without a code of its own
// (one that would become the default character or a best fit) fails the run: the bytes in
// front of it are appended, found by encoding ever shorter prefixes in halves.
bool AnsiCodec::EncodeRun(std::u16string_view run, std::string& out) const {
  if (run.empty()) return true;
  const std::wstring w(run.begin(), run.end());
  auto encode = [&](std::size_t units, std::string* into) {
    const DWORD flags = utf8_ ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL used_default = FALSE;
    BOOL* used = utf8_ ? nullptr : &used_default;
    const int len = static_cast<int>(units);
    const int need =
        ::WideCharToMultiByte(code_page_, flags, w.data(), len, nullptr, 0, nullptr, used);
    if (need <= 0 || used_default) return false;
    if (into != nullptr) {
      const std::size_t at = into->size();
      into->resize(at + static_cast<std::size_t>(need));
      ::WideCharToMultiByte(code_page_, flags, w.data(), len, into->data() + at, need, nullptr,
                            nullptr);
    }
    return true;
  };
  if (encode(w.size(), &out)) return true;
  // The longest prefix that encodes, not splitting a surrogate pair.
  std::size_t good = 0, bad = w.size();
  while (bad - good > 1) {
    const std::size_t mid = good + (bad - good) / 2;
    (encode(mid, nullptr) ? good : bad) = mid;
  }
  if (good > 0 && run[good - 1] >= 0xD800 && run[good - 1] <= 0xDBFF) --good;
  if (good > 0) encode(good, &out);
  return false;
}

}  // namespace tarvelin::win32
