#include "textfile/save_protocol.h"

#include <map>
#include <new>
#include <set>
#include <utility>

namespace tarvelin {

std::string NotDurableLine(std::string_view quoted, std::string_view reason) {
  std::string line(quoted);
  line += " is written but may not survive a power cut: ";
  line += reason;
  return line;
}

bool NameInPlace(const std::exception_ptr& failure) noexcept {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const NotDurableError&) {
    return true;
  } catch (const OutOfMemoryAfterName&) {
    return true;
  } catch (...) {
    return false;
  }
}

SaveWay OpenSave(SaveCalls& calls, bool may_replace) {
  switch (calls.Examine()) {
    case SaveTarget::kDevice:
      calls.OpenDevice();
      return SaveWay::kDirect;
    case SaveTarget::kNothing:
      calls.CreateTemp(false);
      return SaveWay::kCreate;
    case SaveTarget::kFile:
      break;
  }
  if (!may_replace) calls.RefuseExisting();
  if (calls.CreateTemp(true)) return SaveWay::kReplace;
  calls.OpenInPlace();
  return SaveWay::kOverwrite;
}

namespace {

// Runs the protocol's choice, discarding what it left open when it fails.
SaveWay OpenOrDiscard(SaveCalls& calls, bool may_replace) {
  // When the constructor throws, ~SaveFile does not run, so what was opened must be discarded
  // here.
  try {
    return OpenSave(calls, may_replace);
  } catch (...) {
    calls.Discard();
    throw;
  }
}

[[noreturn]] void ThrowNotDurable(const PlatformError& e) {
  try {
    throw NotDurableError(e.number(), e.what(), e.sys_errno(), e.path());
  } catch (const NotDurableError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryAfterName();
  }
}

// Runs what comes once the name is in place: any failure of it is a NotDurableError, or an
// OutOfMemoryAfterName where memory ran out, so that none reads as a file not written.
template <typename Flush>
void AfterName(Flush flush) {
  try {
    flush();
  } catch (const NotDurableError&) {
    throw;
  } catch (const OutOfMemoryAfterName&) {
    throw;
  } catch (const PlatformError& e) {
    ThrowNotDurable(e);
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryAfterName();
  }
}

}  // namespace

SaveFile::SaveFile(std::unique_ptr<SaveCalls> calls, std::string path, bool may_replace)
    : OpenFile(std::move(path)),
      calls_(std::move(calls)),
      way_(OpenOrDiscard(*calls_, may_replace)),
      writer_(*this) {}

SaveFile::~SaveFile() { Discard(); }

void SaveFile::Print(std::string_view bytes) { writer_.Print(bytes); }

void SaveFile::Write(const char* p, std::size_t n) {
  if (way_ != SaveWay::kOverwrite) {
    calls_->Write(p, n);
    return;
  }
  // Not a byte of the old file changes before the whole text is here.
  try {
    whole_.append(p, n);
  } catch (const std::bad_alloc&) {
    calls_->OutOfMemory();
  }
}

void SaveFile::Close() {
  if (writer_.failed()) {
    Discard();
    writer_.Rethrow();
  }
  try {
    writer_.Flush();
    if (way_ == SaveWay::kOverwrite) {
      calls_->Reserve(whole_.size());
      calls_->WriteOver(whole_);
    }
    if (way_ == SaveWay::kReplace || way_ == SaveWay::kCreate) calls_->PrepareFlush(true);
    if (way_ != SaveWay::kDirect) calls_->Sync();
    calls_->CloseOutput();
    if (way_ == SaveWay::kReplace || way_ == SaveWay::kCreate) {
      calls_->Commit(way_ == SaveWay::kReplace);
      AfterName([&] {
        calls_->SyncName();
        if (calls_->CommitChangedFile()) calls_->SyncCommitted();
      });
    }
    open_ = false;
  } catch (...) {
    Discard();
    throw;
  }
}

