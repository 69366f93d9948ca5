#pragma once

// The names of a list (--files0-from), read as they arrive, and the outputs that they have
// named so far.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "textfile/batch_host.h"

namespace tarvelin {

// The names of --files0-from, taken as they arrive, a block at a time: only the name being
// read is held, so that a list of any length, or one that never ends, costs no more memory
// than a short one.
class NameStream {
 public:
  explicit NameStream(BatchHost& host) : host_(host), longest_(host.LongestPath()) {}
  NameStream(const NameStream&) = delete;
  BatchHost& host() { return host_; }
  NameStream& operator=(const NameStream&) = delete;

  // Opens the list ("-": standard input); false after saying why.
  bool Open(const std::string& from);

  enum class Got { kName, kEnd, kStop };

  // Every name read so far is taken: the next needs a read, which may wait for the writer.
  bool Drained() const { return at_ == end_ && !eof_; }

  // The next name. kStop, with the line that ends the run in `line`, for a name that is no
  // file's (empty, or longer than the system's limit for a path) and for a failed read: the
  // rest of the list cannot be trusted.
  Got Next(std::string& name, std::string& line);

 private:
  // Reads the next block; false at the end of the list, or with `line` set when it fails.
  bool Fill(std::string& line);

  BatchHost& host_;
  std::size_t longest_;  // the longest name that the system takes
  std::unique_ptr<ByteSource> source_;
  std::string shown_;
  char buf_[64 * 1024];
  std::size_t at_ = 0, end_ = 0;
  bool eof_ = false;
  std::size_t entry_ = 0;
};

// The output names that a list has given so far, to find a second name for one output. The
// names themselves are compared, never a hash alone, which two names may share. They lie end
// to end in blocks, each ended by a NUL (no name holds one), and tables of open addressing
// hold where each starts beside a part of its hash: a name costs its bytes and one, and 11 to
// 22 bytes of table. The tables are many, each grown on its own, so that a growth holds two
// copies of a small part of them only.
class OutputNames {
 public:
  // False where `name` was given before; otherwise it is kept from now on.
  bool Insert(std::string_view name) {
    const std::size_t hash = std::hash<std::string_view>{}(name);
    Table& table = tables_[hash % kTables];
    if (4 * (table.count + 1) > 3 * table.entries.size()) Grow(table);
    const std::uint64_t tag = static_cast<std::uint64_t>(hash) >> kWhereBits << kWhereBits;
    const std::size_t mask = table.entries.size() - 1;
    std::size_t i = (hash / kTables) & mask;
    for (; table.entries[i] != 0; i = (i + 1) & mask) {
      if ((table.entries[i] & ~kWhere) == tag && At(table.entries[i]) == name) return false;
    }
    table.entries[i] = tag | Keep(name);
    ++table.count;
    return true;
  }

 private:
  // An entry: the hash's top bits, then where the name starts, plus one (0: no entry).
  static constexpr int kWhereBits = 40;
  static constexpr std::uint64_t kWhere = (std::uint64_t{1} << kWhereBits) - 1;
  static constexpr std::size_t kTables = 256;
  static constexpr std::size_t kMostBlock = 1 << 20;

  struct Table {
    std::vector<std::uint64_t> entries;  // a power of two of them, at most 3/4 taken
    std::size_t count = 0;
  };

  std::string_view At(std::uint64_t entry) const {
    const std::uint64_t at = (entry & kWhere) - 1;
    return blocks_[at / kMostBlock].get() + at % kMostBlock;
  }

  // Copies the name into the last block, or a new one; returns where it starts, plus one.
  std::uint64_t Keep(std::string_view name) {
    if (blocks_.empty() || used_ + name.size() + 1 > block_size_) {
      // A short list takes a small block; every block has room for the name.
      assert(name.size() < kMostBlock);
      const std::size_t size =
          std::max<std::size_t>(blocks_.empty() ? 64 * 1024 : kMostBlock, name.size() + 1);
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      block_size_ = size;
      used_ = 0;
    }
    char* to = blocks_.back().get() + used_;
    std::memcpy(to, name.data(), name.size());
    to[name.size()] = '\0';
    const std::uint64_t at = (blocks_.size() - 1) * kMostBlock + used_;
    used_ += name.size() + 1;
    return at + 1;
  }

  void Grow(Table& table) {
    std::vector<std::uint64_t> old(table.entries.empty() ? 16 : 2 * table.entries.size());
    old.swap(table.entries);
    const std::size_t mask = table.entries.size() - 1;
    for (const std::uint64_t entry : old) {
      if (entry == 0) continue;
      std::size_t i = (std::hash<std::string_view>{}(At(entry)) / kTables) & mask;
      while (table.entries[i] != 0) i = (i + 1) & mask;
      table.entries[i] = entry;
    }
  }

  std::array<Table, kTables> tables_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_size_ = 0;  // of the last block
  std::size_t used_ = 0;        // in the last block
};

}  // namespace tarvelin
