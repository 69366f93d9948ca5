#include "strip/strip.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "strip/copy_run.h"
#include "strip/syntax_stripper.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define TARVELIN_AVX2_DISPATCH 1
#endif

namespace tarvelin {

namespace {
// The bytes that the rule looks for, one mask each; the mask makers follow the list. The quote
// mask, the last, is one for all three quote bytes and is made only for the rule that reads
// quotes, so that the fixed rule pays nothing for it.
enum MaskIndex : std::size_t { kCr, kLf, kMark, kQuote, kMaskCount };
constexpr char kMaskBytes[kMaskCount - 1] = {'\r', '\n', kCommentMark};
constexpr char kQuoteBytes[] = {'\'', '"', '`'};
}  // namespace

struct ByteMasks {
  std::uint64_t bits[kMaskCount];
};

namespace {

template <bool kQuotes>
void MasksScalar(const char* p, std::size_t words, ByteMasks* out) {
  for (std::size_t w = 0; w < words; ++w) {
    ByteMasks m{};
    for (std::size_t k = 0; k < 64; ++k) {
      for (std::size_t i = 0; i < kQuote; ++i) {
        m.bits[i] |= static_cast<std::uint64_t>(p[64 * w + k] == kMaskBytes[i]) << k;
      }
      if constexpr (kQuotes) {
        for (const char q : kQuoteBytes) {
          m.bits[kQuote] |= static_cast<std::uint64_t>(p[64 * w + k] == q) << k;
        }
      }
    }
    out[w] = m;
  }
}

#if defined(__SSE2__)
// SSE2 is part of every x86-64: four loads per 64 bytes.
template <bool kQuotes>
void MasksSse2(const char* p, std::size_t words, ByteMasks* out) {
  __m128i want[kQuote], quote[3];
  for (std::size_t i = 0; i < kQuote; ++i) want[i] = _mm_set1_epi8(kMaskBytes[i]);
  for (std::size_t i = 0; i < 3; ++i) quote[i] = _mm_set1_epi8(kQuoteBytes[i]);
  for (std::size_t w = 0; w < words; ++w) {
    ByteMasks m{};
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 64 * w + 16 * k));
      for (std::size_t i = 0; i < kQuote; ++i) {
        const auto b = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want[i])));
        m.bits[i] |= static_cast<std::uint64_t>(b) << (16 * k);
      }
      if constexpr (kQuotes) {
        const __m128i any =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote[0]), _mm_cmpeq_epi8(v, quote[1])),
                         _mm_cmpeq_epi8(v, quote[2]));
        m.bits[kQuote] |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(any)))
                          << (16 * k);
      }
    }
    out[w] = m;
  }
}
#endif

#if defined(TARVELIN_AVX2_DISPATCH)
// Two loads per 64 bytes, where the machine has AVX2.
template <bool kQuotes>
[[gnu::target("avx2")]] void MasksAvx2(const char* p, std::size_t words, ByteMasks* out) {
  __m256i want[kQuote], quote[3];
  for (std::size_t i = 0; i < kQuote; ++i) want[i] = _mm256_set1_epi8(kMaskBytes[i]);
  for (std::size_t i = 0; i < 3; ++i) quote[i] = _mm256_set1_epi8(kQuoteBytes[i]);
  for (std::size_t w = 0; w < words; ++w) {
    ByteMasks m{};
    for (int k = 0; k < 2; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * w + 32 * k));
      for (std::size_t i = 0; i < kQuote; ++i) {
        const auto b =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, want[i])));
        m.bits[i] |= static_cast<std::uint64_t>(b) << (32 * k);
      }
      if constexpr (kQuotes) {
        const __m256i any = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, quote[0]), _mm256_cmpeq_epi8(v, quote[1])),
            _mm256_cmpeq_epi8(v, quote[2]));
        m.bits[kQuote] |=
            static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(any)))
            << (32 * k);
      }
    }
    out[w] = m;
  }
}
#endif

