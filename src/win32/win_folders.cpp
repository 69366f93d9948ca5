/*
 * Opens, lists, makes and flushes folders through Win32, keeping for each open folder a handle and
 * the path that its children are named by. A walk starts with a path whose links are followed and
 * which the system then spells out in full; from there each step adds a single name to the
 * parent's path and refuses a link. The handle must stay open while that path is in use, since it
 * keeps the folder from being renamed. Failures leave as PlatformError, save in the two queries
 * that answer false or an empty or shorter list instead.
 */
#include "win32/win_folders.h"

#include "platform/error.h"
#include "textfile/owned.h"
#include "win32/file_identity.h"
#include "win32/wide.h"
#include "win32/wildcards.h"
#include "win32/win_files.h"
#include "win32/win_reason.h"
#include "win32/wtf8.h"

namespace tarvelin::win32 {

// One table for the whole process: a pointer changed here takes effect for all later calls made
// through Api().
FolderApi& FolderCallsApi() {
  static FolderApi api;
  return api;
}

namespace {

FolderApi& Api() { return FolderCallsApi(); }

struct HandleTraits {
  using Type = HANDLE;
  // CreateFileW reports failure by INVALID_HANDLE_VALUE, not null. The value is a cast to a
  // pointer, so it cannot be constexpr.
  static inline const HANDLE kNone = INVALID_HANDLE_VALUE;
  static void Close(HANDLE h) noexcept { ::CloseHandle(h); }
};
using Handle = Owned<HandleTraits>;

[[noreturn]] void Fail(DWORD err, const std::string& path) {
  throw PlatformError(ErrorNumberFor(err), ReasonFor(err), static_cast<int>(err), path);
}

class WinFolder final : public Folders::Folder {
 public:
  WinFolder(Handle h, std::wstring path) : h_(std::move(h)), path_(std::move(path)) {}
  const std::wstring& path() const { return path_; }

 private:
  Handle h_;  // holds the folder where its path names it
  std::wstring path_;
};

// The cast is unchecked: a folder passed in must come from Open, OpenIn or MakeIn of WinFolders.
WinFolder& Of(Folders::Folder& folder) { return static_cast<WinFolder&>(folder); }

// Reading the entries and their attributes; others may read, write and add entries too, but
// neither rename the folder nor remove it.
constexpr DWORD kHoldAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// The hold works only together with FILE_LIST_DIRECTORY above: Windows does not check share modes
// for a handle that asks for attributes alone.
constexpr DWORD kHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The path as the file calls take it; a failure says the reason alone.
std::wstring Units(const std::string& bytes) {
  try {
    return CallPath(bytes);
  } catch (const PlatformError& e) {
    Fail(static_cast<DWORD>(e.sys_errno()), bytes);
  }
}

// The path that the file calls take for `name` in `parent`, a single name or nothing.
std::wstring Inside(const WinFolder& parent, const std::string& name) {
  std::u16string units;
  // The view is given its length, 3, so that the NUL is searched for too; a NUL let through would
  // end the path early at c_str() and name something else. "*" passes, which List relies on.
  if (!FromWtf8(name, units) || units.empty() || units == u"." || units == u".." ||
      units.find_first_of(std::u16string_view(u"\\/\0", 3)) != units.npos) {
    Fail(ERROR_INVALID_NAME, name);
  }
  std::wstring path = parent.path();
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path + Wide(units);
}

// The tag is looked at only with the reparse attribute set, as a listing leaves dwReserved0
// undefined without it.
bool IsLinkTag(DWORD attrs, DWORD tag) {
  return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

// The path that the system gives the folder open at `h`: links resolved, \\?\ in front.
std::wstring FinalPath(HANDLE h, const std::string& shown) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) Fail(::GetLastError(), shown);
    // On success n leaves out the closing NUL; in a buffer too small it is the size needed with
    // it. A path of 300 units thus returns 301 at first, and the second round succeeds.
    if (n < buf.size()) return buf.substr(0, n);
    buf.assign(n + 1, L'\0');
  }
}

