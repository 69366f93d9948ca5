// The folders of a tree's walk on the Windows API: kinds, links never followed, folders made
// and flushed, identities up to the root.

#include "win32/win_folders.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/error.h"
#include "test_support.h"
#include "win32/file_identity.h"
#include "win32/wtf8.h"

namespace tarvelin::win32 {
namespace {

using tarvelin::testing::TempDir;
using tarvelin::testing::WriteBytes;

// With one kind of separator the paths can also be put behind \\?\, where a slash is no separator.
std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::wstring W(const std::string& bytes) { return CallPath(bytes); }

// The reason that a failure gives.
template <typename F>
std::string ReasonOf(F f) {
  // Only a PlatformError becomes text; another exception goes on to the test framework and fails
  // the test.
  try {
    f();
  } catch (const PlatformError& e) {
    return e.what();
  }
  return "no failure";
}

// Takes a copy and sorts it, as the order of a listing is the file system's affair. std::string
// compares bytes as unsigned, so a name that begins with 0xE9 comes after "sub".
std::vector<FolderEntry> Sorted(std::vector<FolderEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

struct KindCase {
  DWORD attrs;
  DWORD tag;
  const wchar_t* name;
  EntryKind kind;
};

TEST(WinFoldersTest, EntriesAreOfTheKindTheyAreThemselves) {
  constexpr DWORD kDir = FILE_ATTRIBUTE_DIRECTORY, kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  // A reparse point is a link by its tag, not by the attribute alone. Hidden, system and device
  // names come out as kOther, folders included; read-only changes nothing.
  const KindCase cases[] = {
      {FILE_ATTRIBUTE_ARCHIVE, 0, L"a.asm", EntryKind::kFile},
      {FILE_ATTRIBUTE_READONLY, 0, L"r.asm", EntryKind::kFile},
      {kDir, 0, L"src", EntryKind::kFolder},
      {kDir | kReparse, IO_REPARSE_TAG_SYMLINK, L"to-src", EntryKind::kLink},
      {kDir | kReparse, IO_REPARSE_TAG_MOUNT_POINT, L"junction", EntryKind::kLink},
      {kReparse, IO_REPARSE_TAG_SYMLINK, L"to-a.asm", EntryKind::kLink},
      // Reparse points that hold the file itself: a cloud placeholder, deduplicated data.
      {kReparse | FILE_ATTRIBUTE_ARCHIVE, 0x9000001AUL, L"cloud.asm", EntryKind::kFile},
      {kDir | kReparse, 0x80000013UL, L"dedup", EntryKind::kFolder},
      {FILE_ATTRIBUTE_HIDDEN, 0, L"h.asm", EntryKind::kOther},
      {kDir | FILE_ATTRIBUTE_SYSTEM, 0, L"System Volume Information", EntryKind::kOther},
      {FILE_ATTRIBUTE_ARCHIVE, 0, L"nul.asm", EntryKind::kOther},
      {kDir, 0, L"COM1", EntryKind::kOther},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(Wtf8(std::u16string(c.name, c.name + std::wcslen(c.name))));
    WIN32_FIND_DATAW found{};
    found.dwFileAttributes = c.attrs;
    found.dwReserved0 = c.tag;
    std::wcscpy(found.cFileName, c.name);
    EXPECT_EQ(KindOf(found), c.kind);
  }
}

class WinFoldersTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = Backslashed(dir_.path());
    src_ = root_ + "\\src";
    ASSERT_TRUE(::CreateDirectoryW(W(src_).c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(W(src_ + "\\sub").c_str(), nullptr));
    WriteBytes(src_ + "\\a.asm", "a");
    WriteBytes(src_ + "\\\xE9\x95\xBF.inc", "b");  // 长
    WriteBytes(src_ + "\\hidden.asm", "c");
    ::SetFileAttributesW(W(src_ + "\\hidden.asm").c_str(), FILE_ATTRIBUTE_HIDDEN);
  }
  // Runs before dir_ is destroyed, so the hidden file is back to normal when the temporary folder
  // goes.
  void TearDown() override {
    ::SetFileAttributesW(W(src_ + "\\hidden.asm").c_str(), FILE_ATTRIBUTE_NORMAL);
  }

  TempDir dir_;
  std::string root_, src_;
  WinFolders folders_;
};

TEST_F(WinFoldersTreeTest, ListsOpensAndRefusesWhatIsNoFolder) {
  EXPECT_TRUE(folders_.IsFolder(src_));
  EXPECT_TRUE(folders_.IsFolder(dir_.path() + "/src/"));
  EXPECT_FALSE(folders_.IsFolder(src_ + "\\a.asm"));
  EXPECT_FALSE(folders_.IsFolder(src_ + "\\missing"));
  EXPECT_FALSE(folders_.IsFolder("NUL"));
  const std::unique_ptr<Folders::Folder> src = folders_.Open(src_);
  std::vector<FolderEntry> entries;
  folders_.List(*src, entries);
  // In the order that Sorted gives. The hidden file is listed as kOther, not left out, and . and
  // .. do not appear.
  const std::vector<std::pair<std::string, EntryKind>> want = {
      {"a.asm", EntryKind::kFile},
      {"hidden.asm", EntryKind::kOther},
      {"sub", EntryKind::kFolder},
      {"\xE9\x95\xBF.inc", EntryKind::kFile}};
  std::vector<std::pair<std::string, EntryKind>> got;
  for (const FolderEntry& e : Sorted(entries)) got.emplace_back(e.name, e.kind);
  EXPECT_EQ(got, want);

  const std::unique_ptr<Folders::Folder> sub = folders_.OpenIn(*src, "sub");
  entries.clear();
  folders_.List(*sub, entries);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(ReasonOf([&] { folders_.OpenIn(*src, "a.asm"); }), "Not a directory");
  EXPECT_EQ(ReasonOf([&] { folders_.OpenIn(*src, "missing"); }), "No such file or directory");
  EXPECT_EQ(ReasonOf([&] { folders_.Open(src_ + "\\a.asm"); }), "Not a directory");
  // OpenIn takes a single name, not a path. sub\.. would lead to src, a folder that stands, so the
  // refusal must come from the name itself; a\xFF is refused as bytes that are no WTF-8.
  for (const char* name : {"..", ".", "sub\\..", "sub/x", "", "a\xFF"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReasonOf([&] { folders_.OpenIn(*src, name); }), "Invalid argument");
  }
}

TEST_F(WinFoldersTreeTest, AnOpenFolderKeepsItsName) {
  // The open handle in src is what blocks the rename, so it has to live through the call below. A
  // walk can thus rely on the path of a folder it holds open.
  const std::unique_ptr<Folders::Folder> src = folders_.Open(src_);
  EXPECT_FALSE(::MoveFileW(W(src_).c_str(), W(root_ + "\\moved").c_str()));
  // Files in it come and go as ever.
  WriteBytes(src_ + "\\new.asm", "n");
  EXPECT_TRUE(::DeleteFileW(W(src_ + "\\new.asm").c_str()));
}

TEST_F(WinFoldersTreeTest, MakesFoldersOrTakesThoseThatStand) {
  const std::unique_ptr<Folders::Folder> root = folders_.Open(root_);
  Folders::Made made;
  const std::unique_ptr<Folders::Folder> out =
      folders_.MakeIn(*root, "\xE8\xBE\x93\xE5\x87\xBA", made);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(made, Folders::Made::kMade);
  const std::unique_ptr<Folders::Folder> deeper = folders_.MakeIn(*out, "sub", made);
  ASSERT_NE(deeper, nullptr);
  EXPECT_EQ(made, Folders::Made::kMade);
  // A flush that fails throws, so coming through these two lines is the check.
  folders_.Flush(*deeper);
  folders_.Flush(*out);
  EXPECT_TRUE(folders_.IsFolder(root_ + "\\\xE8\xBE\x93\xE5\x87\xBA\\sub"));
  // A folder that stands is opened like a new one and told apart by kFound; a file in its place is
  // a failure.
  EXPECT_NE(folders_.MakeIn(*root, "src", made), nullptr);
  EXPECT_EQ(made, Folders::Made::kFound);
  const std::unique_ptr<Folders::Folder> src = folders_.Open(src_);
  EXPECT_EQ(ReasonOf([&] { folders_.MakeIn(*src, "a.asm", made); }), "File exists");
  EXPECT_EQ(ReasonOf([&] { folders_.MakeIn(*src, "no\\such", made); }), "Invalid argument");
}

TEST_F(WinFoldersTreeTest, AncestryRunsUpToTheRootByIdentity) {
  const std::vector<FolderId> ids = folders_.Ancestry(src_ + "\\sub");
  // Makes the indexes 0 to 2 valid and leaves at least one folder above root_ for back().
  ASSERT_GE(ids.size(), 4u);  // sub, src, the test's folder, …, the drive's root
  auto id_of = [](const std::string& path) {
    const std::optional<FileIdentity> id = IdentityOf(testing::U16(path));
    return id ? FolderId{id->volume, id->index} : FolderId{};
  };
  EXPECT_EQ(ids[0], id_of(src_ + "\\sub"));
  EXPECT_EQ(ids[1], id_of(src_));
  EXPECT_EQ(ids[2], id_of(root_));
  EXPECT_EQ(ids.back(), id_of(root_.substr(0, 3)));  // C:\ or Z:\, as the folder lies
  // Identity does not depend on spelling: the prefix and the backslash at the end give the same
  // list. What is no folder gives an empty list, without a failure.
  EXPECT_EQ(folders_.Ancestry("\\\\?\\" + src_ + "\\sub\\"), ids);
  EXPECT_TRUE(folders_.Ancestry(src_ + "\\a.asm").empty());
  EXPECT_TRUE(folders_.Ancestry(src_ + "\\missing").empty());
  EXPECT_TRUE(folders_.Ancestry("CON").empty());
}

// What the folder flush met, through the seam under it: the folder it was asked of, and the
// answer that it gives.
struct FlushSeen {
  std::wstring path;
  DWORD answer = 0;  // 0: the real flush
} g_flush;

// Takes its answer from g_flush and leaves the path there, since a plain function pointer can
// carry no state of its own.
BOOL WINAPI WatchedFlush(HANDLE h) {
  wchar_t path[1024];
  const DWORD n = ::GetFinalPathNameByHandleW(h, path, 1024, 0);
  // The call returns the length on success, 0 on failure, and the size needed when the buffer is
  // too small; in the last two cases the path is left empty.
  g_flush.path.assign(path, n < 1024 ? n : 0);
  if (g_flush.answer == 0) return ::FlushFileBuffers(h);
  ::SetLastError(g_flush.answer);
  return FALSE;
}

struct FlushCase {
  DWORD answer;
  const char* reason;  // empty: flushed, or nothing more to do there
};

TEST_F(WinFoldersTreeTest, AFlushIsOfTheFolderItselfAndOnlyAFileSystemWithoutOneLetsItBe) {
  // A reference to the table that WinFolders calls through, so the change reaches folders_, which
  // was made earlier.
  FolderApi& api = FolderCallsApi();
  const FolderApi real = api;
  api.flush_file_buffers = WatchedFlush;
  // Puts the real calls back on each way out, also when an ASSERT returns early; otherwise later
  // tests in this program would run on the hook.
  struct Restore {
    FolderApi& api;
    FolderApi real;
    ~Restore() { api = real; }
  } restore{api, real};
  const std::unique_ptr<Folders::Folder> src = folders_.Open(src_);
  // The first two errors say that the file system has no folder flush, and are passed over; a
  // device error, a full disk or a denied access must reach the caller.
  const FlushCase cases[] = {
      {0, ""},
      {ERROR_INVALID_FUNCTION, ""},
      {ERROR_NOT_SUPPORTED, ""},
      {ERROR_IO_DEVICE, "Input/output error"},
      {ERROR_DISK_FULL, "No space left on device"},
      {ERROR_ACCESS_DENIED, "Permission denied"},
  };
  for (const FlushCase& c : cases) {
    SCOPED_TRACE(c.answer);
    g_flush = {L"", c.answer};
    EXPECT_EQ(ReasonOf([&] { folders_.Flush(*src); }), *c.reason ? c.reason : "no failure");
    // Without this, size() - 4 would wrap around on a shorter path.
    ASSERT_GE(g_flush.path.size(), 4u);
    EXPECT_EQ(g_flush.path.substr(g_flush.path.size() - 4), L"\\src");
  }
}

// Wine makes no reparse points; the listing and the handle's attributes say there is one
// where a name begins with "link", as a symbolic link's entry and handle would.
BOOL WINAPI LinkingNext(HANDLE h, LPWIN32_FIND_DATAW found) {
  // The real call goes first, so the end of the listing and its error code come through untouched.
  if (!::FindNextFileW(h, found)) return FALSE;
  if (std::wcsncmp(found->cFileName, L"link", 4) == 0) {
    // Added to the attributes, so link-to-sub is still a directory too, as a link to a folder is
    // on Windows.
    found->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    found->dwReserved0 = IO_REPARSE_TAG_SYMLINK;
  }
  return TRUE;
}

BOOL WINAPI LinkingInfo(HANDLE h, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info, DWORD size) {
  if (!::GetFileInformationByHandleEx(h, what, info, size)) return FALSE;
  wchar_t path[1024];
  const DWORD n = ::GetFinalPathNameByHandleW(h, path, 1024, 0);
  const std::wstring_view p(path, n < 1024 ? n : 0);
  // The class is checked because only then does info point to a FILE_ATTRIBUTE_TAG_INFO.
  // \\?\C:\t\src\link-to-sub gives link-to-sub after the last backslash, then link; without a
  // backslash, npos + 1 is 0 and the whole text is taken.
  if (what == FileAttributeTagInfo && p.substr(p.rfind(L'\\') + 1).substr(0, 4) == L"link") {
    auto* tag = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(info);
    tag->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    tag->ReparseTag = IO_REPARSE_TAG_SYMLINK;
  }
  return TRUE;
}

TEST_F(WinFoldersTreeTest, LinksAreListedAsLinksAndNeverFollowed) {
  ASSERT_TRUE(::CreateDirectoryW(W(src_ + "\\link-to-sub").c_str(), nullptr));
  WriteBytes(src_ + "\\link-to-a.asm", "a");
  FolderApi& api = FolderCallsApi();
  const FolderApi real = api;
  api.find_next_file = LinkingNext;
  api.get_file_information_by_handle_ex = LinkingInfo;
  struct Restore {
    FolderApi& api;
    FolderApi real;
    ~Restore() { api = real; }
  } restore{api, real};

  const std::unique_ptr<Folders::Folder> src = folders_.Open(src_);
  std::vector<FolderEntry> entries;
  folders_.List(*src, entries);
  for (const FolderEntry& e : entries) {
    SCOPED_TRACE(e.name);
    if (e.name.rfind("link", 0) == 0) {
      EXPECT_EQ(e.kind, EntryKind::kLink);
    }
  }
  // On disk link-to-sub is an ordinary folder that would open; the refusal comes from the tag that
  // the hooks report.
  EXPECT_EQ(ReasonOf([&] { folders_.OpenIn(*src, "link-to-sub"); }),
            "Too many levels of symbolic links");
  Folders::Made made = Folders::Made::kMade;
  // MakeIn reports a link by a null result and kLink, without an exception, even where the link is
  // to a file. made starts as kMade, so kLink must have been written by this call.
  EXPECT_EQ(folders_.MakeIn(*src, "link-to-sub", made), nullptr);
  EXPECT_EQ(made, Folders::Made::kLink);
  EXPECT_EQ(folders_.MakeIn(*src, "link-to-a.asm", made), nullptr);
  EXPECT_EQ(made, Folders::Made::kLink);
  // A link named on the command line is followed.
  EXPECT_NE(folders_.Open(src_ + "\\link-to-sub"), nullptr);
}

}  // namespace
}  // namespace tarvelin::win32