using MaskMaker = void (*)(const char*, std::size_t, ByteMasks*);

template <bool kQuotes = false>
MaskMaker MakerFor(MaskPath path) {
  switch (path) {
    case MaskPath::kBest:
      for (const MaskPath best : {MaskPath::kAvx2, MaskPath::kSse2}) {
        if (const MaskMaker fn = MakerFor<kQuotes>(best)) return fn;
      }
      return MasksScalar<kQuotes>;
    case MaskPath::kScalar:
      return MasksScalar<kQuotes>;
#if defined(__SSE2__)
    case MaskPath::kSse2:
      return MasksSse2<kQuotes>;
#endif
#if defined(TARVELIN_AVX2_DISPATCH)
    case MaskPath::kAvx2:
      // Chosen at run time: the program is built for any x86-64.
      return __builtin_cpu_supports("avx2") ? MasksAvx2<kQuotes> : nullptr;
#endif
    default:
      return nullptr;
  }
}

using strip_detail::Copy;

// Masks made ahead, in a small table. The text grows by about as many bytes at a time, and
// the growth is zeroed before it is written: 1 KiB stays below the size at which memset
// takes a string instruction, which some processors run at a fraction of the speed.
constexpr std::size_t kWordsAtOnce = 16;
constexpr std::size_t kSlack = 32;  // room for the bytes written past the end by Copy

// What a word of 64 bytes holds for the rule, one bit per byte.
struct Events {
  std::uint64_t mark;   // the comment marks
  std::uint64_t lone;   // a CR without its LF, an LF without its CR
  std::uint64_t term;   // the ends of lines: every CR, the lone LFs
  std::uint64_t pair;   // a CR that an LF follows
  std::uint64_t start;  // the first byte of a line
  std::uint64_t quote;  // the quote bytes, where the rule reads them
  std::uint64_t stop;   // what stops a copy in front of a mark: the marks, lone ends, quotes
};

inline bool IsLineEnd(char b) { return b == '\r' || b == '\n'; }

inline bool IsWordByte(char b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
}

}  // namespace

// The rule on a line too long to hold, a byte at a time as its pieces come, with the whole
// line's facts that Run takes from the line in view kept as they go: whether the byte before
// is a word byte of its own or leads a double-byte character, whether a literal has just
// closed, which kinds of quote found no close. Where a quote may open a literal, the scan
// for its close goes on past the bytes at hand by reading the text ahead, without keeping
// it; the literal's bytes are then kept as they come. Blanks that a mark may yet take back
// (with trim) wait as where they start, and are read again when text follows them.
struct TextStripper::LongLine {
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  static constexpr std::size_t kReadAhead = 64 * 1024;

  bool on = false;
  bool keep = true;               // in front of the line's first mark
  std::size_t ends = 2;           // past the mark: the bytes that the line's end leaves
  std::uint64_t start = 0;        // the line's first byte
  std::uint64_t unwritten = 0;    // in front of the mark: the first kept byte not yet written
  std::uint64_t literal_end = 0;  // inside a literal: one past its closing quote; else 0
  std::uint64_t blanks = kNone;   // with trim: where the blanks at the end of the kept start
  bool text = false;              // with trim: a kept byte that is no blank
  bool lead = false;              // the byte before leads a double-byte character
  bool word = false;              // the byte before is a word byte, no character's second
  bool after_literal = false;     // the byte before closed a literal
  bool unclosed[3] = {};          // for ', " and `: one of the kind found no close
  std::unique_ptr<char[]> buffer;

  char* Buffer() {
    if (!buffer) buffer = std::make_unique<char[]>(kReadAhead);
    return buffer.get();
  }
};

bool HasMaskPath(MaskPath path) { return MakerFor(path) != nullptr; }

TextStripper::TextStripper(MaskPath path) : TextStripper(StripOptions{}, path) {}