// Opens the folder at `path` without following a link there: null where a link stands
// there, with `err` the reason where nothing or no folder does.
Handle OpenUnfollowed(const std::wstring& path, bool& link, DWORD& err) {
  link = false;
  // Backup semantics are what lets CreateFileW open a folder at all. The checks below ask the open
  // handle, not the path, so they judge the very object that is returned.
  Handle h(Api().create_file(path.c_str(), kHoldAccess, kHoldShare, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) {
    err = ::GetLastError();
    return h;
  }
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!Api().get_file_information_by_handle_ex(h.get(), FileAttributeTagInfo, &info, sizeof info)) {
    err = ::GetLastError();
    return Handle();
  }
  // Tested before the folder attribute, which a junction or a link to a folder carries as well.
  if (IsLinkTag(info.FileAttributes, info.ReparseTag)) {
    link = true;
    // Set for callers that ignore `link`: OpenIn reports a link by this error.
    err = ERROR_CANT_RESOLVE_FILENAME;
    return Handle();
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    err = ERROR_DIRECTORY;
    return Handle();
  }
  return h;
}

// The folder at `path`, links followed, or none; held where `access` lists it.
Handle OpenFollowed(const std::wstring& path, DWORD access, DWORD& err) {
  // A mere query also shares deletion, so that it hinders nobody.
  const DWORD share = access == kHoldAccess ? kHoldShare : kHoldShare | FILE_SHARE_DELETE;
  Handle h(Api().create_file(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) {
    err = ::GetLastError();
    return h;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) {
    err = ::GetLastError();
    return Handle();
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    err = ERROR_DIRECTORY;
    return Handle();
  }
  return h;
}

}  // namespace

EntryKind KindOf(const WIN32_FIND_DATAW& found) {
  const DWORD attrs = found.dwFileAttributes;
  // Links come first, so a hidden junction is kLink, not kOther; a hidden folder is kOther, not
  // kFolder.
  if (IsLinkTag(attrs, found.dwReserved0)) return EntryKind::kLink;
  const std::u16string_view name(reinterpret_cast<const char16_t*>(found.cFileName));
  if ((attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE)) != 0 ||
      IsReservedDevicePath(name)) {
    return EntryKind::kOther;
  }
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kFolder : EntryKind::kFile;
}

bool WinFolders::IsFolder(const std::string& path) {
  if (path.empty() || IsDevicePath(path)) return false;
  try {
    // Asks for attributes alone, so true does not promise that Open succeeds, which needs the
    // right to list.
    DWORD err = 0;
    return OpenFollowed(Units(path), FILE_READ_ATTRIBUTES, err).valid();
  } catch (const PlatformError&) {
    return false;
  }
}

std::unique_ptr<Folders::Folder> WinFolders::Open(const std::string& path) {
  if (path.empty()) Fail(ERROR_PATH_NOT_FOUND, path);
  if (IsDevicePath(path)) Fail(ERROR_DIRECTORY, path);
  DWORD err = 0;
  Handle h = OpenFollowed(Units(path), kHoldAccess, err);
  if (!h.valid()) Fail(err, path);
  // Asked once the folder is held. Children are named under this resolved path, not under the one
  // given.
  std::wstring final_path = FinalPath(h.get(), path);
  return std::make_unique<WinFolder>(std::move(h), std::move(final_path));
}

std::unique_ptr<Folders::Folder> WinFolders::OpenIn(Folder& parent, const std::string& name) {
  std::wstring path = Inside(Of(parent), name);
  bool link = false;
  DWORD err = 0;
  Handle h = OpenUnfollowed(path, link, err);
  if (!h.valid()) Fail(err, name);
  return std::make_unique<WinFolder>(std::move(h), std::move(path));
}

