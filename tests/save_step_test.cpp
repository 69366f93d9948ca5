/*
 * Runs SaveText against a scripted desktop and the real POSIX file system, with its targets mostly
 * in a temporary folder. A test queues dialog picks and message box answers, calls SaveRun::Run,
 * and then compares the returned outcome, what the desktop recorded, and the files left behind.
 * Picks and answers must be queued before the run, which takes them from the front one by one.
 * Listing the whole folder afterwards also catches temporary files that a save failed to remove.
 * Cases that depend on privileges or process limits go through helpers and report the failing
 * stage as a number.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "linux/posix_files.h"
#include "scripted_desktop.h"
#include "steps/outcome.h"
#include "steps/steps.h"
#include "test_support.h"

namespace tarvelin {
namespace {

using testing::Cancel;
using testing::Choose;
using testing::ScriptedDesktop;
using testing::TempDir;

constexpr std::u16string_view kSaveTitle = u"文件保存对话框";
// The blank before the first line end, the empty line and the CRLF pairs would each expose
// trimming or newline conversion on the way to the file.
const std::string kText = "mov ax, bx \r\n\r\nint 21h\r\n";
const std::string kTextBytes = kText;

struct SaveRun {
  std::string Run(const std::string& text = kText) { return SaveText(platform, text); }

  ScriptedDesktop desktop;
  PosixFileSystem files;
  // Declared last because members are initialized in declaration order and this one is built from
  // the two above. Tests script the desktop after this point and still expect Run to see it.
  Platform platform{desktop, files};
};

// Names starting with a dot are included, so a hidden temporary file shows up too. A folder that
// cannot be opened gives an empty set, the same as an empty folder.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
  }
  return names;
}

// The button set matters to the script as well: ScriptedDesktop takes an entry from its answers
// only for boxes other than kVbOkOnly.
void ExpectReplaceQuestion(const testing::Box& box) {
  EXPECT_EQ(box.prompt, u"文件已经存在，是否替换？");
  EXPECT_EQ(box.buttons, kVbYesNo);
  EXPECT_EQ(box.title, std::optional<std::u16string>(u"警告"));
}

TEST(SaveStepTest, CancelAtFirstShowingTouchesNothing) {
  TempDir dir;
  SaveRun run;
  run.desktop.cdl2.picks = {Cancel()};
  EXPECT_EQ(run.Run(), kFileCancelled);
  ASSERT_EQ(run.desktop.cdl2.showings.size(), 1u);
  const auto& s = run.desktop.cdl2.showings[0];
  EXPECT_TRUE(s.save);
  // Without this flag ScriptedDialog returns normally on a cancel and leaves its file name as it
  // was, so the caller would get no error to tell a cancel from a choice.
  EXPECT_TRUE(s.cancel_error);
  EXPECT_EQ(s.title, kSaveTitle);
  EXPECT_EQ(s.filter, kSourceFilter);
  EXPECT_TRUE(run.desktop.boxes.empty());
  EXPECT_TRUE(Entries(dir.path()).empty());
}

TEST(SaveStepTest, NewPathIsWrittenWithoutAQuestion) {
  TempDir dir;
  SaveRun run;
  run.desktop.cdl2.picks = {Choose(dir.U("out.asm"))};
  EXPECT_EQ(run.Run(), "");
  EXPECT_TRUE(run.desktop.boxes.empty());
  EXPECT_EQ(testing::ReadBytes(dir / "out.asm"), kTextBytes);  // nothing around the text
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"out.asm"});
  struct stat st;
  ASSERT_EQ(::stat((dir / "out.asm").c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the new file is expected to have mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST(SaveStepTest, ExistingFileIsReplacedAfterYes) {
  TempDir dir;
  // The old content is 45 bytes and the new text 24, so writing over the file without cutting it
  // short would leave a visible tail.
  testing::WriteBytes(dir / "out.asm", "old content that is longer than the new one\r\n");
  SaveRun run;
  run.desktop.cdl2.picks = {Choose(dir.U("out.asm"))};
  run.desktop.answers = {kVbYes};
  EXPECT_EQ(run.Run(), "");
  ASSERT_EQ(run.desktop.boxes.size(), 1u);
  ExpectReplaceQuestion(run.desktop.boxes[0]);
  EXPECT_EQ(testing::ReadBytes(dir / "out.asm"), kTextBytes);
}

TEST(SaveStepTest, NoBringsTheDialogBackAtTheDeclinedPath) {
  TempDir dir;
  testing::WriteBytes(dir / "out.asm", "old");
  SaveRun run;
  run.desktop.cdl2.picks = {Choose(dir.U("out.asm")), Cancel()};
  run.desktop.answers = {kVbNo};
  EXPECT_EQ(run.Run(), kFileCancelled);
  ASSERT_EQ(run.desktop.cdl2.showings.size(), 2u);
  const auto& again = run.desktop.cdl2.showings[1];
  EXPECT_EQ(again.title, kSaveTitle);
  EXPECT_EQ(again.filter, kSourceFilter);
  // The recorded start path is the file name the dialog held when it was shown. The first pick put
  // it there, so this fails if the name is cleared or changed between the two showings.
  EXPECT_EQ(again.start_path, dir.U("out.asm"));
  EXPECT_EQ(testing::ReadBytes(dir / "out.asm"), "old");
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"out.asm"});
}

TEST(SaveStepTest, SeveralNoesThenYesWriteOnlyTheLastChoiceOnce) {
  TempDir dir;
  // Each file holds its own name, so a write to the wrong one is easy to see. The answers pair
  // with the picks in order: No for a.asm, No for b.asm, Yes for c.asm.
  for (const char* n : {"a.asm", "b.asm", "c.asm"}) testing::WriteBytes(dir / n, n);
  SaveRun run;
  run.desktop.cdl2.picks = {Choose(dir.U("a.asm")), Choose(dir.U("b.asm")), Choose(dir.U("c.asm"))};
  run.desktop.answers = {kVbNo, kVbNo, kVbYes};
  EXPECT_EQ(run.Run(), "");
  EXPECT_EQ(run.desktop.boxes.size(), 3u);
  EXPECT_EQ(testing::ReadBytes(dir / "a.asm"), "a.asm");
  EXPECT_EQ(testing::ReadBytes(dir / "b.asm"), "b.asm");
  EXPECT_EQ(testing::ReadBytes(dir / "c.asm"), kTextBytes);
  EXPECT_EQ(Entries(dir.path()).size(), 3u);
}

TEST(SaveStepTest, HiddenFileIsNotReplacedAndNotAskedAbout) {
  TempDir dir;
  testing::WriteBytes(dir / ".out.asm", "old");
  SaveRun run;
  run.desktop.cdl2.picks = {Choose(dir.U(".out.asm"))};
  EXPECT_EQ(run.Run(), kFileCancelled);
  // The outcome alone would not prove this: with no answers queued a question would be answered
  // No, and the empty pick list would then cancel, giving the same result.
  EXPECT_TRUE(run.desktop.boxes.empty());
  EXPECT_EQ(testing::ReadBytes(dir / ".out.asm"), "old");
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{".out.asm"});
}

TEST(SaveStepTest, PathsThatCannotBeWrittenGiveCancelAndCreateNothing) {
  TempDir dir;
  ::mkdir((dir / "locked").c_str(), 0555);
  ::mkdir((dir / "folder").c_str(), 0755);
  testing::WriteBytes(dir / "readonly.asm", "keep");
  ::chmod((dir / "readonly.asm").c_str(), 0444);
  // Root ignores these permission bits, so the checks need an unprivileged process. The callback's
  // result tells which stage failed: 1 for a path that cannot be written, 2 for something left in
  // the locked folder, 3 for the read-only file.
  EXPECT_EQ(testing::RunUnprivileged([&] {
              for (const char* path : {"missing/out.asm", "locked/out.asm", "folder"}) {
                SaveRun run;
                run.desktop.cdl2.picks = {Choose(dir.U(path))};
                if (run.Run() != kFileCancelled || !run.desktop.boxes.empty()) return 1;
              }
              if (!Entries(dir / "locked").empty()) return 2;
              // The file may not be written, though its folder would allow a rename.
              SaveRun run;
              run.desktop.cdl2.picks = {Choose(dir.U("readonly.asm"))};
              run.desktop.answers = {kVbYes};
              // Exactly one box means that the question was asked and answered Yes, and the save
              // was refused only after that.
              if (run.Run() != kFileCancelled || run.desktop.boxes.size() != 1) return 3;
              return 0;
            }),
            0);
  EXPECT_EQ(testing::ReadBytes(dir / "readonly.asm"), "keep");
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"folder", "locked", "readonly.asm"}));
}

TEST(SaveStepTest, FailedWriteKeepsTheOldFileAndLeavesNothingOpen) {
  TempDir dir;
  // Counted before the run exists, then compared both right after the failed save and once the run
  // is destroyed.
  const int before = testing::OpenFdCount();
  {
    SaveRun run;
    // Starts as true so that the later check also fails if the hook never runs.
    bool busy_in_dialog = true;
    run.desktop.cdl2.picks = {Choose(u"/dev/full")};
    run.desktop.cdl2.picks.front().during = [&] { busy_in_dialog = run.desktop.busy_depth != 0; };
    EXPECT_EQ(run.Run(), kFileCancelled);
    EXPECT_EQ(testing::OpenFdCount(), before);
    // The busy cursor came for the write alone, and went with its failure.
    EXPECT_FALSE(busy_in_dialog);
    EXPECT_EQ(run.desktop.busy_calls, (std::vector<bool>{true, false}));
    // The same run saves again, which shows that a failed write does not spoil the next save.
    run.desktop.cdl2.picks = {Choose(dir.U("good.asm"))};
    EXPECT_EQ(run.Run(), "");
    EXPECT_EQ(testing::ReadBytes(dir / "good.asm"), kTextBytes);
  }
  EXPECT_EQ(testing::OpenFdCount(), before);

  // A file-size limit part way through a large text, over an existing file, in a child so
  // that the limit binds no other case.
  const std::string old(100000, 'o');
  testing::WriteBytes(dir / "big.asm", old);
  constexpr rlim_t kLimit = 1 << 20;
  // The text is 200,000 lines of 12 bytes, 2,400,000 in all, against a limit of 1,048,576, so the
  // write must fail part way. SIGXFSZ is ignored because its default action would kill the process
  // before the error could be returned. Result 9 marks a failed setup, not a failed save.
  EXPECT_EQ(testing::RunInChild([&] {
              ::signal(SIGXFSZ, SIG_IGN);
              const rlimit limit{kLimit, kLimit};
              if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 9;
              std::string text;
              for (int i = 0; i < 200000; ++i) text += "mov ax, bx\r\n";
              SaveRun run;
              run.desktop.cdl2.picks = {Choose(dir.U("big.asm"))};
              run.desktop.answers = {kVbYes};
              if (run.Run(text) != kFileCancelled) return 1;
              return 0;
            }),
            0);
  // Compared with == so that a failure prints the short message and not two strings of 100,000
  // bytes.
  EXPECT_TRUE(testing::ReadBytes(dir / "big.asm") == old) << "the old file changed";
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"big.asm", "good.asm"}));
}

TEST(SaveStepTest, ReplacementKeepsPermissionsAndFollowsLinks) {
  TempDir dir;
  ::mkdir((dir / "real").c_str(), 0755);
  testing::WriteBytes(dir / "real/target.asm", "old");
  ::chmod((dir / "real/target.asm").c_str(), 0604);
  ::symlink("real/target.asm", (dir / "link.asm").c_str());
  SaveRun run;
  run.desktop.cdl2.picks = {Choose(dir.U("link.asm"))};
  run.desktop.answers = {kVbYes};
  EXPECT_EQ(run.Run(), "");
  struct stat lst, st;
  // lstat looks at the link itself, while the stat below reads the file behind it. Renaming over
  // link.asm would turn it into a regular file and leave target.asm with its old text.
  ASSERT_EQ(::lstat((dir / "link.asm").c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  EXPECT_EQ(testing::ReadBytes(dir / "real/target.asm"), kTextBytes);
  ASSERT_EQ(::stat((dir / "real/target.asm").c_str(), &st), 0);
  // Mode 0604 differs from what a usual mask gives a new file (022 gives 0644), so a match means
  // the old mode was carried over.
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(Entries(dir / "real"), std::set<std::string>{"target.asm"});
}

// A POSIX access ACL in the kernel's form (system.posix_acl_access): a version, then tag,
// permissions and id for each entry.
std::string AccessAcl(std::uint32_t extra_user) {
  std::string acl;
  // Appends the lowest byte first, so put(2, 4) gives 02 00 00 00. The whole value is 4 + 5 * 8 =
  // 44 bytes.
  auto put = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  const std::uint32_t kNoId = 0xFFFFFFFF;
  for (const auto& [tag, perm, id] :
       {std::tuple{0x01, 6, kNoId}, std::tuple{0x02, 4, extra_user}, std::tuple{0x04, 4, kNoId},
        std::tuple{0x10, 4, kNoId}, std::tuple{0x20, 0, kNoId}}) {
    put(static_cast<std::uint64_t>(tag), 2);
    put(static_cast<std::uint64_t>(perm), 2);
    put(id, 4);
  }
  return acl;
}

// A missing attribute and any read error both give "(none)". A value above 256 bytes counts as an
// error too, since getxattr fails when the buffer is too small.
std::string Attribute(const std::string& path, const char* name) {
  char buf[256];
  const ssize_t n = ::getxattr(path.c_str(), name, buf, sizeof buf);
  return n < 0 ? std::string("(none)") : std::string(buf, static_cast<std::size_t>(n));
}

// A replaced file is a new file with the old one's attributes, its ACL among them; another
// hard link to the old file keeps the old text, as with sed -i.
TEST(SaveStepTest, ReplacementTakesOverAttributesAndTheAcl) {
  TempDir dir;
  const std::string out = dir / "out.asm";
  testing::WriteBytes(out, "old");
  ::link(out.c_str(), (dir / "other.asm").c_str());
  const std::string acl = AccessAcl(65534);
  if (::setxattr(out.c_str(), "user.tarvelin.note", "kept", 4, 0) != 0 ||
      ::setxattr(out.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system of $TMPDIR takes no extended attributes or ACLs";
  }
  struct stat before;
  // Taken after the ACL is set, because setting an access ACL can itself change the mode bits.
  ASSERT_EQ(::stat(out.c_str(), &before), 0);
  SaveRun run;
  run.desktop.cdl2.picks = {Choose(dir.U("out.asm"))};
  run.desktop.answers = {kVbYes};
  EXPECT_EQ(run.Run(), "");
  EXPECT_EQ(testing::ReadBytes(out), kTextBytes);
  EXPECT_EQ(Attribute(out, "user.tarvelin.note"), "kept");
  EXPECT_EQ(Attribute(out, "system.posix_acl_access"), acl);
  struct stat after;
  ASSERT_EQ(::stat(out.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(testing::ReadBytes(dir / "other.asm"), "old");
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"other.asm", "out.asm"}));
}

TEST(SaveStepTest, SameFileAsInputAndOutputIsConvertedInPlace) {
  TempDir dir;
  const std::string source = "; header\r\nstart: mov ax, 1 ; one\r\n\xD6\xD0 db 0 ;\xCE\xC4\r\n";
  testing::WriteBytes(dir / "same.asm", source);
  ScriptedDesktop desktop;
  PosixFileSystem files;
  Platform platform{desktop, files};
  desktop.cdl.picks = {Choose(dir.U("same.asm"))};
  desktop.cdl2.picks = {Choose(dir.U("same.asm"))};
  desktop.answers = {kVbYes};
  // The source must be read in full before SaveText replaces the same path. The line holding only
  // a comment disappears entirely, while "; one" is cut and the blank before it stays.
  const std::string text = OpenAndStrip(platform);
  EXPECT_EQ(text, "start: mov ax, 1 \r\n\xD6\xD0 db 0 \r\n");
  EXPECT_EQ(SaveText(platform, text), "");
  EXPECT_EQ(testing::ReadBytes(dir / "same.asm"), testing::ExpectedBytes(source));
}

TEST(SaveStepTest, PathsNearTheLengthLimitCanBeReplaced) {
  // The temporary file beside the target must not need a longer path than the target.
  TempDir dir;
  const std::string name = "o.asm";
  // With a PATH_MAX of 4096 the folder is 4089 bytes; a slash and the 5-byte name bring the path
  // to 4095, leaving one byte for the terminating null.
  const std::size_t folder_size = PATH_MAX - 2 - name.size();
  std::string folder = dir.path();
  while (folder.size() < folder_size) {
    folder.push_back('/');
    // Components stay at 200 bytes, below the usual limit of 255 for one name, and the last is
    // shortened so that the folder ends at the exact length.
    folder.append(std::min<std::size_t>(200, folder_size - folder.size()), 'd');
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder.size();
  }
  std::string path = folder;
  path.push_back('/');
  path.append(name);
  ASSERT_EQ(path.size(), static_cast<std::size_t>(PATH_MAX - 1));
  testing::WriteBytes(path, "old");
  SaveRun run;
  run.desktop.cdl2.picks = {Choose(testing::U16(path))};
  run.desktop.answers = {kVbYes};
  EXPECT_EQ(run.Run(), "");
  EXPECT_EQ(testing::ReadBytes(path), kTextBytes);
  EXPECT_EQ(Entries(folder).size(), 1u);
}

TEST(SaveStepTest, TheTextsBytesArriveAsTheyAre) {
  TempDir dir;
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  // The samples include bytes that are not valid UTF-8 and, in the last, a zero byte that would
  // cut the text short if it were handled as a C string.
  const std::string texts[] = {"\xCA\xFD\xBE\xDD db 1\r\n", "\xE6\x95\xB0\xE6\x8D\xAE db 1\r\n",
                               "\xFF\x80x\r\n", every_byte + "\r\n"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    SaveRun run;
    run.desktop.cdl2.picks = {Choose(dir.U("out.asm"))};
    // Used from the second text on, when out.asm already exists; the first save finds a new path
    // and asks nothing.
    run.desktop.answers = {kVbYes};
    EXPECT_EQ(run.Run(text), "");
    EXPECT_EQ(testing::ReadBytes(dir / "out.asm"), text);
  }
}

TEST(SaveStepTest, UnreachableDialogControlGivesFileErrorOnlyAtFirst) {
  TempDir dir;
  testing::WriteBytes(dir / "out.asm", "old");
  {
    SaveRun run;
    // Cdl2 compares its count of earlier calls with this number: 0 makes the first call throw, 1
    // lets the first through and fails the second.
    run.desktop.cdl2_unreachable_after = 0;
    EXPECT_EQ(run.Run(), kFileError);
  }
  {
    SaveRun run;
    run.desktop.cdl2_unreachable_after = 1;  // reached once, then gone after the No
    run.desktop.cdl2.picks = {Choose(dir.U("out.asm"))};
    run.desktop.answers = {kVbNo};
    EXPECT_EQ(run.Run(), kFileCancelled);
  }
  EXPECT_EQ(testing::ReadBytes(dir / "out.asm"), "old");
}

}  // namespace
}  // namespace tarvelin