TextStripper::TextStripper(const StripOptions& options, MaskPath path)
    : options_(options), make_masks_(options.quotes ? MakerFor<true>(path) : MakerFor(path)) {
  if (make_masks_ == nullptr) throw std::invalid_argument("no such mask path here");
  // The window's rule with trim reads blanks across pieces; with quotes its lines are whole.
  if (options.syntax != Syntax::kNasm || (options.trim && !options.quotes)) {
    syntax_ = std::make_unique<strip_detail::SyntaxStripper>(options, path);
  }
}

TextStripper::~TextStripper() = default;
TextStripper::TextStripper(TextStripper&&) noexcept = default;
TextStripper& TextStripper::operator=(TextStripper&&) noexcept = default;

bool TextStripper::AtPlainLineStart() const { return !syntax_ || syntax_->AtPlainLineStart(); }

void AppendBytes(std::string& text, std::string_view bytes) {
  constexpr std::size_t kStretch = 1024;
  while (!bytes.empty()) {
    const std::size_t n = std::min(kStretch, bytes.size());
    const std::size_t at = text.size();
    text.resize(at + n);
    std::memcpy(text.data() + at, bytes.data(), n);
    bytes.remove_prefix(n);
  }
}

std::size_t LineStartAfter(std::string_view piece, std::size_t from) {
  for (std::size_t i = from; i < piece.size(); ++i) {
    if (piece[i] == '\n') return i + 1;
    // A CR ends its line unless an LF follows; one at the piece's end may yet have its LF.
    if (piece[i] == '\r' && i + 1 < piece.size() && piece[i + 1] != '\n') return i + 1;
  }
  return std::string_view::npos;
}

// The rule that reads quotes looks back to the line's start and ahead to its end, so it runs
// on whole lines only: the line that a piece leaves open waits in `line_` for its end, unless
// it grows too long to hold and the text can be read again (LongLine).
void TextStripper::Append(std::string& text, std::string_view piece) {
  if (syntax_) return syntax_->Append(text, piece);
  if (!options_.quotes) return Run<false>(text, piece.data(), piece.size());
  std::uint64_t at = at_;  // of the piece's first byte
  at_ += piece.size();
  if (long_ && long_->on) {
    const std::size_t used = GoOnLongLine(text, piece, at);
    piece.remove_prefix(used);
    at += used;
    if (piece.empty()) return;
  }
  std::size_t first = 0;  // one past the first line end of the piece
  while (first < piece.size() && !IsLineEnd(piece[first])) ++first;
  if (first == piece.size()) {
    if (ahead_ != nullptr && line_.size() + piece.size() > hold_) {
      StartLongLine(text, piece, at);
    } else {
      line_.append(piece);
    }
    return;
  }
  ++first;
  if (!line_.empty()) {
    line_.append(piece.substr(0, first));
    RunWhole(text, line_.data(), line_.size());
    line_.clear();
  } else {
    first = 0;
  }
  std::size_t last = piece.size();  // one past the last line end
  while (!IsLineEnd(piece[last - 1])) --last;
  if (last > first) RunWhole(text, piece.data() + first, last - first);
  line_.assign(piece.substr(last));
}

bool TextStripper::IsSecondByte(const char* u, std::size_t p) const {
  const auto& lead = options_.chars.lead;
  const auto& second = options_.chars.second;
  if (p == 0 || !lead[static_cast<unsigned char>(u[p - 1])]) return false;
  // Characters start right after a byte that leads none, at the latest at the line's start
  // (no line end leads a character): from there, pair them up to p.
  std::size_t i = p - 1;
  while (i > 0 && lead[static_cast<unsigned char>(u[i - 1])]) --i;
  while (i < p) {
    i += lead[static_cast<unsigned char>(u[i])] && second[static_cast<unsigned char>(u[i + 1])] ? 2
                                                                                                : 1;
  }
  return i > p;
}