// Appends to `entries` without clearing it; entries read before a failure stay there.
void WinFolders::List(Folder& folder, std::vector<FolderEntry>& entries) {
  const std::wstring pattern = Inside(Of(folder), "*");
  WIN32_FIND_DATAW found;
  const HANDLE h =
      Api().find_first_file_ex(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                               nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return;  // a root with nothing in it
    Fail(::GetLastError(), ".");
  }
  // A search handle needs FindClose, not CloseHandle, so Handle cannot own it. This also closes it
  // when push_back or Fail throws.
  struct Closer {
    HANDLE h;
    ~Closer() { ::FindClose(h); }
  } closer{h};
  do {
    const std::u16string_view name(reinterpret_cast<const char16_t*>(found.cFileName));
    if (name == u"." || name == u"..") continue;
    entries.push_back({Wtf8(name), KindOf(found)});
  } while (Api().find_next_file(h, &found));
  // FindNextFileW returns false both at the end and on failure; only the last error tells them
  // apart, so no other call may come in between.
  if (::GetLastError() != ERROR_NO_MORE_FILES) Fail(::GetLastError(), ".");
}

std::unique_ptr<Folders::Folder> WinFolders::MakeIn(Folder& parent, const std::string& name,
                                                    Made& made) {
  std::wstring path = Inside(Of(parent), name);
  made = Made::kMade;
  // Its security from the parent's inheritable entries, as a folder made in Explorer.
  if (!Api().create_directory(path.c_str(), nullptr)) {
    // This error also comes where a file or a link stands; the open below decides which it is.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) Fail(::GetLastError(), name);
    made = Made::kFound;
  }
  bool link = false;
  DWORD err = 0;
  Handle h = OpenUnfollowed(path, link, err);
  // Must come before the test of `h`, which is invalid for a link too and would throw.
  if (link) {
    made = Made::kLink;
    return nullptr;
  }
  // Something that is no folder stood there: that it exists is the reason.
  if (!h.valid())
    Fail(made == Made::kFound && err == ERROR_DIRECTORY ? ERROR_ALREADY_EXISTS : err, name);
  return std::make_unique<WinFolder>(std::move(h), std::move(path));
}

void WinFolders::Flush(Folder& folder) {
  // A handle of its own, as FlushFileBuffers needs write access and the held one has none.
  Handle h(Api().create_file(Of(folder).path().c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) Fail(::GetLastError(), ".");
  if (!Api().flush_file_buffers(h.get())) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_INVALID_FUNCTION && err != ERROR_NOT_SUPPORTED) Fail(err, ".");
  }
}

// Identities run from the folder itself up to its root. The list is empty if the folder cannot be
// opened, and ends early at a folder whose identity cannot be read.
std::vector<FolderId> WinFolders::Ancestry(const std::string& path) {
  std::vector<FolderId> ids;
  if (path.empty() || IsDevicePath(path)) return ids;
  std::wstring at;
  try {
    DWORD err = 0;
    Handle h = OpenFollowed(Units(path), FILE_READ_ATTRIBUTES, err);
    if (!h.valid()) return ids;
    at = FinalPath(h.get(), path);
  } catch (const PlatformError&) {
    return ids;
  }
  // \\?\C:\a\b, \\?\UNC\server\share\a: the root is the drive or the share, whose folder
  // has no parent that a name can reach.
  const std::size_t unc = at.compare(0, 8, L"\\\\?\\UNC\\") == 0 ? 8 : 0;
  // The index of the backslash after the drive or share: 6 in \\?\C:\a\b, 20 in
  // \\?\UNC\server\share\a.
  std::size_t root = unc != 0 ? at.find(L'\\', at.find(L'\\', unc) + 1) : at.find(L'\\', 4);
  if (root == std::wstring::npos) root = at.size();
  for (;;) {
    const std::u16string_view units(reinterpret_cast<const char16_t*>(at.data()), at.size());
    const std::optional<FileIdentity> id = IdentityOf(units);
    if (!id) break;
    ids.push_back({id->volume, id->index});
    while (at.size() > root + 1 && at.back() == L'\\') at.pop_back();
    const std::size_t slash = at.rfind(L'\\');
    if (at.size() <= root + 1 || slash == std::wstring::npos || slash < root) break;
    at.resize(slash == root ? root + 1 : slash);
  }
  return ids;
}

// Qualified to reach the free function; the bare name would call this method again without end.
std::string WinFolders::NameKey(const std::string& name) { return win32::NameKey(name); }

}  // namespace tarvelin::win32
