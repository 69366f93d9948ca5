#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "strip/strip_options.h"

namespace tarvelin {

// The comment mark. Only this byte counts: the full-width U+FF1B and other look-alikes are
// ordinary characters, and quotes mean nothing to the rule. The rule runs on the file's own
// bytes: in every code page that the programs accept, `;`, CR and LF are never part of a
// multibyte character, so no decoding is needed to find them.
inline constexpr char kCommentMark = ';';

// The ways of making the masks of the bytes that the rule looks for. kBest is what the
// machine has; tests force each of the others in turn, as they must all give the same text.
enum class MaskPath : std::uint8_t { kBest, kScalar, kSse2, kAvx2 };

// Whether this build, on this machine, can take `path`.
bool HasMaskPath(MaskPath path);

// One bit per byte of 64 for each byte that the rule looks for (strip.cpp).
struct ByteMasks;

namespace strip_detail {
class SyntaxStripper;
}

// Where the quotes rule reads the text again, ahead of the pieces that it has been given:
// up to `n` bytes from `offset` (counted from the first byte that the stripper was given,
// or the offset that it was told) into `buf`; 0 at the end.
class TextAhead {
 public:
  virtual ~TextAhead() = default;
  virtual std::size_t ReadAt(std::uint64_t offset, char* buf, std::size_t n) = 0;
};

// The longest line that the quotes rule holds whole where it may read ahead instead: a line
// held goes through the vector path, a longer one a byte at a time, so lines of a few MiB
// keep the speed for a few MiB more at the peak (measured: bench/README.md, "Measured
// constants").
inline constexpr std::size_t kHeldLineAtMost = 4 * 1024 * 1024;

// The line rule over a text that comes in pieces cut anywhere, its lines ended by CR LF, a
// lone CR or a lone LF as they come (a last line needs no terminator): every line that starts
// with the mark is dropped, every other keeps what stands in front of its first mark and ends
// in CR LF. Runs of kept lines that end in CR LF are copied as they are. `options` widen the
// rule or choose another assembler's (strip_options.h); with the defaults it is the window's.
class TextStripper {
 public:
  // std::invalid_argument when HasMaskPath(path) is false.
  explicit TextStripper(MaskPath path = MaskPath::kBest);
  explicit TextStripper(const StripOptions& options, MaskPath path = MaskPath::kBest);
  ~TextStripper();
  TextStripper(TextStripper&&) noexcept;
  TextStripper& operator=(TextStripper&&) noexcept;

  // Converts `piece`, the next bytes of the text, onto `text`. The kept part of a line that
  // goes on in the next piece is there already; its CR LF follows with the line's end.
  void Append(std::string& text, std::string_view piece);
  // The text has ended: a last line without a terminator gets its CR LF.
  void Finish(std::string& text);
  // With quotes, a line under way that grows past `hold` bytes is no longer held: the rule
  // goes on through it as it comes, and reads ahead through `ahead` (which must outlive the
  // stripper's use) where it must know whether a literal closes on the line. `at`: the
  // offset of the next byte that Append gets.
  void ReadAheadThrough(TextAhead* ahead, std::uint64_t at, std::size_t hold = kHeldLineAtMost);
  // Whether the stripper stands at a line's start with nothing of the text before carried
  // into that line, as a fresh one does: always so for the window's rule, not inside a block
  // comment or a line that a `\` continues.
  bool AtPlainLineStart() const;

 private:
  using MaskMaker = void (*)(const char* p, std::size_t words, ByteMasks* out);

  enum class Mode : std::uint8_t {
    kKeep,     // in front of the line's first comment mark
    kComment,  // past it: nothing more of the line is kept
    kDropped,  // the line started with the mark
  };
  // The bytes [u, u+n) through the masks; with quotes, only whole lines.
  template <bool kQuotes, bool kTrim = false>
  void Run(std::string& text, const char* u, std::size_t n);
  // Whole lines through the quotes rule, with or without trim.
  void RunWhole(std::string& text, const char* u, std::size_t n);
  // Whether the quote at u[q] opens a literal: one past its closing quote, or 0 when it
  // opens none.
  std::size_t LiteralEnd(const char* u, std::size_t q, std::size_t n, bool line_start);
  // Whether u[p] is the second byte of a double-byte character of a line held in u.
  bool IsSecondByte(const char* u, std::size_t p) const;

  // A line too long to hold, gone through as it comes (strip.cpp).
  struct LongLine;
  // The line held so far, and `piece` at `at`, which goes on with it.
  void StartLongLine(std::string& text, std::string_view piece, std::uint64_t at);
  // The bytes of the long line from `at` on: how many it took, up to its end's first byte.
  std::size_t GoOnLongLine(std::string& text, std::string_view bytes, std::uint64_t at);
  void EndLongLine(std::string& text);
  // The kept bytes of the long line up to `to`: `bytes` stand at `at`, and what is before
  // them is read again.
  void WriteKept(std::string& text, std::string_view bytes, std::uint64_t at, std::uint64_t to);
  // For the quote at bytes[q], at `at` + q: one past its closing quote, or 0 when it closes
  // none on its line.
  std::uint64_t LongLiteralEnd(std::string_view bytes, std::size_t q, std::uint64_t at);

  StripOptions options_;
  MaskMaker make_masks_;
  // The rules whose state goes on past a line's end (strip/syntax_stripper.h): the GNU
  // syntaxes, and the window's with trim but without quotes.
  std::unique_ptr<strip_detail::SyntaxStripper> syntax_;
  std::string line_;        // with quotes: the line that goes on in the next piece
  std::size_t closed_ = 0;  // with quotes: one past the last literal closed in this run
  // With quotes, for ', " and `: the end of the line on which one found no close.
  std::size_t unclosed_to_[3] = {0, 0, 0};
  TextAhead* ahead_ = nullptr;  // with quotes: where the text is read again
  std::uint64_t at_ = 0;        // with quotes: the offset of the next byte given
  std::size_t hold_ = kHeldLineAtMost;
  std::unique_ptr<LongLine> long_;  // once a line was too long to hold
  Mode mode_ = Mode::kKeep;
  bool in_line_ = false;     // the current line has bytes already
  bool cr_pending_ = false;  // the text so far ends in a CR; an LF next is part of its end
};

// Appends `bytes` to `text` as the stripper appends its runs: a stretch at a time, short of
// the size at which memcpy and memset take a string instruction, which some processors run
// at a fraction of the speed.
void AppendBytes(std::string& text, std::string_view bytes);

// Where a piece may be cut so that the rest starts a line: one past the first line end at or
// after `from` that is no CR followed by an LF (whose LF belongs to the same end); npos where
// there is none. The rule never carries anything over a line's start, so a fresh
// TextStripper converts the rest as the one that converted the start would.
std::size_t LineStartAfter(std::string_view piece, std::size_t from);

// The whole of `in` through TextStripper: the converted text.
std::string StripText(std::string_view in, MaskPath path = MaskPath::kBest);
std::string StripText(std::string_view in, const StripOptions& options,
                      MaskPath path = MaskPath::kBest);

}  // namespace tarvelin
