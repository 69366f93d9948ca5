// The helpers of test_support.h on the Windows API, for the suites that run as Windows
// programs. Paths are UTF-8 with '/' between names, which Windows takes as it takes '\'.
// RunUnprivileged has no counterpart here: a Windows suite provokes refusals with file
// attributes and sharing modes instead.

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <stdexcept>

#include "test_support.h"

namespace tarvelin::testing {
namespace {

// wchar_t is 16 bits on Windows, so the units carry over one for one, surrogate pairs included.
// Separators stay as they are.
std::wstring W(std::string_view utf8) {
  const std::u16string u = U16(utf8);
  return std::wstring(u.begin(), u.end());
}

// Works depth first, since RemoveDirectoryW takes only an empty folder. The results of the
// deletions are not looked at: what Windows refuses to delete stays behind.
void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW f;
  const HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &f);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = f.cFileName;
      // Following ".." would carry the deletion up into the parent folder, and "." would recurse
      // without end.
      if (name == L"." || name == L"..") continue;
      // The attributes are reset before the deletion because DeleteFileW refuses a read-only file.
      const std::wstring path = dir + L"\\" + name;
      ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      // f still holds the attributes found before the reset, so its directory bit can be relied
      // on.
      if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        ::DeleteFileW(path.c_str());
      }
    } while (::FindNextFileW(h, &f));
    ::FindClose(h);
  }
  ::RemoveDirectoryW(dir.c_str());
}

}  // namespace

// CreateDirectoryW is itself the test for a free name: it fails if the folder exists, so two
// TempDirs never share one.
TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  if (n == 0) throw std::runtime_error("GetTempPathW failed");
  // A second TempDir within the same tick finds its name taken and moves on: if 5000 exists, it
  // tries 5001.
  for (unsigned i = ::GetTickCount();; ++i) {
    const std::wstring dir = std::wstring(base, n) + L"tarvelin-test-" +
                             std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(i);
    if (::CreateDirectoryW(dir.c_str(), nullptr)) {
      path_ = Utf8(std::u16string(dir.begin(), dir.end()));
      for (char& c : path_) {
        if (c == '\\') c = '/';
      }
      return;
    }
    // Only a taken name is worth another try. Any other error would repeat for every number and
    // the loop would not end.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot make a folder");
  }
}

TempDir::~TempDir() {
  std::wstring dir = W(path_);
  for (wchar_t& c : dir) {
    if (c == L'/') c = L'\\';
  }
  RemoveTree(dir);
}

std::u16string TempDir::U(std::string_view name) const { return U16(*this / name); }

// CREATE_ALWAYS empties an existing file but refuses one that is hidden or system, so a test
// writes first and sets such attributes afterwards.
void WriteBytes(const std::string& path, std::string_view bytes) {
  const HANDLE h = ::CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
  DWORD done = 0;
  const BOOL ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  ::CloseHandle(h);
  if (!ok || done != bytes.size()) throw std::runtime_error("cannot write " + path);
}

// Sharing everything lets a test read a file that is still open elsewhere, provided that the other
// handle allows reading.
std::string ReadBytes(const std::string& path) {
  const HANDLE h = ::CreateFileW(W(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot read " + path);
  std::string out;
  char buf[65536];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  ::CloseHandle(h);
  return out;
}

// True for folders as well as files, hidden ones included.
bool Exists(const std::string& path) {
  return ::GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The first call measures, the second converts. With the length passed in, n counts no terminator:
// three bytes of one Chinese character give 1. Empty input gives n = 0 and an empty string.
std::u16string U16(std::string_view utf8) {
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return std::u16string(w.begin(), w.end());
}

std::string Utf8(std::u16string_view text) {
  const std::wstring w(text.begin(), text.end());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

// Sorted, because the order of enumeration depends on the file system. A missing folder gives the
// same empty list as an empty one.
std::vector<std::string> ListFolder(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW f;
  const HANDLE h = ::FindFirstFileW(W(dir + "/*").c_str(), &f);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::u16string n(f.cFileName, f.cFileName + wcslen(f.cFileName));
    if (n != u"." && n != u"..") names.push_back(Utf8(n));
  } while (::FindNextFileW(h, &f));
  ::FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

std::string CorpusDir() { return TARVELIN_CORPUS_DIR; }
std::string FixtureDir() { return TARVELIN_FIXTURE_DIR; }

// Handles open in this process: what a file left open would raise.
int OpenFdCount() {
  // Counts every kernel handle, events and threads too, so only the difference between two counts
  // tells anything; -1 means that the count failed.
  DWORD n = 0;
  return ::GetProcessHandleCount(::GetCurrentProcess(), &n) ? static_cast<int>(n) : -1;
}

}  // namespace tarvelin::testing