void SaveFile::CloseInto(SaveGroup& group) {
  if (way_ != SaveWay::kReplace && way_ != SaveWay::kCreate) return Close();
  if (writer_.failed()) {
    Discard();
    writer_.Rethrow();
  }
  try {
    writer_.Flush();
    group.Add(std::move(calls_), way_ == SaveWay::kReplace);
    open_ = false;
  } catch (...) {
    Discard();
    throw;
  }
}

void SaveFile::Discard() noexcept {
  if (open_ && calls_) calls_->Discard();
  open_ = false;
  std::string().swap(whole_);
}

SaveGroup::~SaveGroup() {
  for (Pending& f : files_) f.calls->Discard();
}

void SaveGroup::Add(std::unique_ptr<SaveCalls> calls, bool replace) {
  try {
    files_.emplace_back();
  } catch (...) {
    calls->Discard();
    throw;
  }
  files_.back() = {std::move(calls), replace};
}

std::vector<std::exception_ptr> SaveGroup::Commit() {
  std::vector<Pending> files = std::move(files_);
  files_.clear();
  std::vector<std::exception_ptr> failed;
  std::vector<std::string> systems;  // each file's, while it is open
  try {
    failed.resize(files.size());
    systems.resize(files.size());
  } catch (...) {
    // Only here may the commit throw: before any file took its name, so that none is saved.
    for (Pending& f : files) f.calls->Discard();
    throw;
  }
  auto fail = [&](std::size_t i) {
    failed[i] = std::current_exception();
    files[i].calls->Discard();
  };
  // Every file's data durable before any takes its name: one flush for each file system
  // where it serves, then each file's own flush of its data, which is cheap after it; each
  // file's whole flush where it does not serve.
  // Whether one flush of the file system `key` served, run once for each key in `done`.
  auto flush_system = [&](std::map<std::string, bool>& done, const std::string& key,
                          SaveCalls& calls) {
    if (key.empty()) return false;
    const auto [at, first] = done.emplace(key, false);
    if (first) {
      try {
        at->second = share_ != nullptr ? share_->Flush(key, calls) : calls.SyncFileSystem();
      } catch (...) {
        // Each file's own flush says which of them failed.
      }
    }
    return at->second;
  };
  // Every file readied before the first flush, which is to serve them all.
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      files[i].calls->PrepareFlush(false);
    } catch (...) {
      fail(i);
    }
  }
  std::map<std::string, bool> shared;  // file system -> whether its one flush served
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (failed[i]) continue;
    SaveCalls& calls = *files[i].calls;
    try {
      systems[i] = calls.FileSystemKey();
      const bool synced = flush_system(shared, systems[i], calls);
      if (synced) {
        calls.SyncData();
      } else {
        calls.Sync();
      }
    } catch (...) {
      fail(i);
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (failed[i]) continue;
    try {
      files[i].calls->CloseOutput();
      files[i].calls->Commit(files[i].replace);
    } catch (...) {
      fail(i);
    }
  }
  // Then each folder's names: one flush for the folder where it serves, each file's own
  // where it fails.
  std::set<std::string> flushed;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (failed[i]) continue;
    SaveCalls& calls = *files[i].calls;
    try {
      AfterName([&] {
        const std::string key = calls.FolderKey();
        if (!key.empty() && flushed.contains(key)) return;
        if (key.empty() || share_ == nullptr || !share_->FlushFolder(key, calls)) {
          calls.SyncName();
        }
        if (!key.empty()) flushed.insert(key);
      });
    } catch (...) {
      fail(i);
    }
  }
  // Then what each commit changed of its own file: again one flush for each file system
  // where it serves, each file's own where it does not.
  std::map<std::string, bool> recorded;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (failed[i]) continue;
    SaveCalls& calls = *files[i].calls;
    try {
      AfterName([&] {
        if (calls.CommitChangedFile() && !flush_system(recorded, systems[i], calls)) {
          calls.SyncCommitted();
        }
      });
    } catch (...) {
      fail(i);
    }
  }
  // What the saved files still hold open; the failed ones were discarded on the way.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!failed[i]) files[i].calls->Discard();
  }
  return failed;
}

}  // namespace tarvelin