std::size_t TextStripper::LiteralEnd(const char* u, std::size_t q, std::size_t n, bool line_start) {
  const char quote = u[q];
  const std::size_t kind = quote == '\'' ? 0 : quote == '"' ? 1 : 2;
  // Once a quote of a kind finds no close, none later on its line does: a later one is one
  // that the scan passed (for a backquote, as escaped), and its own scan would go on from
  // the same place. So each kind scans to a line's end at most once, and a line of a million
  // such quotes costs no more than a line of one.
  if (q < unclosed_to_[kind]) return 0;
  if (quote == '`' && IsSecondByte(u, q)) return 0;
  // A token may start here: at the line's start, right after a literal, or after a byte that
  // is no ASCII letter, digit or '_' (or one that is the second byte of a character).
  if (!line_start && q != closed_ && IsWordByte(u[q - 1]) && !IsSecondByte(u, q - 1)) return 0;
  const auto& lead = options_.chars.lead;
  const auto& second = options_.chars.second;
  std::size_t i = q + 1;
  for (; i < n && !IsLineEnd(u[i]); ++i) {
    if (u[i] == quote) return i + 1;
    if (quote != '`') continue;
    // In a backquoted literal a backslash escapes the next character, and neither half of a
    // double-byte character is a backslash or a backquote.
    if (u[i] == '\\' && i + 1 < n && !IsLineEnd(u[i + 1])) ++i;
    if (i + 1 < n && lead[static_cast<unsigned char>(u[i])] &&
        second[static_cast<unsigned char>(u[i + 1])]) {
      ++i;
    }
  }
  unclosed_to_[kind] = i;
  return 0;
}

