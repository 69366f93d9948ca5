// The crash simulator: every way of the save protocol, replayed on a model of a disk that
// loses, at a power cut, whatever the weakest persistence POSIX allows it to lose.
//
// The model, and what it assumes:
// - A file's bytes and size are durable only after its flush (fsync, fdatasync;
//   FlushFileBuffers on Windows). Each write call and each size change since then is one
//   unit that may or may not have reached the disk.
// - A name operation (create, link, rename, unlink; CreateFileW, ReplaceFileW) is durable
//   only after a flush of its folder. A rename within one folder is atomic: one unit.
//   MoveFileExW with MOVEFILE_WRITE_THROUGH is durable when it returns.
// - A flush of the whole file system (syncfs) makes everything durable.
// - A power cut keeps any combination of the units that are not durable, each file and
//   each folder on its own, applied in the order they were made.
// After every call of a save the test builds every state that a cut then leaves and reads
// the path in it: it holds the whole old text or the whole new text (a new path: nothing or
// the whole new text; a link to nothing: its target likewise), and once the save reports
// success, only the new text. The calls are those that each half makes for each step of
// SaveCalls (src/linux/posix_files.cpp, src/win32/win_files.cpp), mirrored here one for one.
// The last resort, a write over the file itself, tears by its nature: its torn states are
// listed below as the one exception. A build of the protocol with one flush taken out
// (crash_sim_without_*) runs the same cases and must find the saves that it breaks.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "textfile/block_reader.h"
#include "textfile/save_protocol.h"

// Which flush this build of the protocol lacks: 0 none, 1 the data's, 2 the name's.
#ifndef TARVELIN_CRASH_SIM_WITHOUT
#define TARVELIN_CRASH_SIM_WITHOUT 0
#endif

namespace tarvelin {
namespace {

constexpr int kNone = -1;

// One folder and its files, each with what is durable and what is not yet.
class Disk {
 public:
  using Names = std::map<std::string, int>;  // name -> file
  using NameOp = std::vector<std::pair<std::string, int>>;  // names set at once; kNone: gone

  // Called after every change, to look at the states a cut would leave.
  std::function<void()> on_change = [] {};

  // A file or a device that was there, durable, before the save.
  int Existing(const std::string& name, std::string text, bool device = false) {
    const int f = New();
    files_[f].durable = files_[f].now = std::move(text);
    files_[f].device = device;
    durable_[name] = now_[name] = f;
    return f;
  }
  void ExistingLink(const std::string& name, std::string to) {
    const int f = New();
    files_[f].link_to = std::move(to);
    durable_[name] = now_[name] = f;
  }
  int New() {
    files_.emplace_back();
    return static_cast<int>(files_.size()) - 1;
  }
  int Lookup(const std::string& name) const {
    const auto at = now_.find(name);
    return at == now_.end() ? kNone : at->second;
  }
  bool IsDevice(int f) const { return files_[f].device; }
  const std::string& LinkTo(int f) const { return files_[f].link_to; }

  void Write(int f, std::uint64_t at, std::string_view bytes) {
    Change(f, {false, at, std::string(bytes)});
  }
  void Resize(int f, std::uint64_t size) { Change(f, {true, size, {}}); }
  void SyncFile(int f) {
    files_[f].durable = files_[f].now;
    files_[f].pending.clear();
    on_change();
  }
  void Name(NameOp op, bool durable = false) {
    Apply(op, now_);
    if (durable) {
      Apply(op, durable_);
    } else {
      pending_.push_back(std::move(op));
    }
    on_change();
  }
  void SyncFolder() {
    durable_ = now_;
    pending_.clear();
    on_change();
  }
  void SyncAll() {
    for (File& f : files_) {
      f.durable = f.now;
      f.pending.clear();
    }
    SyncFolder();
  }

