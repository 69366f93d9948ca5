/*
 * Decides whether a character set can be used when ';', CR and LF are looked for as plain bytes.
 * UTF-8 passes by name alone; for another set, an iconv conversion to UTF-16LE is wrapped as a
 * CodePage and handed to KeepsRuleBytesAlone. A name unknown to iconv, or a page that fails the
 * test, ends in a std::runtime_error. The locale's name comes from nl_langinfo, so setlocale must
 * have run first, or the "C" locale is judged.
 */
#include "linux/locale_codec.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <stdexcept>

namespace tarvelin {
namespace {

// Owns an iconv descriptor.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of [in, in+n) from a fresh state; returns the bytes produced, or -1 with
  // errno. `used` tells how much input was taken.
  long Convert(const void* in, std::size_t n, void* out, std::size_t room, std::size_t& used) {
    // Drops any shift state left by an earlier call, so that one probe cannot affect the next.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* ip = static_cast<char*>(const_cast<void*>(in));
    char* op = static_cast<char*>(out);
    std::size_t il = n, ol = room;
    const std::size_t r = iconv(cd_, &ip, &il, &op, &ol);
    used = n - il;
    if (r == static_cast<std::size_t>(-1)) return -1;
    return static_cast<long>(room - ol);
  }

 private:
  iconv_t cd_;
};

class IconvCodePage final : public CodePage {
 public:
  explicit IconvCodePage(const std::string& name) : dec_("UTF-16LE", name.c_str()) {}
  bool ok() const { return dec_.ok(); }

  SequenceProbe Probe(const unsigned char* p, std::size_t n) const override {
    SequenceProbe r;
    unsigned char buf[16];
    std::size_t used = 0;
    const long got = dec_.Convert(p, n, buf, sizeof buf, used);
    if (got < 0) {
      // EINVAL means that the input ends inside a character; other errors leave `incomplete` as it
      // was.
      r.incomplete = errno == EINVAL;
      return r;
    }
    if (used != n) return r;
    r.units = static_cast<std::size_t>(got) / 2;
    if (r.units > 4) r.units = 0;
    for (std::size_t k = 0; k < r.units; ++k) {
      // Low byte first: 2D 4E gives 0x4E2D.
      r.u[k] = static_cast<char16_t>(buf[2 * k] | (buf[2 * k + 1] << 8));
    }
    return r;
  }

 private:
  // Mutable because converting changes the descriptor's state even in the const Probe; two threads
  // must not probe one page at once.
  mutable Iconv dec_;
};

bool IsUtf8Name(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  return s == "UTF-8" || s == "UTF8";
}

}  // namespace

std::string LocaleCharset() {
  const char* cs = nl_langinfo(CODESET);
  return cs != nullptr && *cs != '\0' ? cs : "ANSI_X3.4-1968";
}

void CheckLocaleCodePage() { CheckCodePage(LocaleCharset()); }

void CheckCodePage(const std::string& charset) {
  // In UTF-8 the bytes of a multibyte character are all 0x80 or above, so none can equal ';', CR
  // or LF.
  if (IsUtf8Name(charset)) return;
  const IconvCodePage page(charset);
  if (!page.ok()) {
    throw std::runtime_error("the code page " + charset + " of this locale is unknown to iconv");
  }
  if (!KeepsRuleBytesAlone(page)) {
    throw std::runtime_error("the code page " + charset +
                             " of this locale cannot be used: in it ';', CR or LF can be part "
                             "of a character; choose a locale in UTF-8, GBK or another code "
                             "page that keeps them apart");
  }
}

}  // namespace tarvelin
