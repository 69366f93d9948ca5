#include "textfile/block_reader.h"

#include <new>
#include <utility>

namespace tarvelin {
namespace {

// The kernel copies file data into a buffer off a page boundary at a fraction of the speed
// (several times slower on some machines).
constexpr std::align_val_t kPage{4096};

}  // namespace

void BlockReader::FreeAligned::operator()(char* p) const noexcept { ::operator delete[](p, kPage); }

BlockReader::BlockReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {
  raw_[0].reset(NewBlock(kBlock));
}

char* BlockReader::NewBlock(std::size_t size) {
  return static_cast<char*>(::operator new[](size, kPage));
}

void BlockReader::KeepTwoBlocks() {
  if (raw_[1]) return;
  raw_[1].reset(NewBlock(kLongBlock));
  grow_first_ = true;
}

std::string_view BlockReader::TextInput() {
  // A read that gave nothing is the end; the file is not asked again after it.
  if (at_eof_) return {};
  if (raw_[1]) last_ ^= 1;
  if (last_ == 0 && grow_first_) {
    // The view of the first block has gone with this call: it may grow now.
    raw_[0].reset(NewBlock(kLongBlock));
    grow_first_ = false;
  }
  char* const block = raw_[last_].get();
  const std::size_t r = source_->Read(block, raw_[1] ? kLongBlock : kBlock);
  if (r == 0) at_eof_ = true;
  return {block, r};
}

}  // namespace tarvelin
