#pragma once

#include <span>
#include <string>
#include <string_view>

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

}  // namespace tarvelin
