#pragma once

// The block reader of both platforms: the file's bytes as they stand, a large block at a
// time from the platform's read call (ByteSource), with no decoding and no copy.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tarvelin {

// Where a reader's bytes come from: the platform's read call on an open file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `n` bytes into `buf`; 0 at the end. Throws PlatformError when the read fails.
  virtual std::size_t Read(char* buf, std::size_t n) = 0;
  // The same bytes again at any place, where the file allows it (FileSystem::Rereader).
  virtual InputRereader* Rereader() { return nullptr; }
};

// Block size of reads and writes.
inline constexpr std::size_t kBlock = 256 * 1024;
// Block size of the reads of a long input, once two blocks are kept: fewer and longer
// stretches for the threads that convert them, which made the open step faster (measured:
// bench/README.md, "Measured constants").
inline constexpr std::size_t kLongBlock = 1024 * 1024;

class BlockReader {
 public:
  explicit BlockReader(std::unique_ptr<ByteSource> source);

  // The next bytes of the file, as many as one read gives; empty at the end. Valid until the
  // next call.
  std::string_view TextInput();
  // From now on the reads alternate between two blocks of kLongBlock: the view given last
  // and each one after it stay valid until the second call after it.
  void KeepTwoBlocks();

  InputRereader* Rereader() { return source_ ? source_->Rereader() : nullptr; }

  // Ends reading: the source goes, and with it the platform's file.
  void Close() { source_.reset(); }

 private:
  static char* NewBlock(std::size_t size);
  struct FreeAligned {
    void operator()(char* p) const noexcept;
  };

  std::unique_ptr<ByteSource> source_;
  // The second only once asked for; from then on every read goes into a block of kLongBlock.
  std::unique_ptr<char[], FreeAligned> raw_[2];
  bool grow_first_ = false;  // the first block is to grow once its last view has gone
  int last_ = 0;             // the block read into last
  bool at_eof_ = false;
};

}  // namespace tarvelin
