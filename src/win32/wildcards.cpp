/*
 * Expands a wildcard operand into the matching entries of its folder, with the matching, ordering
 * and case folding that this rests on. ExpandWildcards cuts the operand where LastComponent says,
 * lists the whole folder, keeps the names that MatchesWildcard takes and sorts them with
 * NameBefore. Matching and sorting work on UTF-16 units, so the pattern is converted from WTF-8 on
 * the way in and the names to WTF-8 on the way out. Listing errors come back as the return value,
 * beside the paths.
 */
#include "win32/wildcards.h"

#include <windows.h>

#include <algorithm>

#include "platform/error.h"
#include "win32/wtf8.h"

namespace tarvelin::win32 {
namespace {

constexpr std::string_view kLongPrefix = "\\\\?\\";

// Where the last component of `path` starts.
std::size_t LastComponent(std::string_view path) {
  // After \\?\ the system takes '/' for a character of the name, not a separator.
  const bool verbatim = path.substr(0, kLongPrefix.size()) == kLongPrefix;
  const std::size_t start = verbatim ? kLongPrefix.size() : 0;
  const std::size_t slash = path.find_last_of(verbatim ? "\\" : "\\/");
  // For src\*.inc the last separator is at 3, so the component starts at 4. For \\?\*.asm the last
  // backslash is the prefix's own, at 3 and so below start, and the component starts right after
  // the prefix.
  std::size_t at = slash == path.npos || slash < start ? start : slash + 1;
  // C:*.asm: the component after a drive's colon.
  if (at == 0 && path.size() >= 2 && path[1] == ':') at = 2;
  return at;
}

bool SameLetter(char16_t a, char16_t b) {
  if (a == b) return true;
  const auto* wa = reinterpret_cast<const wchar_t*>(&a);
  const auto* wb = reinterpret_cast<const wchar_t*>(&b);
  return ::CompareStringOrdinal(wa, 1, wb, 1, TRUE) == CSTR_EQUAL;
}

// `*` and `?` alone; MatchesWildcard takes the ends that cmd gives a meaning of their own.
bool Match(std::u16string_view p, std::u16string_view n) {
  // The last `*` seen and the name's position then: on a mismatch, that star takes one more.
  std::size_t pi = 0, ni = 0, star = std::u16string_view::npos, star_n = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == u'*') {
      star = pi++;
      star_n = ni;
    } else if (pi < p.size() && (p[pi] == u'?' || SameLetter(p[pi], n[ni]))) {
      ++pi;
      ++ni;
    } else if (star != std::u16string_view::npos) {
      // With *.inc against a.b.inc, the first dot matches but i fails on b, so the star takes
      // more, until it holds a.b and the rest matches. Only the latest star is retried: an earlier
      // one taking more could gain nothing.
      pi = star + 1;
      ni = ++star_n;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  return pi == p.size();
}

int Compare(std::u16string_view a, std::u16string_view b, bool ignore_case) {
  // The call returns 1, 2 or 3 for less, equal or greater, so taking off CSTR_EQUAL leaves -1, 0
  // or 1.
  return ::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()),
                                static_cast<int>(a.size()),
                                reinterpret_cast<const wchar_t*>(b.data()),
                                static_cast<int>(b.size()), ignore_case ? TRUE : FALSE) -
         CSTR_EQUAL;
}

}  // namespace

bool HasWildcards(std::string_view operand) {
  return operand.find_first_of("*?", LastComponent(operand)) != operand.npos;
}

bool MatchesWildcard(std::u16string_view pattern, std::u16string_view name) {
  const bool dotless = name.find(u'.') == name.npos;
  // With *.* and README, the pattern is cut to * and matches; a name with a dot goes on to the
  // plain match at the end.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" && dotless &&
      Match(pattern.substr(0, pattern.size() - 2), name)) {
    return true;
  }
  if (!pattern.empty() && pattern.back() == u'.') {
    return dotless && Match(pattern.substr(0, pattern.size() - 1), name);
  }
  return Match(pattern, name);
}

bool NameBefore(std::u16string_view a, std::u16string_view b) {
  const int folded = Compare(a, b, true);
  return folded != 0 ? folded < 0 : Compare(a, b, false) < 0;
}

std::string NameKey(std::string_view name) {
  std::u16string units;
  if (!FromWtf8(name, units) || units.empty()) return std::string(name);
  std::u16string upper(units.size(), u'\0');
  // The invariant mapping, unit by unit, near the file system's table: no locale's rule
  // (the Turkish dotted I), no change of length.
  const int n = ::LCMapStringEx(
      LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, reinterpret_cast<const wchar_t*>(units.data()),
      static_cast<int>(units.size()), reinterpret_cast<wchar_t*>(upper.data()),
      static_cast<int>(upper.size()), nullptr, nullptr, 0);
  // A failed call returns 0, which also differs from the length, as units is not empty here; the
  // key is then the name in its own letter case.
  if (n != static_cast<int>(units.size())) return Wtf8(units);
  return Wtf8(upper);
}

unsigned long ExpandWildcards(const std::string& operand, bool folders,
                              std::vector<std::string>& out) {
  if (!HasWildcards(operand)) {
    out.push_back(operand);
    return 0;
  }
  const std::size_t at = LastComponent(operand);
  const std::string_view folder = std::string_view(operand).substr(0, at);
  std::u16string pattern;
  DWORD err = 0;
  std::vector<std::u16string> names;
  if (!FromWtf8(std::string_view(operand).substr(at), pattern)) {
    err = ERROR_INVALID_NAME;
  } else {
    try {
      // Every entry, matched here: the system's own matching would also take short names.
      const std::wstring all = CallPath(std::string(folder) + "*");
      WIN32_FIND_DATAW found;
      const HANDLE h =
          ::FindFirstFileExW(all.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                             FIND_FIRST_EX_LARGE_FETCH);
      if (h == INVALID_HANDLE_VALUE) {
        err = ::GetLastError();
      } else {
        do {
          const std::u16string_view name(reinterpret_cast<const char16_t*>(found.cFileName));
          const DWORD attrs = found.dwFileAttributes;
          if (name == u"." || name == u"..") continue;
          if ((attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) continue;
          if (!folders && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
          if (MatchesWildcard(pattern, name)) names.emplace_back(name);
        } while (::FindNextFileW(h, &found));
        // The loop ends on any failure, and only ERROR_NO_MORE_FILES means that the folder was
        // read to its end. The error is read before FindClose, which may change it.
        if (::GetLastError() != ERROR_NO_MORE_FILES) err = ::GetLastError();
        ::FindClose(h);
      }
    } catch (const PlatformError& e) {
      err = static_cast<DWORD>(e.sys_errno());
    }
  }
  if (names.empty()) {
    out.push_back(operand);
    return err != 0 ? err : ERROR_FILE_NOT_FOUND;
  }
  std::sort(names.begin(), names.end(), NameBefore);
  for (const std::u16string& name : names) out.push_back(std::string(folder) + Wtf8(name));
  // Not 0 where the listing broke off part way: the matches found until then are still in out.
  return err;
}

}  // namespace tarvelin::win32
