#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The line rule over a text that comes in pieces cut anywhere, its lines ended by CR LF, a
// lone CR or a lone LF as they come (a last line needs no terminator): every line that starts
// with the mark is dropped, every other keeps what stands in front of its first mark and ends
// in CR LF. Runs of kept lines that end in CR LF are copied as they are.
class TextStripper {
 public:
  // std::invalid_argument when HasMaskPath(path) is false.
  explicit TextStripper(MaskPath path = MaskPath::kBest);

  // Converts `piece`, the next bytes of the text, onto `text`. The kept part of a line that
  // goes on in the next piece is there already; its CR LF follows with the line's end.
  void Append(std::string& text, std::string_view piece);
  // The text has ended: a last line without a terminator gets its CR LF.
  void Finish(std::string& text);

 private:
  using MaskMaker = void (*)(const char* p, std::size_t words, ByteMasks* out);

  enum class Mode : std::uint8_t {
    kKeep,     // in front of the line's first comment mark
    kComment,  // past it: nothing more of the line is kept
    kDropped,  // the line started with the mark
  };
  MaskMaker make_masks_;
  Mode mode_ = Mode::kKeep;
  bool in_line_ = false;     // the current line has bytes already
  bool cr_pending_ = false;  // the text so far ends in a CR; an LF next is part of its end
};

// The whole of `in` through TextStripper: the converted text.
std::string StripText(std::string_view in, MaskPath path = MaskPath::kBest);

}  // namespace tarvelin
