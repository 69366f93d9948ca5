#include "strip/syntax_stripper.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "strip/copy_run.h"
#include "strip/strip.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define TARVELIN_AVX2_DISPATCH 1
#endif

namespace tarvelin::strip_detail {

namespace {
// The bytes that some rule looks for, one mask each; the mask makers follow the list.
enum ClassIndex : std::size_t { kCr, kLf, kDq, kSq, kHash, kSlash, kStar, kAt, kBs, kSemi, kCount };
constexpr char kClassBytes[kCount] = {'\r', '\n', '"', '\'', '#', '/', '*', '@', '\\', ';'};
}  // namespace

struct SyntaxStripper::Masks {
  std::uint64_t bits[kCount];
};

namespace {

using Masks = SyntaxStripper::Masks;
using MaskMaker = SyntaxStripper::MaskMaker;

void MasksScalar(const char* p, std::size_t words, Masks* out) {
  for (std::size_t w = 0; w < words; ++w) {
    Masks m{};
    for (std::size_t k = 0; k < 64; ++k) {
      for (std::size_t i = 0; i < kCount; ++i) {
        m.bits[i] |= static_cast<std::uint64_t>(p[64 * w + k] == kClassBytes[i]) << k;
      }
    }
    out[w] = m;
  }
}

#if defined(__SSE2__)
void MasksSse2(const char* p, std::size_t words, Masks* out) {
  __m128i want[kCount];
  for (std::size_t i = 0; i < kCount; ++i) want[i] = _mm_set1_epi8(kClassBytes[i]);
  for (std::size_t w = 0; w < words; ++w) {
    Masks m{};
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 64 * w + 16 * k));
      for (std::size_t i = 0; i < kCount; ++i) {
        const auto b = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want[i])));
        m.bits[i] |= static_cast<std::uint64_t>(b) << (16 * k);
      }
    }
    out[w] = m;
  }
}
#endif

#if defined(TARVELIN_AVX2_DISPATCH)
[[gnu::target("avx2")]] void MasksAvx2(const char* p, std::size_t words, Masks* out) {
  __m256i want[kCount];
  for (std::size_t i = 0; i < kCount; ++i) want[i] = _mm256_set1_epi8(kClassBytes[i]);
  for (std::size_t w = 0; w < words; ++w) {
    Masks m{};
    for (int k = 0; k < 2; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * w + 32 * k));
      for (std::size_t i = 0; i < kCount; ++i) {
        const auto b =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, want[i])));
        m.bits[i] |= static_cast<std::uint64_t>(b) << (32 * k);
      }
    }
    out[w] = m;
  }
}
#endif

MaskMaker MakerFor(MaskPath path) {
  switch (path) {
    case MaskPath::kBest:
      for (const MaskPath best : {MaskPath::kAvx2, MaskPath::kSse2}) {
        if (const MaskMaker fn = MakerFor(best)) return fn;
      }
      return MasksScalar;
    case MaskPath::kScalar:
      return MasksScalar;
#if defined(__SSE2__)
    case MaskPath::kSse2:
      return MasksSse2;
#endif
#if defined(TARVELIN_AVX2_DISPATCH)
    case MaskPath::kAvx2:
      return __builtin_cpu_supports("avx2") ? MasksAvx2 : nullptr;
#endif
    default:
      return nullptr;
  }
}

constexpr std::size_t kWordsAtOnce = 16;
constexpr std::size_t kBlockBytes = 64 * kWordsAtOnce;
// Room past what a block's bytes can write: Copy's overrun, and the bytes that an earlier
// block left to be written (a '/', a stand-in blank, a directive's name).
constexpr std::size_t kSlack = 128;

// What a word of 64 bytes holds, one bit per byte: where each state must look again.
struct Events {
  std::uint64_t text;  // in a line's text: what may open a literal or a comment, line ends
  std::uint64_t dir;   // the same on a preprocessor's line
  std::uint64_t str;   // in a string: its end, an escape, line ends
  std::uint64_t blk;   // in a block comment: a '*', line ends
  std::uint64_t end;   // the line ends
};

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