  // Every content that `name` may have after a cut now; nullopt: no file; a device reads as
  // "<device>". Links are followed.
  std::set<std::optional<std::string>> AfterCut(const std::string& name) const {
    std::set<std::optional<std::string>> states;
    for (std::uint64_t m = 0; m < (std::uint64_t{1} << pending_.size()); ++m) {
      Names names = durable_;
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        if ((m >> i) & 1) Apply(pending_[i], names);
      }
      int f = Find(names, name);
      if (f != kNone && !files_[f].link_to.empty()) f = Find(names, files_[f].link_to);
      if (f == kNone) {
        states.insert(std::nullopt);
        continue;
      }
      const File& file = files_[f];
      if (file.device) {
        states.insert("<device>");
        continue;
      }
      for (std::uint64_t d = 0; d < (std::uint64_t{1} << file.pending.size()); ++d) {
        std::string text = file.durable;
        for (std::size_t i = 0; i < file.pending.size(); ++i) {
          if ((d >> i) & 1) Apply(file.pending[i], text);
        }
        states.insert(std::move(text));
      }
    }
    return states;
  }

 private:
  struct DataOp {
    bool resize;
    std::uint64_t at;  // the offset of a write, the size of a resize
    std::string bytes;
  };
  struct File {
    std::string durable, now;
    std::vector<DataOp> pending;
    bool device = false;
    std::string link_to;  // a symbolic link: the name in this folder that it points to
  };

  static void Apply(const DataOp& op, std::string& text) {
    if (op.resize) {
      text.resize(op.at);
      return;
    }
    if (text.size() < op.at + op.bytes.size()) text.resize(op.at + op.bytes.size());
    text.replace(op.at, op.bytes.size(), op.bytes);
  }
  static void Apply(const NameOp& op, Names& names) {
    for (const auto& [name, f] : op) {
      if (f == kNone) {
        names.erase(name);
      } else {
        names[name] = f;
      }
    }
  }
  static int Find(const Names& names, const std::string& name) {
    const auto at = names.find(name);
    return at == names.end() ? kNone : at->second;
  }
  void Change(int f, DataOp op) {
    Apply(op, files_[f].now);
    files_[f].pending.push_back(std::move(op));
    on_change();
  }

  std::vector<File> files_;
  Names durable_, now_;
  std::vector<NameOp> pending_;
};

enum class Half {
  kLinux,       // the new file unnamed (O_TMPFILE) until it is linked in
  kLinuxNamed,  // a file system without unnamed files: a hidden name from the start
  kWin32,
};

// The calls that each half makes for each step, on the model.
class ModelCalls final : public SaveCalls {
 public:
  ModelCalls(Disk& disk, Half half, std::string name, bool folder_refuses = false)
      : disk_(disk), half_(half), target_(std::move(name)), folder_refuses_(folder_refuses) {}

  SaveTarget Examine() override {
    int f = disk_.Lookup(target_);
    if (f != kNone && !disk_.LinkTo(f).empty()) {
      target_ = disk_.LinkTo(f);  // a link is followed to the name where it ends
      f = disk_.Lookup(target_);
    }
    if (f == kNone) return SaveTarget::kNothing;
    return disk_.IsDevice(f) ? SaveTarget::kDevice : SaveTarget::kFile;
  }
  [[noreturn]] void RefuseExisting() override { Throw("exists"); }
  void OpenDevice() override { device_ = true; }
  bool CreateTemp(bool replacing) override {
    if (replacing && folder_refuses_) return false;
    file_ = disk_.New();  // openat(O_TMPFILE)
    if (half_ != Half::kLinux) {
      // openat(O_CREAT | O_EXCL); CreateFileW(CREATE_NEW)
      temp_ = ".temp-" + target_;
      disk_.Name({{temp_, file_}});
    }
    return true;
  }
  void OpenInPlace() override { file_ = disk_.Lookup(target_); }
  void Write(const char* p, std::size_t n) override {
    if (device_) {
      device_bytes += std::string_view(p, n);
      return;
    }
    disk_.Write(file_, at_, std::string_view(p, n));
    at_ += n;
  }
  void Reserve(std::uint64_t) override {}  // fallocate(KEEP_SIZE): neither size nor bytes
  void WriteOver(std::string_view bytes) override {
    disk_.Write(file_, 0, bytes);      // one write from the start
    disk_.Resize(file_, bytes.size());  // ftruncate; SetEndOfFile
  }
  void Sync() override {
    if (!device_) disk_.SyncFile(file_);  // fsync; FlushFileBuffers
  }
  void CloseOutput() override {}
  void Commit(bool replace) override {
    const bool exists = disk_.Lookup(target_) != kNone;
    if (!replace && exists) Throw("exists");
    switch (half_) {
      case Half::kLinux:
        if (replace) {
          // linkat to a hidden name, then renameat over the old file
          disk_.Name({{".link-" + target_, file_}});
          disk_.Name({{target_, file_}, {".link-" + target_, kNone}});
        } else {
          disk_.Name({{target_, file_}});  // linkat
        }
        break;
      case Half::kLinuxNamed:
        disk_.Name({{target_, file_}, {temp_, kNone}});  // renameat; renameat2(NOREPLACE)
        break;
      case Half::kWin32:
        // ReplaceFileW over a file; MoveFileExW(MOVEFILE_WRITE_THROUGH) where none stands
        replaced_ = replace && exists;
        disk_.Name({{target_, file_}, {temp_, kNone}}, !replaced_);
        break;
    }
    temp_.clear();
  }
  void SyncName() override {
    if (half_ != Half::kWin32 || replaced_) disk_.SyncFolder();  // fsync of the folder
  }
  std::string FileSystemKey() override { return half_ == Half::kWin32 ? "" : "disk"; }
  std::string FolderKey() override { return half_ == Half::kWin32 ? "" : "folder"; }
  bool SyncFileSystem() override {
    if (half_ == Half::kWin32) return false;
    disk_.SyncAll();  // syncfs
    return true;
  }
  void Discard() noexcept override {
    if (!temp_.empty()) disk_.Name({{temp_, kNone}});
    temp_.clear();
  }
  [[noreturn]] void OutOfMemory() override { Throw("memory"); }

