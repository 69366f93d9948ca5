#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "strip/strip_options.h"

namespace tarvelin {

enum class MaskPath : std::uint8_t;

namespace strip_detail {

// The rules whose state goes on past a line's end: the GNU assembler's (block comments, and
// lines that a final `\` continues for the preprocessor), and the window's rule where blanks
// in front of a comment go too. TextStripper hands them its pieces.
//
// A byte at a time, as a small machine, but a run of bytes that changes nothing (text up to
// the next byte that could open a literal or a comment, the inside of a comment up to its
// end) is found through masks and copied or passed whole. Blanks whose fate is not known yet
// (at a line's start, where the line may still turn out to hold nothing but a comment; in
// front of a possible comment with `trim`) are written as they come and taken back; only
// those at a piece's end wait, counted per run of one blank, for the next piece.
class SyntaxStripper {
 public:
  // std::invalid_argument when `path` is not to be had.
  SyntaxStripper(const StripOptions& options, MaskPath path);

  void Append(std::string& text, std::string_view piece);
  void Finish(std::string& text);
  // Whether the stripper stands at a line's start with nothing carried into that line, as a
  // fresh stripper does.
  bool AtPlainLineStart() const;

  struct Masks;  // one bit per byte of 64 for each byte class (syntax_stripper.cpp)
  using MaskMaker = void (*)(const char* p, std::size_t words, Masks* out);

 private:
  enum class State : std::uint8_t {
    kText,       // in a line's text
    kSlash,      // a '/' in text, not yet written: '*' or '/' may follow
    kQuote,      // a character constant's quote: it takes the next byte
    kQuoteEsc,   // and a backslash that it took: the byte after goes too
    kQuoteEnd,   // and the byte that it took: one quote more may close it
    kString,     // inside "..."
    kStringEsc,  // a backslash in a string: the next byte is part of it
    kBlock,      // inside /* */
    kBlockStar,  // and a '*' there: a '/' next ends it
    kComment,    // the rest of the line is a comment
    kHash,       // a '#' as a line's first byte, the preprocessor's: its name decides
  };
  class Out;

  void Byte(Out& out, char c);
  void PlainLineEnd(Out& out);
  void Text(Out& out, char c);
  void LineEnd(Out& out);
  void StartComment(Out& out);
  void OpenBlock(Out& out);
  void DecideHash(Out& out);
  void PopBlanks(Out& out);
  void Materialize(Out& out);
  void HoldBlanks(Out& out);
  bool IsDirectiveName() const;

  // The rule.
  MaskMaker make_masks_;
  bool keep_lines_, trim_, cpp_;
  bool literals_;       // strings, character constants and block comments
  bool hash_anywhere_;  // '#' starts a comment anywhere in text, not only first
  bool hash_first_;     // '#' as a line's first byte that is no blank starts one
  bool at_;             // '@' starts a comment
  bool slashes_;        // "//" starts a comment
  bool semicolon_;      // ';' starts a comment
  // Per byte: ordinary as a line's first byte that is no blank, outside a directive.
  bool plain_first_[256] = {};
  // Per byte: starts a comment in a line's text past its first byte, outside a directive.
  bool marks_[256] = {};

  // Where the machine is.
  State state_ = State::kText;
  bool after_cr_ = false;      // the byte before was a CR: an LF now is part of its end
  bool in_line_ = false;       // the current line has bytes already
  bool has_text_ = false;      // the current line kept a byte that is no blank
  bool carried_text_ = false;  // the line goes on from one that a `\` continued, with text
  bool directive_ = false;     // the preprocessor's line
  bool commented_ = false;     // the current line held a comment
  bool kept_ = false;          // the current line wrote bytes in an earlier piece
  bool block_left_ = false;    // the block comment opened on this line after kept bytes
  bool standin_ = false;       // one blank stands for a block comment, once text follows
  bool keep_next_ = false;     // the line before ends in a kept `\`: this one stays
  char prev_ = 0;              // the line's last byte so far
  std::size_t line_at_ = 0;    // where the current line's bytes in the text start
  // The blanks of the current line that come before line_at_ and are not in the text yet.
  std::vector<std::pair<char, std::uint64_t>> held_;
  // Under kHash: the blanks after the '#', and the name so far (longer than any: not one).
  std::vector<std::pair<char, std::uint64_t>> gap_;
  char name_[16] = {};
  std::size_t name_size_ = 0;
};

}  // namespace strip_detail
}  // namespace tarvelin
