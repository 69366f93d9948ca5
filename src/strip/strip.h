#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "strip/strip_options.h"

namespace tarvelin {

// The comment mark. Only this code unit counts: the full-width U+FF1B and other
// look-alikes are ordinary characters, and quotes mean nothing to the rule.
inline constexpr char16_t kCommentMark = u';';

// What the line rule makes of one line (without its terminator).
struct LineOutcome {
  bool dropped;              // the line starts with the comment mark
  std::u16string_view kept;  // the characters in front of the first mark; empty when dropped
};

// The line rule. Pure; lines of any length follow it. The returned view points into `line`.
LineOutcome StripLine(std::u16string_view line);

// Applies the line rule to `line` and extends the converted text in place: by nothing for a
// dropped line, by the kept prefix and CR LF for a kept line. Amortised linear in the text.
void AppendStripped(std::u16string& text, std::u16string_view line);

// AppendStripped for each of `lines`, in order: one call for many lines.
void AppendStripped(std::u16string& text, std::span<const std::u16string_view> lines);

// The line rule over a text that comes in pieces cut anywhere, its lines ended by CR LF, a
// lone CR or a lone LF as they come (a last line needs no terminator): the converted text
// that cutting the lines and calling AppendStripped for each would give, built without
// cutting them. Runs of kept lines that end in CR LF are copied as they are.
class TextStripper {
 public:
  explicit TextStripper(const StripOptions& options = {}) : options_(options) {}
  // Converts `piece`, the next units of the text, onto `text`. The kept part of a line that
  // goes on in the next piece is there already; its CR LF follows with the line's end.
  void Append(std::u16string& text, std::u16string_view piece);
  // The text has ended: a last line without a terminator gets its CR LF.
  void Finish(std::u16string& text);

 private:
  enum class Mode : std::uint8_t {
    kKeep,     // in front of the line's first comment mark
    kComment,  // past it: nothing more of the line is kept
    kDropped,  // the line started with the mark
  };
  StripOptions options_;
  Mode mode_ = Mode::kKeep;
  bool in_line_ = false;     // the current line has units already
  bool cr_pending_ = false;  // the text so far ends in a CR; an LF next is part of its end
};

}  // namespace tarvelin