inline bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

inline bool IsWordByte(char b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
}

// Without a processor's popcnt (the build is for any x86-64) the builtin is a call.
inline std::size_t Ones(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<std::size_t>((x * 0x0101010101010101ull) >> 56);
}

void Push(std::vector<std::pair<char, std::uint64_t>>& runs, char c) {
  if (!runs.empty() && runs.back().first == c) {
    ++runs.back().second;
  } else {
    runs.emplace_back(c, 1);
  }
}

std::uint64_t Total(const std::vector<std::pair<char, std::uint64_t>>& runs) {
  std::uint64_t n = 0;
  for (const auto& r : runs) n += r.second;
  return n;
}

}  // namespace

// The text being written: room is made ahead (resized, as the window's rule does), and the
// text takes its true size at the end of each call.
class SyntaxStripper::Out {
 public:
  explicit Out(std::string& text) : text_(text), o_(text.data() + text.size()), end_(o_) {}
  ~Out() { text_.resize(Pos()); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  void Room(std::size_t k) {
    if (static_cast<std::size_t>(end_ - o_) >= k) return;
    const std::size_t at = Pos();
    text_.resize(at + k);
    o_ = text_.data() + at;
    end_ = text_.data() + text_.size();
  }
  std::size_t Pos() const { return static_cast<std::size_t>(o_ - text_.data()); }
  char* At(std::size_t pos) { return text_.data() + pos; }
  void To(std::size_t pos) { o_ = text_.data() + pos; }
  void Put(char c) { *o_++ = c; }
  void Fill(const std::vector<std::pair<char, std::uint64_t>>& runs) {
    for (const auto& r : runs) {
      std::memset(o_, r.first, r.second);
      o_ += r.second;
    }
  }
  char*& o() { return o_; }

 private:
  std::string& text_;
  char* o_;
  char* end_;
};

SyntaxStripper::SyntaxStripper(const StripOptions& options, MaskPath path)
    : make_masks_(MakerFor(path)),
      keep_lines_(options.keep_lines),
      trim_(options.trim),
      cpp_(options.cpp && options.syntax != Syntax::kNasm) {
  if (make_masks_ == nullptr) throw std::invalid_argument("no such mask path here");
  const Syntax s = options.syntax;
  const bool gas = s != Syntax::kNasm;
  literals_ = gas;
  hash_anywhere_ = s == Syntax::kGasX86 || s == Syntax::kGasRiscv;
  hash_first_ = gas;
  at_ = s == Syntax::kGasArm;
  slashes_ = s == Syntax::kGasArm || s == Syntax::kGasAarch64 || cpp_;
  semicolon_ = !gas;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool special = c == '\r' || c == '\n' || IsBlank(c) || (c == '#' && gas) ||
                         (literals_ && (c == '\'' || c == '"' || c == '/')) || (c == '@' && at_) ||
                         (c == ';' && semicolon_);
    plain_first_[b] = !special;
    marks_[b] = (c == '#' && hash_anywhere_) || (c == '@' && at_) || (c == ';' && semicolon_);
  }
}

bool SyntaxStripper::AtPlainLineStart() const {
  return !in_line_ && state_ == State::kText && !carried_text_ && !directive_ && !keep_next_;
}

