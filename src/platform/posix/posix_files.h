#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/posix/codec.h"

namespace tarvelin {

// The file layer on POSIX: descriptors, large blocks, the content's code page, and saves that
// complete or change nothing. File names are UTF-8, converted losslessly like content.
class PosixFileSystem final : public FileSystem {
 public:
  // Content in the code page of the current locale.
  PosixFileSystem();
  explicit PosixFileSystem(std::unique_ptr<Codec> content);
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  std::u16string Dir(std::u16string_view path) override;
  void OpenInput(int file_no, std::u16string_view path) override;
  // An existing regular file is replaced; a new path is made without replacing a file that
  // appeared there meanwhile (the commit then fails with EEXIST).
  void OpenOutput(int file_no, std::u16string_view path) override;
  // The same, but an existing regular file fails at once (EEXIST) instead of being replaced.
  void OpenNewOutput(int file_no, std::u16string_view path);
  bool Eof(int file_no) override;
  std::u16string_view LineInput(int file_no) override;
  // Up to `max` next lines into `lines`, each as LineInput would give it, in order; 0 at the
  // end of the file. The views stay valid until the next call on the file. For a reader of
  // millions of lines, one call for many.
  std::size_t LineInputs(int file_no, std::u16string_view* lines, std::size_t max);
  void Print(int file_no, std::u16string_view text) override;
  void Close(int file_no) override;
  // Ends a file's use without committing it, if it is open: an output's new file is removed
  // and the old one stays. For a caller that goes on to other files after a failure.
  void Abandon(int file_no) noexcept;
  std::uint64_t Lof(int file_no) override;

  // Opens standard input or output under a file number, for the command-line tool.
  void OpenStdin(int file_no);
  void OpenStdout(int file_no);

  const Codec& content_codec() const { return *content_; }

  // Block size of reads and writes.
  static constexpr std::size_t kBlock = 256 * 1024;

  class File;

 private:
  File& Get(int file_no);
  File& Find(int file_no);
  void Claim(int file_no);

  std::unique_ptr<Codec> content_;
  std::map<int, std::unique_ptr<File>> open_;
  // The file used last: a reader or writer asks for the same number line after line.
  int cached_no_ = 0;
  File* cached_ = nullptr;
};

// File names between UTF-16 and the bytes of the file system.
std::string EncodePath(std::u16string_view path);
std::u16string DecodePath(std::string_view bytes);

// Whether a regular file stands at `path`, links followed: the test that keeps an existing
// output from being replaced without leave. It looks the name up as OpenOutput does, in turn
// with the other threads' lookups and changes of names.
bool RegularFileAt(const std::string& path);

// The number that a platform failure with this errno carries.
int ErrorNumberFor(int err);

}  // namespace tarvelin
