#pragma once

// The block reader of both platforms: the file's bytes as they stand, a large block at a
// time from the platform's read call (ByteSource), with no decoding and no copy.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarvelin {

// Where a reader's bytes come from: the platform's read call on an open file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `n` bytes into `buf`; 0 at the end. Throws PlatformError when the read fails.
  virtual std::size_t Read(char* buf, std::size_t n) = 0;
};

// Block size of reads and writes.
inline constexpr std::size_t kBlock = 256 * 1024;

class BlockReader {
 public:
  explicit BlockReader(std::unique_ptr<ByteSource> source);

  // The next bytes of the file, as many as one read gives; empty at the end. Valid until the
  // next call.
  std::string_view TextInput();

  // Ends reading: the source goes, and with it the platform's file.
  void Close() { source_.reset(); }

 private:
  struct FreeAligned {
    void operator()(char* p) const noexcept;
  };

  std::unique_ptr<ByteSource> source_;
  std::unique_ptr<char[], FreeAligned> raw_;
  bool at_eof_ = false;
};

}  // namespace tarvelin
