#pragma once

// The block line reader of both platforms. Bytes come from the platform a block at a time
// (ByteSource); each block is decoded at once and its line ends listed in one pass, so that
// cutting a line costs no search and no copy unless it runs across blocks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "textfile/codec.h"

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

// Lines end at CR LF, a lone CR or a lone LF; a last line needs no terminator.
class LineReader {
 public:
  // `path` names the file in messages.
  LineReader(std::unique_ptr<ByteSource> source, const Codec& codec, std::string path);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool Eof() {
    if (pos_ < end_ && !skip_lf_) [[likely]]
      return false;
    return !HaveData();
  }

  // The next line, without terminator; valid until the next call. Past the end: error 62.
  std::u16string_view LineInput() {
    // A line that ends in the piece at hand: no call, no copy.
    if (next_ < count_ && !skip_lf_) [[likely]]
      return CutListed();
    return LineInputSlow();
  }

  // Up to `max` next lines into `lines`, in order; 0 at the end. The views stay valid until
  // the next call.
  std::size_t LineInputs(std::u16string_view* lines, std::size_t max);

  // The rest of the piece at hand, or the next piece: the decoded units as they come, line
  // ends and all, from where the lines handed out so far stopped; empty at the end. Valid
  // until the next call. One piece after another, they are the text as it stands in the
  // file (a CR LF may be split between two).
  std::u16string_view TextInput();

  // Ends reading: the source goes, and with it the platform's file.
  void Close() { source_.reset(); }

 private:
  // Cuts the next listed line out of the piece: the units from pos_ to its end.
  [[gnu::always_inline]] std::u16string_view CutListed() {
    const std::uint32_t entry = ends_[next_++];
    const std::size_t e = entry >> 1;
    const std::u16string_view line(units_.get() + pos_, e - pos_);
    pos_ = e + 1 + (entry & 1);
    if (pos_ == end_ && (entry & 1) == 0 && units_[e] == u'\r') [[unlikely]] {
      skip_lf_ = true;  // the LF of a CR LF may open the next piece
    }
    return line;
  }

  // The piece's line ends are listed only once lines are cut from it.
  void List() {
    if (!listed_) ListPiece();
  }
  void ListPiece();
  std::u16string_view LineInputSlow();
  bool Refill();
  bool HaveData();
  void Gather(const char16_t* p, std::size_t n);

  struct FreeAligned {
    void operator()(char* p) const noexcept;
  };

  std::unique_ptr<ByteSource> source_;
  const Codec& codec_;
  std::string path_;
  std::unique_ptr<char[], FreeAligned> raw_;
  std::unique_ptr<char16_t[]> units_;
  std::unique_ptr<std::uint32_t[]> ends_;  // the line ends, as ListLineEnds writes them
  DecodeState state_;
  std::size_t raw_pos_ = 0, raw_end_ = 0;  // the bytes not yet decoded
  std::size_t pos_ = 0, end_ = 0;          // the units not yet handed out
  std::size_t next_ = 0, count_ = 0;       // ends_[next_]: the first line end from pos_ on
  bool listed_ = false;
  bool at_eof_ = false;
  bool skip_lf_ = false;
  bool text_cr_ = false;              // the last piece handed out by TextInput ended in CR
  std::unique_ptr<char16_t[]> line_;  // a line gathered across pieces
  std::size_t len_ = 0, cap_ = 0;
};

// Lists the line ends of u[0..n) in `ends`, which has room for n + 64, and returns their
// number. An entry is the position of a CR or LF times two, plus one for a CR that an LF
// follows; that LF has no entry of its own. A CR in the last unit gets no such mark: its LF,
// if any, opens the next piece.
std::size_t ListLineEnds(const char16_t* u, std::size_t n, std::uint32_t* ends);

// The ways of making the masks that ListLineEnds works from. ListLineEnds takes the best that
// the machine has; tests take each in turn, as they must all list the same ends.
enum class LineEndPath { kScalar, kSse2, kAvx2 };
// Whether this build, on this machine, can take `path`.
bool HasLineEndPath(LineEndPath path);
// ListLineEnds by `path`; std::invalid_argument when HasLineEndPath(path) is false.
std::size_t ListLineEndsBy(LineEndPath path, const char16_t* u, std::size_t n, std::uint32_t* ends);

}  // namespace tarvelin
