#pragma once

// The file-number table of both platforms: files open under small numbers, one open per
// number, and the read and print calls of FileSystem passed to the file at a number. A
// platform's file system derives from it and adds only how files are found and opened.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "textfile/block_reader.h"

namespace tarvelin {

class SaveGroup;

// One open file. Operations that its mode does not allow fail as the platform's would.
class OpenFile {
 public:
  explicit OpenFile(std::string path) : path_(std::move(path)) {}
  virtual ~OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  virtual std::string_view TextInput() { BadMode(); }
  virtual bool KeepTwoStretches() { return false; }
  virtual InputRereader* Rereader() { return nullptr; }
  virtual void Print(std::string_view) { BadMode(); }
  virtual std::uint64_t Lof() const { return 0; }
  // Ends the file's use; for output, commits it.
  virtual void Close() = 0;
  // Like Close, but an output whose flushes can be shared leaves them and its commit to
  // `group` (see SaveGroup).
  virtual void CloseInto(SaveGroup& group);

 protected:
  [[noreturn]] void BadMode() const;
  std::string path_;  // for messages
};

// A file open for input: the block reader over the platform's reads.
class InputFile final : public OpenFile {
 public:
  InputFile(std::unique_ptr<ByteSource> source, std::string path, std::uint64_t size)
      : OpenFile(std::move(path)), reader_(std::move(source)), size_(size) {}

  std::string_view TextInput() override { return reader_.TextInput(); }
  bool KeepTwoStretches() override {
    reader_.KeepTwoBlocks();
    return true;
  }
  InputRereader* Rereader() override { return reader_.Rereader(); }
  std::uint64_t Lof() const override { return size_; }
  void Close() override { reader_.Close(); }

 private:
  BlockReader reader_;
  std::uint64_t size_;
};

class FileTable : public FileSystem {
 public:
  // Numbers run from 1 to kMaxFileNo.
  static constexpr int kMaxFileNo = 511;

  std::string_view TextInput(int file_no) final { return Get(file_no).TextInput(); }
  bool KeepTwoStretches(int file_no) final { return Get(file_no).KeepTwoStretches(); }
  InputRereader* Rereader(int file_no) final { return Get(file_no).Rereader(); }
  void Print(int file_no, std::string_view bytes) final { Get(file_no).Print(bytes); }
  void Close(int file_no) final;
  void CloseInto(int file_no, SaveGroup& group);
  std::uint64_t Lof(int file_no) final { return Get(file_no).Lof(); }
  // Ends a file's use without committing it, if it is open: an output's new file is removed
  // and the old one stays. For a caller that goes on to other files after a failure.
  void Abandon(int file_no) noexcept;

 protected:
  // Fails unless `file_no` is a number that no file is open under.
  void Claim(int file_no);
  void Put(int file_no, std::unique_ptr<OpenFile> file);

 private:
  // Called for every block: the lookup stays out of line.
  OpenFile& Get(int file_no) {
    if (cached_ != nullptr && cached_no_ == file_no) [[likely]]
      return *cached_;
    return Find(file_no);
  }
  OpenFile& Find(int file_no);
  // Takes the file at `file_no` out of the table.
  std::unique_ptr<OpenFile> Take(int file_no);

  std::map<int, std::unique_ptr<OpenFile>> open_;
  // The file used last: a reader or writer asks for the same number block after block.
  int cached_no_ = 0;
  OpenFile* cached_ = nullptr;
};

}  // namespace tarvelin
