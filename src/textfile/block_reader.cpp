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

BlockReader::BlockReader(std::unique_ptr<ByteSource> source)
    : source_(std::move(source)) {
  raw_[0].reset(NewBlock());
}

char* BlockReader::NewBlock() { return static_cast<char*>(::operator new[](kBlock, kPage)); }

void BlockReader::KeepTwoBlocks() {
  if (!raw_[1]) raw_[1].reset(NewBlock());
}

std::string_view BlockReader::TextInput() {
  // A read that gave nothing is the end; the file is not asked again after it.
  if (at_eof_) return {};
  if (raw_[1]) last_ ^= 1;
  char* const block = raw_[last_].get();
  const std::size_t r = source_->Read(block, kBlock);
  if (r == 0) at_eof_ = true;
  return {block, r};
}

}  // namespace tarvelin
