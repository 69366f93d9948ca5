#pragma once

// The file-number table of both platforms: files open under small numbers, one open per
// number, and the line and print calls of FileSystem passed to the file at a number. A
// platform's file system derives from it and adds only how files are found and opened.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "textfile/codec.h"
#include "textfile/line_reader.h"

namespace tarvelin {

class SaveGroup;

// One open file. Operations that its mode does not allow fail as the platform's would.
class OpenFile {
 public:
  explicit OpenFile(std::string path) : path_(std::move(path)) {}
  virtual ~OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  virtual bool Eof() { BadMode(); }
  virtual std::u16string_view LineInput() { BadMode(); }
  virtual std::size_t LineInputs(std::u16string_view*, std::size_t) { BadMode(); }
  virtual std::u16string_view TextInput() { BadMode(); }
  virtual void Print(std::u16string_view) { BadMode(); }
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

// A file open for input: the line reader over the platform's reads.
class InputFile final : public OpenFile {
 public:
  InputFile(std::unique_ptr<ByteSource> source, const Codec& codec, std::string path,
            std::uint64_t size)
      : OpenFile(path), reader_(std::move(source), codec, std::move(path)), size_(size) {}

  bool Eof() override { return reader_.Eof(); }
  std::u16string_view LineInput() override { return reader_.LineInput(); }
  std::size_t LineInputs(std::u16string_view* lines, std::size_t max) override {
    return reader_.LineInputs(lines, max);
  }
  std::u16string_view TextInput() override { return reader_.TextInput(); }
  std::uint64_t Lof() const override { return size_; }
  void Close() override { reader_.Close(); }

 private:
  LineReader reader_;
  std::uint64_t size_;
};

class FileTable : public FileSystem {
 public:
  // Numbers run from 1 to kMaxFileNo.
  static constexpr int kMaxFileNo = 511;

  bool Eof(int file_no) final { return Get(file_no).Eof(); }
  std::u16string_view LineInput(int file_no) final { return Get(file_no).LineInput(); }
  std::size_t LineInputs(int file_no, std::u16string_view* lines, std::size_t max) final {
    return Get(file_no).LineInputs(lines, max);
  }
  std::u16string_view TextInput(int file_no) final { return Get(file_no).TextInput(); }
  void Print(int file_no, std::u16string_view text) final { Get(file_no).Print(text); }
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
  // Called for every line: the lookup stays out of line, so that this needs no stack frame.
  OpenFile& Get(int file_no) {
    if (cached_ != nullptr && cached_no_ == file_no) [[likely]]
      return *cached_;
    return Find(file_no);
  }
  OpenFile& Find(int file_no);
  // Takes the file at `file_no` out of the table.
  std::unique_ptr<OpenFile> Take(int file_no);

  std::map<int, std::unique_ptr<OpenFile>> open_;
  // The file used last: a reader or writer asks for the same number line after line.
  int cached_no_ = 0;
  OpenFile* cached_ = nullptr;
};

}  // namespace tarvelin