// The events are the comment marks and the line ends. In front of a line's first mark only
// the marks and the lone ends count: a kept line that ends in CR LF goes out as it stands,
// so runs of such lines are copied whole. Past the mark only the line's end counts. Where the
// rule reads quotes, a quote in front of the mark is an event too: a literal that it opens is
// passed over, marks and all.
template <bool kQuotes, bool kTrim>
void TextStripper::Run(std::string& text, const char* const u, const std::size_t n) {
  if (n == 0) return;
  // With trim the lines are whole (the quotes rule's): none started before this call.
  [[maybe_unused]] const std::size_t floor = text.size();
  closed_ = 0;
  for (std::size_t& to : unclosed_to_) to = 0;
  const bool keep_lines = options_.keep_lines;  // a local: the writes of bytes alias members
  std::size_t c = 0;                            // the first byte not yet looked at
  if (cr_pending_ && u[0] == '\n') c = 1;
  std::size_t run = c;  // in front of a mark: the first byte not yet copied
  bool keep = mode_ == Mode::kKeep;
  // Past a mark: the bytes that the line's end leaves, CR LF unless the line started with the
  // mark and no lines are kept. Where they are, a line dropped goes on as a comment would.
  std::size_t ends = mode_ == Mode::kComment || keep_lines ? 2 : 0;
  std::uint64_t prev_cr = 0, prev_end = in_line_ ? 0 : 1;  // bit 63 of the word before
  Events events[kWordsAtOnce];
  for (std::size_t block = 0; block < n; block += 64 * kWordsAtOnce) {
    const std::size_t bytes = std::min(64 * kWordsAtOnce, n - block);
    const std::size_t block_end = block + bytes;
    const std::size_t words = (bytes + 63) / 64;
    ByteMasks masks[kWordsAtOnce + 1];
    const std::size_t whole = bytes / 64;
    make_masks_(u + block, whole, masks);
    if (whole < words) {
      char tail[64] = {};  // NUL is none of the bytes looked for
      std::memcpy(tail, u + block + 64 * whole, bytes - 64 * whole);
      make_masks_(tail, 1, masks + whole);
    }
    masks[words] = {};
    masks[words].bits[kLf] = block_end < n && u[block_end] == '\n' ? 1 : 0;
    // The text grows by at most the bytes, plus one for each lone end (two bytes out).
    std::size_t grows = bytes + kSlack;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t cr = masks[w].bits[kCr];
      const std::uint64_t lf = masks[w].bits[kLf];
      Events& e = events[w];
      const std::uint64_t lone_lf = lf & ~((cr << 1) | prev_cr);
      e.mark = masks[w].bits[kMark];
      e.pair = cr & ((lf >> 1) | (masks[w + 1].bits[kLf] << 63));
      e.lone = (cr & ~e.pair) | lone_lf;
      e.term = cr | lone_lf;
      e.start = ((cr | lf) << 1) | prev_end;
      e.quote = kQuotes ? masks[w].bits[kQuote] : 0;
      e.stop = e.mark | e.lone | e.quote;
      prev_cr = cr >> 63;
      prev_end = (cr | lf) >> 63;
      if (e.lone != 0) grows += static_cast<std::size_t>(__builtin_popcountll(e.lone));
    }
    const std::size_t old = text.size();
    text.resize(old + grows);
    char* const out = text.data() + old;
    char* o = out;
    for (std::size_t w = 0; w < words; ++w) {
      const std::size_t base = block + 64 * w;
      if (c >= base + 64) continue;  // the LF of a CR LF that ended the word before
      const Events& e = events[w];
      std::uint64_t above = c > base ? ~std::uint64_t{0} << (c - base) : ~std::uint64_t{0};
      for (;;) {
        if (keep) {
          const std::uint64_t ev = e.stop & above;
          if (ev == 0) break;
          const auto t = static_cast<unsigned>(__builtin_ctzll(ev));
          const std::size_t q = base + t;
          if (kQuotes && ((e.quote >> t) & 1) != 0) {
            const std::size_t end = LiteralEnd(u, q, n, (e.start >> t) & 1);
            c = end != 0 ? end : q + 1;  // the literal is kept as it stands
            if (end != 0) closed_ = end;
            above = c - base >= 64 ? 0 : ~std::uint64_t{0} << (c - base);
            continue;
          }
          o = Copy(o, u + run, q - run, q + 32 <= n);
          if ((e.mark >> t) & 1) [[likely]] {  // the line's first mark
            keep = false;
            if constexpr (kTrim) {  // its blanks go, and a line left blank with them
              const char* const line = text.data() + floor;
              while (o > line && (o[-1] == ' ' || o[-1] == '\t')) --o;
              ends = (o == line || o[-1] == '\n') && !keep_lines ? 0 : 2;
            } else {
              ends = ((e.start >> t) & 1) == 0 || keep_lines ? 2 : 0;
            }
          } else {  // a lone end: CR LF stands for it
            o[0] = '\r';
            o[1] = '\n';
            o += 2;
            run = q + 1;
          }
          // Only a literal's end looks at c; without quotes, what comes next is at t + 1.
          if (kQuotes) c = q + 1;
          above = ~std::uint64_t{1} << t;  // the bits above t
        } else {
          const std::uint64_t ev = e.term & above;
          if (ev == 0) break;
          const auto t = static_cast<unsigned>(__builtin_ctzll(ev));
          // The line's end; CR LF goes out unless the line started with the mark.
          o[0] = '\r';
          o[1] = '\n';
          o += ends;
          // The LF of a pair is no event in front of a mark: only one past the word's end
          // must be skipped through c.
          c = base + t + 1 + ((e.pair >> t) & 1);
          run = c;
          keep = true;
          above = ~std::uint64_t{1} << t;
        }
      }
    }
    if (keep && run < block_end) {
      // What the run holds so far goes out now; it may go on into the next block.
      o = Copy(o, u + run, block_end - run, block_end + 32 <= n);
      run = block_end;
    }
    text.resize(static_cast<std::size_t>(o - text.data()));
  }
  mode_ = keep ? Mode::kKeep : ends != 0 ? Mode::kComment : Mode::kDropped;
  in_line_ = u[n - 1] != '\r' && u[n - 1] != '\n';
  cr_pending_ = u[n - 1] == '\r';
}

