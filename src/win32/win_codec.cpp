/*
 * Decodes byte sequences of a Windows code page through MultiByteToWideChar and rejects pages that
 * the text rule cannot work on. CheckCodePage settles the page's number, then lets
 * KeepsRuleBytesAlone test a WinCodePage. Utf8ForMessage goes the other way, from UTF-16 to UTF-8.
 */
#include "win32/win_codec.h"

#include <windows.h>

#include <stdexcept>
#include <string>

#include "win32/wide.h"

namespace tarvelin::win32 {
namespace {

class WinCodePage final : public CodePage {
 public:
  explicit WinCodePage(unsigned cp) : cp_(cp) {}

  SequenceProbe Probe(const unsigned char* p, std::size_t n) const override {
    SequenceProbe r;
    // The converter rejects a lone lead byte as it rejects an invalid one.
    if (n == 1 && ::IsDBCSLeadByteEx(cp_, p[0])) {
      r.incomplete = true;
      return r;
    }
    wchar_t w[4];
    const int got = ::MultiByteToWideChar(
        cp_, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(p), static_cast<int>(n), w, 4);
    if (got <= 0) return r;
    r.units = static_cast<std::size_t>(got);
    for (std::size_t k = 0; k < r.units; ++k) r.u[k] = static_cast<char16_t>(w[k]);
    return r;
  }

 private:
  unsigned cp_;
};

}  // namespace

unsigned CodePageNumber(unsigned code_page) { return code_page == CP_ACP ? ::GetACP() : code_page; }

void CheckCodePage(unsigned code_page) {
  const unsigned cp = CodePageNumber(code_page);
  // UTF-8 would fail the size test below with its characters of up to 4 bytes, yet the bytes of
  // its longer characters are all 0x80 or above and cannot be `;`, CR or LF.
  if (cp == CP_UTF8) return;
  const std::string name = "code page " + std::to_string(cp);
  CPINFO info;
  if (!::GetCPInfo(cp, &info) || info.MaxCharSize > 2 || !KeepsRuleBytesAlone(WinCodePage(cp))) {
    throw std::runtime_error("the " + name +
                             " of this system cannot be used: in it ';', CR or LF can be part of "
                             "a character");
  }
}

std::string Utf8ForMessage(std::u16string_view s) {
  std::string out;
  const std::wstring w(s.begin(), s.end());
  // This call only measures. The length is passed explicitly, so no terminating NUL is counted;
  // empty text gives 0 and returns an empty string.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

}  // namespace tarvelin::win32