bool SyntaxStripper::IsDirectiveName() const {
  static constexpr std::string_view kNames[] = {
      "include", "include_next", "define",   "undef", "if",     "ifdef",    "ifndef",
      "elif",    "elifdef",      "elifndef", "else",  "endif",  "error",    "warning",
      "pragma",  "line",         "ident",    "sccs",  "assert", "unassert", "import"};
  if (name_size_ > sizeof name_) return false;
  const std::string_view name(name_, name_size_);
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The held blanks go into the text, in front of what this piece wrote of the line (blanks).
void SyntaxStripper::Materialize(Out& out) {
  if (held_.empty()) return;
  const auto total = static_cast<std::size_t>(Total(held_));
  const std::size_t written = out.Pos() - line_at_;
  out.Room(total + 2 * kBlockBytes + kSlack);
  std::memmove(out.At(line_at_ + total), out.At(line_at_), written);
  out.To(line_at_);
  out.Fill(held_);
  out.To(line_at_ + total + written);
  held_.clear();
}

void SyntaxStripper::PopBlanks(Out& out) {
  while (out.Pos() > line_at_ && IsBlank(out.o()[-1])) --out.o();
  if (out.Pos() == line_at_) held_.clear();
}

void SyntaxStripper::StartComment(Out& out) {
  if (trim_) PopBlanks(out);
  standin_ = false;
  commented_ = true;
  state_ = State::kComment;
}

void SyntaxStripper::OpenBlock(Out& out) {
  if (trim_) PopBlanks(out);
  standin_ = false;
  block_left_ = kept_ || out.Pos() > line_at_ || !held_.empty();
  commented_ = true;
  state_ = State::kBlock;
}

// A kept byte that is no blank, or any byte of a literal.
#define TARVELIN_KEEP(out, c)             \
  do {                                    \
    if (!held_.empty()) Materialize(out); \
    if (standin_) {                       \
      (out).Put(' ');                     \
      standin_ = false;                   \
    }                                     \
    (out).Put(c);                         \
    has_text_ = true;                     \
  } while (false)

void SyntaxStripper::DecideHash(Out& out) {
  if (IsDirectiveName()) {
    directive_ = true;
    TARVELIN_KEEP(out, '#');
    out.Room(static_cast<std::size_t>(Total(gap_)) + sizeof name_ + 2 * kBlockBytes + kSlack);
    out.Fill(gap_);
    for (std::size_t i = 0; i < name_size_; ++i) out.Put(name_[i]);
    state_ = State::kText;
  } else {
    StartComment(out);
  }
  gap_.clear();
  name_size_ = 0;
}

void SyntaxStripper::Text(Out& out, char c) {
  if (IsBlank(c)) {
    if (standin_) {
      out.Put(' ');
      standin_ = false;
    }
    out.Put(c);
    return;
  }
  if (!directive_) {
    const bool first = !has_text_ && !carried_text_;
    if (c == '#' && (hash_anywhere_ || (hash_first_ && first))) {
      if (cpp_ && first) {
        state_ = State::kHash;
        gap_.clear();
        name_size_ = 0;
      } else {
        StartComment(out);
      }
      return;
    }
    if ((c == '@' && at_) || (c == ';' && semicolon_)) return StartComment(out);
    if (c == '\'' && literals_) {
      TARVELIN_KEEP(out, c);
      state_ = State::kQuote;
      return;
    }
  }
  if (literals_) {
    if (c == '"') {
      TARVELIN_KEEP(out, c);
      state_ = State::kString;
      return;
    }
    if (c == '/') {
      state_ = State::kSlash;
      return;
    }
  }
  TARVELIN_KEEP(out, c);
}

void SyntaxStripper::Byte(Out& out, char c) {
  if (after_cr_) {
    after_cr_ = false;
    if (c == '\n') return;
  }
  if (c == '\r' || c == '\n') {
    LineEnd(out);
    after_cr_ = c == '\r';
    return;
  }
  in_line_ = true;
  switch (state_) {
    case State::kText:
      Text(out, c);
      break;
    case State::kSlash:
      if (c == '*') {
        OpenBlock(out);
      } else if (c == '/' && (slashes_ || directive_)) {
        StartComment(out);
      } else {
        state_ = State::kText;
        TARVELIN_KEEP(out, '/');
        Text(out, c);
      }
      break;
    case State::kQuote:
      TARVELIN_KEEP(out, c);
      state_ = c == '\\' ? State::kQuoteEsc : State::kQuoteEnd;
      break;
    case State::kQuoteEsc:
      TARVELIN_KEEP(out, c);
      state_ = State::kQuoteEnd;
      break;
    case State::kQuoteEnd:
      state_ = State::kText;
      if (c == '\'') {
        TARVELIN_KEEP(out, c);
      } else {
        Text(out, c);
      }
      break;
    case State::kString:
      TARVELIN_KEEP(out, c);
      if (c == '"') {
        state_ = State::kText;
      } else if (c == '\\') {
        state_ = State::kStringEsc;
      }
      break;
    case State::kStringEsc:
      TARVELIN_KEEP(out, c);
      state_ = State::kString;
      break;
    case State::kBlock:
      if (c == '*') state_ = State::kBlockStar;
      break;
    case State::kBlockStar:
      if (c == '/') {
        state_ = State::kText;
        standin_ = block_left_;
        block_left_ = false;
      } else if (c != '*') {
        state_ = State::kBlock;
      }
      break;
    case State::kComment:
      break;
    case State::kHash:
      if (IsBlank(c) && name_size_ == 0) {
        Push(gap_, c);
      } else if (IsWordByte(c) && name_size_ <= sizeof name_) {
        if (name_size_ < sizeof name_) name_[name_size_] = c;
        ++name_size_;
      } else if (!IsWordByte(c)) {
        DecideHash(out);
        Byte(out, c);
      }
      break;
  }
  prev_ = c;
}

void SyntaxStripper::LineEnd(Out& out) {
  if (state_ == State::kSlash) {
    state_ = State::kText;
    TARVELIN_KEEP(out, '/');
  } else if (state_ == State::kHash) {
    DecideHash(out);
  }
  if (state_ == State::kBlockStar) state_ = State::kBlock;
  // For the preprocessor a `\` at the line's end joins the next line to it: what was open
  // goes on there.
  const bool joined = cpp_ && in_line_ && prev_ == '\\' && state_ != State::kBlock;
  if (commented_ && !has_text_) {
    out.To(line_at_);
    held_.clear();
    if (keep_lines_ || keep_next_) {
      out.Put('\r');
      out.Put('\n');
    }
  } else {
    Materialize(out);
    out.Put('\r');
    out.Put('\n');
  }
  // A kept `\` joins the next line to this one in the copy too: that line must stay, if
  // only as an empty one.
  keep_next_ = joined && state_ != State::kComment;
  if (joined) {
    carried_text_ = carried_text_ || has_text_ || directive_;
    if (state_ == State::kStringEsc) {
      state_ = State::kString;
    } else if (state_ == State::kQuote || state_ == State::kQuoteEsc ||
               state_ == State::kQuoteEnd) {
      state_ = State::kText;
    }
  } else {
    carried_text_ = false;
    directive_ = false;
    if (state_ != State::kBlock) state_ = State::kText;
  }
  commented_ = state_ == State::kBlock || state_ == State::kComment;
  has_text_ = kept_ = block_left_ = standin_ = in_line_ = false;
  prev_ = 0;
  line_at_ = out.Pos();
}

// The end of a line in text or in a line comment, without the preprocessor: what LineEnd
// does there, without its cases.
inline void SyntaxStripper::PlainLineEnd(Out& out) {
  if (commented_ && !has_text_) {
    out.To(line_at_);
    held_.clear();
    if (keep_lines_ || keep_next_) {
      out.Put('\r');
      out.Put('\n');
    }
  } else {
    if (!held_.empty()) Materialize(out);
    out.Put('\r');
    out.Put('\n');
  }
  state_ = State::kText;
  keep_next_ = carried_text_ = directive_ = commented_ = false;
  has_text_ = kept_ = block_left_ = standin_ = in_line_ = false;
  prev_ = 0;
  line_at_ = out.Pos();
}

// At a piece's end: the line's blanks that a later byte may yet take back wait, counted.
void SyntaxStripper::HoldBlanks(Out& out) {
  if (in_line_ && (!has_text_ || trim_)) {
    const char* const begin = out.At(line_at_);
    char* s = out.o();
    while (s > begin && IsBlank(s[-1])) --s;
    for (const char* p = s; p < out.o(); ++p) Push(held_, *p);
    out.o() = s;
  }
  if (out.Pos() > line_at_) kept_ = true;
}

void SyntaxStripper::Append(std::string& text, std::string_view piece) {
  const char* const u = piece.data();
  const std::size_t n = piece.size();
  if (n == 0) return;
  Out out(text);
  line_at_ = out.Pos();  // what the line wrote before stays
  const std::uint64_t all = ~std::uint64_t{0};
  const std::uint64_t literals = literals_ ? all : 0, hash = hash_anywhere_ ? all : 0,
                      at = at_ ? all : 0, semicolon = semicolon_ ? all : 0;
  Events ev[kWordsAtOnce];
  std::size_t i = 0;
  for (std::size_t block = 0; block < n; block += kBlockBytes) {
    const std::size_t bytes = std::min(kBlockBytes, n - block);
    const std::size_t block_end = block + bytes;
    const std::size_t words = (bytes + 63) / 64;
    Masks masks[kWordsAtOnce + 1];
    const std::size_t whole = bytes / 64;
    make_masks_(u + block, whole, masks);
    if (whole < words) {
      char tail[64] = {};  // NUL is none of the bytes looked for
      std::memcpy(tail, u + block + 64 * whole, bytes - 64 * whole);
      make_masks_(tail, 1, masks + whole);
    }
    masks[words] = {};
    masks[words].bits[kLf] = block_end < n && u[block_end] == '\n' ? 1 : 0;
    // The text grows by at most the bytes, and one more for each lone line end.
    std::size_t grows = bytes + kSlack;
    std::uint64_t prev_cr = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t* m = masks[w].bits;
      const std::uint64_t end = m[kCr] | m[kLf];
      const std::uint64_t pair = m[kCr] & ((m[kLf] >> 1) | (masks[w + 1].bits[kLf] << 63));
      const std::uint64_t lone = (m[kCr] & ~pair) | (m[kLf] & ~((m[kCr] << 1) | prev_cr));
      prev_cr = m[kCr] >> 63;
      grows += Ones(lone);
      const std::uint64_t lit = (m[kDq] | m[kSlash]) & literals;
      ev[w].text = end | lit | (m[kSq] & literals) | (m[kHash] & hash) | (m[kAt] & at) |
                   (m[kSemi] & semicolon);
      ev[w].dir = end | m[kDq] | m[kSlash];
      ev[w].str = end | m[kDq] | m[kBs];
      ev[w].blk = end | m[kStar];
      ev[w].end = end;
    }
    out.Room(grows);
    // The next byte at or after i that the mask of each word in `sel` has, or block_end.
    const auto next = [&](std::uint64_t Events::*sel) {
      if (i >= block_end) return block_end;  // a literal's end may be the block's
      std::size_t w = (i - block) / 64;
      std::uint64_t bits = ev[w].*sel & (all << ((i - block) % 64));
      while (bits == 0) {
        if (++w == words) return block_end;
        bits = ev[w].*sel;
      }
      return std::min(block_end, block + 64 * w + static_cast<std::size_t>(__builtin_ctzll(bits)));
    };
    while (i < block_end) {
      // The common way through a line, without the preprocessor: its blanks, its first
      // byte, its text up to a comment or its end, the comment, the end.
      if (state_ == State::kText && !cpp_ && held_.empty() && !standin_ && !after_cr_) {
        // The output pointer in a register: through the text's bytes a write could alias
        // the one in `out`, so it goes back there before each call.
        char* o = out.o();
        bool comment = false;
        if (!has_text_) {
          const std::size_t from = i;
          while (i < block_end && IsBlank(u[i])) *o++ = u[i++];
          if (i > from) in_line_ = true;
          if (i == block_end) {
            out.o() = o;
            break;
          }
          const char c = u[i];
          if ((c == '#' && hash_first_) || marks_[static_cast<unsigned char>(c)]) {
            out.o() = o;
            StartComment(out);
            o = out.o();
            in_line_ = comment = true;
            ++i;
          } else if (plain_first_[static_cast<unsigned char>(c)]) {
            *o++ = c;
            ++i;
            in_line_ = has_text_ = true;
          } else {
            out.o() = o;
            Byte(out, c);
            ++i;
            continue;
          }
        }
        // In the line's text: runs up to what may open a literal or a comment.
        while (!comment) {
          const std::size_t j = next(&Events::text);
          if (j > i) {
            o = Copy(o, u + i, j - i, j + 32 <= n);
            i = j;
          }
          if (i == block_end) break;
          const char c = u[i];
          if (marks_[static_cast<unsigned char>(c)]) {
            out.o() = o;
            StartComment(out);
            o = out.o();
            comment = true;
            ++i;
          } else if (c == '\'' && i + 3 < block_end) {
            // A character constant: the quote, the byte it takes (a backslash takes one
            // more), and a closing quote if there is one. None takes a line's end.
            *o++ = c;
            ++i;
            if (IsLineEnd(u[i])) continue;
            *o++ = u[i];
            if (u[i++] == '\\' && !IsLineEnd(u[i])) *o++ = u[i++];
            if (u[i] == '\'') *o++ = u[i++];
          } else if (c == '"') {
            *o++ = c;
            ++i;
            bool open = true;  // the string goes on
            while (open) {
              const std::size_t k = next(&Events::str);
              if (k > i) {
                o = Copy(o, u + i, k - i, k + 32 <= n);
                i = k;
              }
              if (i == block_end) break;
              if (u[i] == '"') {
                *o++ = u[i++];
                open = false;
              } else if (u[i] == '\\' && i + 1 < block_end && !IsLineEnd(u[i + 1])) {
                *o++ = u[i];
                *o++ = u[i + 1];
                i += 2;
              } else if (u[i] == '\\') {
                break;  // its escaped byte is in the next block: a byte at a time
              } else {
                open = false;  // the line's end ends it
              }
            }
            if (open) {
              state_ = State::kString;
              break;
            }
          } else if (c == '/' && i + 1 < block_end && u[i + 1] != '*' &&
                     (u[i + 1] != '/' || !slashes_)) {
            *o++ = c;  // a division
            ++i;
          } else {
            break;  // a line's end, a block comment or `//`: below
          }
        }
        out.o() = o;
        if (i == block_end) break;
        if (comment) {
          i = next(&Events::end);
          if (i == block_end) break;
        }
        if (state_ != State::kString) {
          const char c = u[i];
          if (c == '\n' || c == '\r') {
            PlainLineEnd(out);
            ++i;
            if (c == '\r') {
              if (i < n && u[i] == '\n') {
                ++i;
              } else {
                after_cr_ = true;
              }
            }
            continue;
          }
        }
        Byte(out, u[i]);
        ++i;
        continue;
      }
      std::size_t j = i;
      bool copy = false;
      switch (state_) {
        case State::kText:
          if (has_text_ && held_.empty()) {
            j = next(directive_ ? &Events::dir : &Events::text);
            copy = true;
          }
          break;
        case State::kString:
          if (held_.empty()) {
            j = next(&Events::str);
            copy = true;
          }
          break;
        case State::kBlock:
          j = next(&Events::blk);
          break;
        case State::kComment:
          j = next(&Events::end);
          break;
        default:
          break;
      }
      if (j > i) {
        if (copy) {
          if (standin_) {
            out.Put(' ');
            standin_ = false;
          }
          out.o() = Copy(out.o(), u + i, j - i, j + 32 <= n);
        }
        prev_ = u[j - 1];
        in_line_ = true;
        after_cr_ = false;
        i = j;
        continue;
      }
      Byte(out, u[i]);
      ++i;
    }
  }
  HoldBlanks(out);
}

void SyntaxStripper::Finish(std::string& text) {
  {
    Out out(text);
    line_at_ = out.Pos();
    out.Room(kSlack);
    if (in_line_) LineEnd(out);
  }
  state_ = State::kText;
  after_cr_ = in_line_ = has_text_ = carried_text_ = directive_ = commented_ = kept_ = false;
  block_left_ = standin_ = keep_next_ = false;
  prev_ = 0;
  line_at_ = 0;
  held_.clear();
  gap_.clear();
  name_size_ = 0;
}

#undef TARVELIN_KEEP

}  // namespace tarvelin::strip_detail