void TextStripper::RunWhole(std::string& text, const char* u, std::size_t n) {
  if (options_.trim) return Run<true, true>(text, u, n);
  Run<true>(text, u, n);
}

void TextStripper::Finish(std::string& text) {
  if (syntax_) return syntax_->Finish(text);
  if (long_ && long_->on) {
    EndLongLine(text);
  } else {
    RunWhole(text, line_.data(), line_.size());
    line_.clear();
    if (mode_ == Mode::kComment || (mode_ == Mode::kKeep && in_line_) ||
        (mode_ == Mode::kDropped && options_.keep_lines)) {
      text.append("\r\n", 2);
    }
  }
  at_ = 0;
  mode_ = Mode::kKeep;
  in_line_ = false;
  cr_pending_ = false;
}

void TextStripper::ReadAheadThrough(TextAhead* ahead, std::uint64_t at, std::size_t hold) {
  ahead_ = ahead;
  at_ = at;
  hold_ = hold;
}

namespace {

// The scan for a literal's close, over its bytes as they come. In a backquoted literal a
// backslash escapes the next character, and neither half of a double-byte character is a
// backslash or a backquote.
class CloseScan {
 public:
  CloseScan(char quote, const DoubleByteChars& chars) : quote_(quote), chars_(chars) {}
  // Over [p, p+n): where it stopped (at the closing quote or the line's end), or n.
  std::size_t Over(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const char b = p[i];
      if (IsLineEnd(b)) {
        done_ = true;
        return i;
      }
      if (quote_ != '`') {
        if (b != quote_) continue;
        done_ = closed_ = true;
        return i;
      }
      const auto c = static_cast<unsigned char>(b);
      if (state_ == kLead) {
        state_ = kStart;
        if (chars_.second[c]) continue;
      }
      if (state_ == kEscaped) {
        state_ = chars_.lead[c] ? kLead : kStart;
        continue;
      }
      if (b == '`') {
        done_ = closed_ = true;
        return i;
      }
      state_ = b == '\\' ? kEscaped : chars_.lead[c] ? kLead : kStart;
    }
    return n;
  }
  bool done() const { return done_; }
  bool closed() const { return closed_; }

 private:
  enum : std::uint8_t { kStart, kEscaped, kLead } state_ = kStart;
  char quote_;
  const DoubleByteChars& chars_;
  bool done_ = false, closed_ = false;
};

}  // namespace

void TextStripper::StartLongLine(std::string& text, std::string_view piece, std::uint64_t at) {
  if (!long_) long_ = std::make_unique<LongLine>();
  LongLine& l = *long_;
  std::unique_ptr<char[]> buffer = std::move(l.buffer);
  l = LongLine{};
  l.buffer = std::move(buffer);
  l.on = true;
  l.start = l.unwritten = at - line_.size();
  GoOnLongLine(text, line_, l.start);
  line_.clear();
  line_.shrink_to_fit();
  GoOnLongLine(text, piece, at);
}

void TextStripper::WriteKept(std::string& text, std::string_view bytes, std::uint64_t at,
                             std::uint64_t to) {
  LongLine& l = *long_;
  while (l.unwritten < std::min(to, at)) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(LongLine::kReadAhead, std::min(to, at) - l.unwritten));
    const std::size_t got = ahead_->ReadAt(l.unwritten, l.Buffer(), want);
    if (got == 0) {  // the text is shorter than it was: nothing more to be had
      l.unwritten = at;
      break;
    }
    AppendBytes(text, {l.buffer.get(), got});
    l.unwritten += got;
  }
  if (to > l.unwritten) {
    AppendBytes(text, bytes.substr(static_cast<std::size_t>(l.unwritten - at),
                                   static_cast<std::size_t>(to - l.unwritten)));
    l.unwritten = to;
  }
}

