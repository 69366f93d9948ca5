/*
 * Chooses how a save reaches its path, takes the printed bytes and makes them the file's at Close.
 * Print fills writer_, which calls back Write of the same object with each run of bytes; Write
 * passes them to calls_ or, for an overwrite, collects them in whole_. Close has to run for the
 * save to count, since the destructor discards whatever is still open.
 */
#include "textfile/save_protocol.h"

#include <new>
#include <utility>

namespace tarvelin {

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
    // Synced while the output is still open, and before Commit gives the new file its name.
    if (way_ != SaveWay::kDirect) calls_->Sync();
    calls_->CloseOutput();
    if (way_ == SaveWay::kReplace || way_ == SaveWay::kCreate) {
      calls_->Commit(way_ == SaveWay::kReplace);
    }
    // Cleared only after the last step that can throw, so a failed Commit still discards the new
    // file.
    open_ = false;
  } catch (...) {
    Discard();
    throw;
  }
}

void SaveFile::Discard() noexcept {
  if (open_) calls_->Discard();
  open_ = false;
  std::string().swap(whole_);
}

}  // namespace tarvelin