  std::string device_bytes;

 private:
  [[noreturn]] static void Throw(const char* what) { throw PlatformError(kErrPathFileAccess, what); }

  Disk& disk_;
  Half half_;
  std::string target_;
  bool folder_refuses_;
  bool device_ = false;
  bool replaced_ = false;
  int file_ = kNone;
  std::uint64_t at_ = 0;
  std::string temp_;
};

// What the states after a cut showed, over a whole save.
struct Found {
  std::set<std::string> torn;   // contents that are neither the old text nor the new
  bool lost_after_success = false;  // a state without the new text once it was reported saved
  bool Any() const { return !torn.empty() || lost_after_success; }
};

// A path that a save goes to, and what it may hold.
struct Watched {
  std::string name;
  std::optional<std::string> old_text;  // nullopt: no file
  std::string new_text;
  bool saved = false;  // reported saved
};

void Look(const Disk& disk, const std::vector<Watched>& paths, Found& found) {
  for (const Watched& w : paths) {
    for (const std::optional<std::string>& s : disk.AfterCut(w.name)) {
      if (s == w.new_text) continue;
      if (w.saved) found.lost_after_success = true;
      if (s != w.old_text) found.torn.insert(s ? *s : "<nothing>");
    }
  }
}

enum class Way { kNew, kReplace, kDanglingLink, kDevice, kInPlace, kBatch };

struct WayCase {
  const char* name;
  Way way;
};
constexpr WayCase kWays[] = {{"new file", Way::kNew},        {"replacement", Way::kReplace},
                             {"link to nothing", Way::kDanglingLink}, {"device", Way::kDevice},
                             {"in place", Way::kInPlace},     {"batch", Way::kBatch}};

constexpr struct {
  const char* name;
  Half half;
} kHalves[] = {{"Linux", Half::kLinux},
               {"Linux without unnamed files", Half::kLinuxNamed},
               {"Win32", Half::kWin32}};

// The Win32 half follows no link to nothing: it fails to open it for the replacement.
bool TakesWay(Half half, Way way) { return half != Half::kWin32 || way != Way::kDanglingLink; }

// More than one block, so that the text goes out in several writes, each a unit of its own.
std::string NewText() { return std::string(2 * kBlock + 100, 'n') + "\r\n"; }
// Longer than the new text, so that a write over it that is not cut to size shows.
std::string OldText() { return std::string(3 * kBlock, 'o'); }


// Saves by one way on one half, looking at every state after every call.
Found Replay(Half half, Way way) {
  Disk disk;
  Found found;
  std::vector<Watched> paths;
  disk.on_change = [&] { Look(disk, paths, found); };
  const std::string text = NewText();
  auto save = [&](const std::string& name, bool folder_refuses = false) {
    SaveFile file(std::make_unique<ModelCalls>(disk, half, name, folder_refuses), name, true);
    file.Print(text);
    file.Close();
  };
  switch (way) {
    case Way::kNew:
      paths = {{"out.asm", std::nullopt, text}};
      save("out.asm");
      break;
    case Way::kReplace:
      disk.Existing("out.asm", OldText());
      paths = {{"out.asm", OldText(), text}};
      save("out.asm");
      break;
    case Way::kDanglingLink:
      disk.ExistingLink("out.asm", "target.asm");
      paths = {{"out.asm", std::nullopt, text}};
      save("out.asm");
      break;
    case Way::kDevice: {
      disk.Existing("out.asm", "", true);
      paths = {{"out.asm", "<device>", "<device>"}};
      auto calls = std::make_unique<ModelCalls>(disk, half, "out.asm");
      ModelCalls& seen = *calls;
      SaveFile file(std::move(calls), "out.asm", true);
      file.Print(text);
      file.Close();
      EXPECT_EQ(seen.device_bytes, text);
      break;
    }
    case Way::kInPlace:
      disk.Existing("out.asm", OldText());
      paths = {{"out.asm", OldText(), text}};
      save("out.asm", true);
      break;
    case Way::kBatch: {
      // The batch's group: a new file and two replacements in one folder.
      disk.Existing("b.asm", OldText());
      disk.Existing("c.asm", OldText());
      paths = {{"a.asm", std::nullopt, text}, {"b.asm", OldText(), text}, {"c.asm", OldText(), text}};
      SaveGroup group;
      for (const Watched& w : paths) {
        SaveFile file(std::make_unique<ModelCalls>(disk, half, w.name), w.name, true);
        file.Print(text);
        file.CloseInto(group);
      }
      const std::vector<std::exception_ptr> failed = group.Commit();
      for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_FALSE(failed[i]) << paths[i].name;
      break;
    }
  }
  for (Watched& w : paths) w.saved = true;
  Look(disk, paths, found);
  return found;
}

// A write over the old file from its start, then the cut to size, each a unit of its own:
// the new text over the old one's head, or the old text cut to the new one's length.
std::set<std::string> InPlaceTornStates() {
  const std::string n = NewText(), o = OldText();
  return {n + o.substr(n.size()), o.substr(0, n.size())};
}

#if TARVELIN_CRASH_SIM_WITHOUT == 0

TEST(CrashSimTest, EveryWayLeavesTheOldTextOrTheNewAtAnyCut) {
  for (const auto& h : kHalves) {
    for (const WayCase& w : kWays) {
      if (!TakesWay(h.half, w.way)) continue;
      SCOPED_TRACE(std::string(h.name) + ", " + w.name);
      const Found found = Replay(h.half, w.way);
      EXPECT_FALSE(found.lost_after_success);
      if (w.way == Way::kInPlace) {
        EXPECT_EQ(found.torn, InPlaceTornStates());  // the documented exception, and no more
      } else {
        EXPECT_EQ(found.torn.size(), 0u);
      }
    }
  }
}

#else

// This build lacks a flush: the simulator must find the saves that depend on it.
TEST(CrashSimTest, FindsTheSavesThatAMissingFlushBreaks) {
  for (const auto& h : kHalves) {
    for (const WayCase& w : kWays) {
      if (!TakesWay(h.half, w.way)) continue;
      SCOPED_TRACE(std::string(h.name) + ", " + w.name);
      Found found = Replay(h.half, w.way);
      if (w.way == Way::kInPlace) {
        for (const std::string& s : InPlaceTornStates()) found.torn.erase(s);
      }
#if TARVELIN_CRASH_SIM_WITHOUT == 1
      // Without the data's flush every file is named, or reported, before its bytes last.
      const bool breaks = w.way != Way::kDevice;
#else
      // Without the folder's flush a name may be lost after the success; MoveFileExW with
      // MOVEFILE_WRITE_THROUGH needs none, ReplaceFileW does.
      const bool breaks = w.way != Way::kDevice && w.way != Way::kInPlace &&
                          (h.half != Half::kWin32 || w.way == Way::kReplace ||
                           w.way == Way::kBatch);
#endif
      EXPECT_EQ(found.Any(), breaks);
    }
  }
}

#endif

}  // namespace
}  // namespace tarvelin