std::uint64_t TextStripper::LongLiteralEnd(std::string_view bytes, std::size_t q,
                                           std::uint64_t at) {
  CloseScan scan(bytes[q], options_.chars);
  const std::size_t k = scan.Over(bytes.data() + q + 1, bytes.size() - q - 1);
  if (scan.done()) return scan.closed() ? at + q + 1 + k + 1 : 0;
  char* const buffer = long_->Buffer();
  for (std::uint64_t from = at + bytes.size();;) {
    const std::size_t got = ahead_->ReadAt(from, buffer, LongLine::kReadAhead);
    if (got == 0) return 0;  // the text ends, and the line with it
    const std::size_t i = scan.Over(buffer, got);
    if (scan.done()) return scan.closed() ? from + i + 1 : 0;
    from += got;
  }
}

std::size_t TextStripper::GoOnLongLine(std::string& text, std::string_view bytes,
                                       std::uint64_t at) {
  LongLine& l = *long_;
  const auto& lead = options_.chars.lead;
  const auto& second = options_.chars.second;
  const bool trim = options_.trim;
  const char* const u = bytes.data();
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char b = u[i];
    if (IsLineEnd(b)) {
      if (l.keep) WriteKept(text, bytes, at, at + i);
      l.on = false;
      if (l.keep || l.ends != 0) text.append("\r\n", 2);
      mode_ = Mode::kKeep;
      in_line_ = false;
      cr_pending_ = b == '\r';
      return i + 1;
    }
    if (!l.keep) {
      while (i + 1 < n && !IsLineEnd(u[i + 1])) ++i;
      continue;
    }
    const std::uint64_t p = at + i;
    const auto c = static_cast<unsigned char>(b);
    const bool second_byte = l.lead && second[c];
    if (l.literal_end != 0) {
      if (p + 1 >= l.literal_end) {
        l.literal_end = 0;
        l.after_literal = true;
      }
    } else {
      const bool token = p == l.start || l.after_literal || !l.word;
      l.after_literal = false;
      if (b == kCommentMark) {  // the line's first mark
        WriteKept(text, bytes, at, trim && l.blanks != LongLine::kNone ? l.blanks : p);
        l.ends = (trim ? !l.text : p == l.start) && !options_.keep_lines ? 0 : 2;
        l.keep = false;
        continue;
      }
      const std::size_t kind = b == '\'' ? 0 : b == '"' ? 1 : b == '`' ? 2 : 3;
      if (kind < 3 && token && !l.unclosed[kind] && !(kind == 2 && second_byte)) {
        const std::uint64_t end = LongLiteralEnd(bytes, i, at);
        if (end != 0) {
          l.literal_end = end;
        } else {
          l.unclosed[kind] = true;
        }
      }
    }
    l.word = IsWordByte(b) && !second_byte;
    l.lead = !second_byte && lead[c];
    if (trim) {
      if (b == ' ' || b == '\t') {
        if (l.blanks == LongLine::kNone) l.blanks = p;
      } else {
        l.blanks = LongLine::kNone;
        l.text = true;
      }
    }
  }
  // What is kept so far goes out, but for blanks that a mark may yet take back.
  if (l.keep) WriteKept(text, bytes, at, trim && l.blanks != LongLine::kNone ? l.blanks : at + n);
  return n;
}

void TextStripper::EndLongLine(std::string& text) {
  LongLine& l = *long_;
  if (l.keep) WriteKept(text, {}, at_, at_);
  if (l.keep || l.ends != 0) text.append("\r\n", 2);
  l.on = false;
}

std::string StripText(std::string_view in, MaskPath path) {
  return StripText(in, StripOptions{}, path);
}

std::string StripText(std::string_view in, const StripOptions& options, MaskPath path) {
  TextStripper stripper(options, path);
  std::string out;
  stripper.Append(out, in);
  stripper.Finish(out);
  return out;
}

}  // namespace tarvelin
