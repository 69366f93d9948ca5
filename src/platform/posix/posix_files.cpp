#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <utility>

#include "platform/posix/fd.h"
#include "platform/posix/quote_name.h"
#include "platform/posix/save_parts.h"
#include "platform/posix/save_signals.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// TARVELIN_NO_AVX2 builds the SSE2 path alone (to test it on a machine with AVX2).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(TARVELIN_NO_AVX2)
#include <immintrin.h>
#define TARVELIN_AVX2_DISPATCH 1
#endif

namespace tarvelin {
namespace {

[[noreturn]] void Fail(int err, const char* action, const std::string& path) {
  throw PlatformError(ErrorNumberFor(err),
                      std::string(action) + " " + QuoteName(path) + ": " + std::strerror(err), err,
                      path);
}

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

ssize_t ReadRetry(int fd, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, buf, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string DirName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool IsHiddenName(std::string_view path) {
  const std::string_view base = BaseName(path);
  return !base.empty() && base.front() == '.';
}

// The path as the file system takes it; a name it cannot take is a bad file name.
std::string FsPath(std::u16string_view path) {
  std::string bytes;
  if (!Utf8Codec().EncodeAll(path, bytes) || bytes.find('\0') != std::string::npos) {
    throw PlatformError(kErrBadFileNameOrNumber, "bad file name", EINVAL);
  }
  return bytes;
}

// One bit per unit of u[0..64) for the CRs, and one for the LFs.
struct LineEndMasks {
  std::uint64_t cr = 0, lf = 0;
};

inline LineEndMasks LineEndMasks64(const char16_t* u) {
  LineEndMasks m;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi16(u'\r');
  const __m128i lf = _mm_set1_epi16(u'\n');
  for (int k = 0; k < 4; ++k) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 16 * k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 16 * k + 8));
    const auto c = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, cr), _mm_cmpeq_epi16(b, cr))));
    const auto l = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, lf), _mm_cmpeq_epi16(b, lf))));
    m.cr |= static_cast<std::uint64_t>(c) << (16 * k);
    m.lf |= static_cast<std::uint64_t>(l) << (16 * k);
  }
#else
  for (int k = 0; k < 64; ++k) {
    m.cr |= static_cast<std::uint64_t>(u[k] == u'\r') << k;
    m.lf |= static_cast<std::uint64_t>(u[k] == u'\n') << k;
  }
#endif
  return m;
}

// The masks of `words` times 64 units.
void MasksSse2(const char16_t* u, std::size_t words, LineEndMasks* out) {
  for (std::size_t w = 0; w < words; ++w) out[w] = LineEndMasks64(u + 64 * w);
}

#if defined(TARVELIN_AVX2_DISPATCH)
// The same in four loads per 64 units instead of eight, where the machine has AVX2.
[[gnu::target("avx2")]] void MasksAvx2(const char16_t* u, std::size_t words, LineEndMasks* out) {
  const __m256i cr = _mm256_set1_epi16(u'\r');
  const __m256i lf = _mm256_set1_epi16(u'\n');
  for (std::size_t w = 0; w < words; ++w) {
    LineEndMasks m;
    for (int k = 0; k < 2; ++k) {
      const char16_t* p = u + 64 * w + 32 * k;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
      // packs works within 128-bit lanes; the permute puts the 32 units back in order.
      const __m256i c = _mm256_packs_epi16(_mm256_cmpeq_epi16(a, cr), _mm256_cmpeq_epi16(b, cr));
      const __m256i l = _mm256_packs_epi16(_mm256_cmpeq_epi16(a, lf), _mm256_cmpeq_epi16(b, lf));
      const auto cb =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(c, 0xD8)));
      const auto lb =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(l, 0xD8)));
      m.cr |= static_cast<std::uint64_t>(cb) << (32 * k);
      m.lf |= static_cast<std::uint64_t>(lb) << (32 * k);
    }
    out[w] = m;
  }
}
#endif

// The masks for whole words of 64 units, chosen at run time: the program is built for any
// x86-64.
void Masks(const char16_t* u, std::size_t words, LineEndMasks* out) {
#if defined(TARVELIN_AVX2_DISPATCH)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return MasksAvx2(u, words, out);
#endif
  MasksSse2(u, words, out);
}

// Lists the line ends of u[0..n) in `ends`, which has room for n + 64, and returns their
// number. An entry is the position of a CR or LF times two, plus one for a CR that an LF
// follows; that LF has no entry of its own. A CR in the last unit gets no such mark: its
// LF, if any, opens the next piece. Four entries are written for every 64 units whether
// there are so many or not (the count moves only over real ones), so that the usual case
// takes no branch.
std::size_t ListLineEnds(const char16_t* u, std::size_t n, std::uint32_t* ends) {
  constexpr std::size_t kWords = 64;  // masks made at a time
  LineEndMasks masks[kWords];
  std::size_t k = 0;
  std::size_t i = 0;
  std::uint64_t carry = 0;  // the word before ended in a CR
  constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
  while (i + 64 <= n) {
    const std::size_t words = std::min(kWords, (n - i) / 64);
    Masks(u + i, words, masks);
    for (std::size_t w = 0; w < words; ++w, i += 64) {
      const LineEndMasks m64 = masks[w];
      const std::uint64_t next_lf = i + 64 < n && u[i + 64] == u'\n' ? 1 : 0;
      const std::uint64_t joined_lf = m64.lf & ((m64.cr << 1) | carry);
      const std::uint64_t paired_cr = m64.cr & ((m64.lf >> 1) | (next_lf << 63));
      carry = m64.cr >> 63;
      std::uint64_t m = (m64.cr | m64.lf) & ~joined_lf;
      const auto base = static_cast<std::uint32_t>(2 * i);
      auto entry = [&](std::uint64_t bits) {
        const auto t = static_cast<unsigned>(__builtin_ctzll(bits));
        return base + 2 * t + static_cast<std::uint32_t>((paired_cr >> t) & 1);
      };
      for (int j = 0; j < 4; ++j) {
        ends[k] = entry(m | kTop);
        k += m != 0;
        m &= m - 1;
      }
      while (m != 0) {  // more than four line ends in 64 units: short lines
        ends[k++] = entry(m);
        m &= m - 1;
      }
    }
  }
  bool skip = carry != 0;  // the unit at i may be the LF of a CR LF listed already
  for (; i < n; ++i) {
    const char16_t c = u[i];
    if (skip) {
      skip = false;
      if (c == u'\n') continue;
    }
    if (c == u'\r') {
      skip = i + 1 < n && u[i + 1] == u'\n';
      ends[k++] = static_cast<std::uint32_t>(2 * i + (skip ? 1 : 0));
    } else if (c == u'\n') {
      ends[k++] = static_cast<std::uint32_t>(2 * i);
    }
  }
  return k;
}

// A buffer on a page boundary. The kernel copies file data into a misaligned buffer at a
// fraction of the speed (several times slower on some machines).
struct FreePageAligned {
  void operator()(char* p) const noexcept { std::free(p); }
};
using PageAligned = std::unique_ptr<char[], FreePageAligned>;

PageAligned NewPageAligned(std::size_t n) {
  void* p = std::aligned_alloc(4096, (n + 4095) / 4096 * 4096);
  if (p == nullptr) throw std::bad_alloc();
  return PageAligned(static_cast<char*>(p));
}

}  // namespace

int ErrorNumberFor(int err) {
  switch (err) {
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
      return kErrPermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrDiskFull;
    case EIO:
    case ENXIO:
    case ENODEV:
      return kErrDeviceIo;
    case ENOMEM:
      return kErrOutOfMemory;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
      return kErrBadFileNameOrNumber;
    default:
      return kErrPathFileAccess;
  }
}

bool RegularFileAt(const std::string& path) {
  struct stat st;
  const std::lock_guard gate(NameGate());
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string EncodePath(std::u16string_view path) { return FsPath(path); }
std::u16string DecodePath(std::string_view bytes) { return Utf8Codec().DecodeAll(bytes); }

// One open file. Operations that its mode does not allow fail as the platform's would.
class PosixFileSystem::File {
 public:
  explicit File(std::string path) : path_(std::move(path)) {}
  virtual ~File() = default;
  virtual bool Eof() { throw PlatformError(kErrBadFileMode, "bad file mode", EBADF, path_); }
  virtual std::u16string_view LineInput() {
    throw PlatformError(kErrBadFileMode, "bad file mode", EBADF, path_);
  }
  virtual std::size_t LineInputs(std::u16string_view*, std::size_t) {
    throw PlatformError(kErrBadFileMode, "bad file mode", EBADF, path_);
  }
  virtual void Print(std::u16string_view) {
    throw PlatformError(kErrBadFileMode, "bad file mode", EBADF, path_);
  }
  virtual std::uint64_t Lof() const { return 0; }
  // Ends the file's use; for output, commits it.
  virtual void Close() = 0;

 protected:
  std::string path_;
};

namespace {

// Reads whole blocks and decodes each block at once, then cuts lines out of the decoded
// units. This gives the same lines as decoding line by line: a CR or LF byte is never part
// of a longer sequence in any code page that we accept, so no sequence spans a line end.
// The line ends of a block are listed in one pass without branches on the data, so that
// cutting a line costs no search. A line that lies inside one block is handed out in place;
// only a line that runs across blocks is gathered in a buffer of its own.
class InputFile final : public PosixFileSystem::File {
 public:
  InputFile(Fd fd, const Codec& codec, std::string path, std::uint64_t size)
      : File(std::move(path)),
        fd_(std::move(fd)),
        codec_(codec),
        size_(size),
        raw_(NewPageAligned(PosixFileSystem::kBlock)),
        units_(new char16_t[kUnitRoom]),
        ends_(new std::uint32_t[kUnitRoom + 64]) {}

  bool Eof() override {
    if (pos_ < end_ && !skip_lf_) [[likely]]
      return false;
    return !HaveData();
  }

  std::u16string_view LineInput() override {
    // A line that ends in the piece at hand: no call, no copy.
    if (next_ < count_ && !skip_lf_) [[likely]]
      return CutListed();
    return LineInputSlow();
  }

  std::size_t LineInputs(std::u16string_view* lines, std::size_t max) override {
    std::size_t k = 0;
    // The same cut as LineInput's fast path, over every line that ends in this piece.
    while (k < max && next_ < count_ && !skip_lf_) lines[k++] = CutListed();
    if (k > 0 || max == 0) return k;
    // A line across pieces, or the next piece: the views above would not survive that.
    if (!HaveData()) return 0;
    lines[0] = LineInputSlow();
    return 1;
  }

  std::uint64_t Lof() const override { return size_; }

  void Close() override { fd_.Reset(); }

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

  [[gnu::noinline]] std::u16string_view LineInputSlow() {
    if (!HaveData()) throw PlatformError(kErrInputPastEnd, "input past end of file", 0, path_);
    bool gathering = false;
    len_ = 0;
    for (;;) {
      if (next_ < count_) {
        std::u16string_view line = CutListed();
        if (gathering) {
          Gather(line.data(), line.size());
          line = {line_.get(), len_};
        }
        return line;
      }
      Gather(units_.get() + pos_, end_ - pos_);
      gathering = true;
      pos_ = end_;
      if (!Refill()) return {line_.get(), len_};
    }
  }

  // Bytes decoded at a time. Decoding n bytes yields at most n units, plus what was pending
  // from the piece before.
  static constexpr std::size_t kPiece = 16 * 1024;
  static constexpr std::size_t kUnitRoom = kPiece + sizeof(DecodeState::pending);

  // Decodes the next piece of the block read last, reading another block when it is used
  // up, until there are units or the file has ended; false at its end. Decoding in pieces
  // keeps the units that the lines are cut from in the cache.
  bool Refill() {
    pos_ = end_ = 0;
    while (end_ == 0) {
      if (raw_pos_ == raw_end_) {
        const ssize_t r = ReadRetry(fd_.get(), raw_.get(), PosixFileSystem::kBlock);
        if (r < 0) Fail(errno, "cannot read", path_);
        if (r == 0) {
          at_eof_ = true;  // what waits for more bytes now stands alone
          end_ = codec_.Decode(raw_.get(), 0, units_.get(), state_, true);
          break;
        }
        raw_pos_ = 0;
        raw_end_ = static_cast<std::size_t>(r);
      }
      const std::size_t n = std::min(kPiece, raw_end_ - raw_pos_);
      end_ = codec_.Decode(raw_.get() + raw_pos_, n, units_.get(), state_, false);
      raw_pos_ += n;
    }
    count_ = ListLineEnds(units_.get(), end_, ends_.get());
    next_ = 0;
    return end_ > 0;
  }

  [[gnu::noinline]] bool HaveData() {
    for (;;) {
      if (pos_ == end_) {
        if (at_eof_ || !Refill()) return false;
      }
      if (skip_lf_) {
        skip_lf_ = false;
        if (units_[pos_] == u'\n') {
          ++pos_;
          ++next_;
          continue;
        }
      }
      return true;
    }
  }

  void Gather(const char16_t* p, std::size_t n) {
    if (len_ + n > cap_) {
      std::size_t cap = cap_ < 256 ? 256 : cap_;
      while (cap < len_ + n) cap *= 2;
      std::unique_ptr<char16_t[]> grown(new char16_t[cap]);
      if (len_ > 0) std::memcpy(grown.get(), line_.get(), len_ * sizeof(char16_t));
      line_ = std::move(grown);
      cap_ = cap;
    }
    if (n > 0) std::memcpy(line_.get() + len_, p, n * sizeof(char16_t));
    len_ += n;
  }

  Fd fd_;
  const Codec& codec_;
  std::uint64_t size_;
  PageAligned raw_;
  std::unique_ptr<char16_t[]> units_;
  std::unique_ptr<std::uint32_t[]> ends_;  // the line ends, as ListLineEnds writes them
  DecodeState state_;
  std::size_t raw_pos_ = 0, raw_end_ = 0;  // the bytes not yet decoded
  std::size_t pos_ = 0, end_ = 0;          // the units not yet handed out
  std::size_t next_ = 0, count_ = 0;       // ends_[next_]: the first line end from pos_ on
  bool at_eof_ = false;
  bool skip_lf_ = false;
  std::unique_ptr<char16_t[]> line_;  // a line gathered across blocks
  std::size_t len_ = 0, cap_ = 0;
};

// How the written bytes become the file's at Close.
enum class Commit {
  kDirect,     // a device, a pipe or standard output: the bytes go out as they come
  kReplace,    // a new file beside the old one, renamed over it
  kCreate,     // a new file that takes a name where none stands, and never replaces one
  kOverwrite,  // the last resort: the old file itself, written over once all is at hand
};

// A new file in the folder of the name that it will take. Names are taken relative to the
// folder, so that a path close to PATH_MAX still leaves room for the temporary name. The
// file is removed unless it was committed.
struct TempFile {
  Fd dir;            // the folder, opened for lookups only
  std::string temp;  // the new file's name there; empty once committed or removed
  std::string name;  // the name that it takes

  TempFile() = default;
  TempFile(TempFile&& o) noexcept
      : dir(std::move(o.dir)), temp(std::exchange(o.temp, {})), name(std::move(o.name)) {}
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() { Remove(); }

  void Remove() noexcept {
    if (temp.empty()) return;
    const SaveSignalsBlocked blocked;
    ::unlinkat(dir.get(), temp.c_str(), 0);
    ReleaseTempFile(dir.get(), temp.c_str());
    temp.clear();
  }
};

class OutputFile final : public PosixFileSystem::File {
 public:
  // `fd` is the temporary file of `temp` for kReplace and kCreate, and the file at `path`
  // itself otherwise; `old_size` is that file's length for kOverwrite.
  OutputFile(Fd fd, const Codec& codec, std::string path, Commit commit, TempFile temp = {},
             off_t old_size = 0)
      : File(std::move(path)),
        fd_(std::move(fd)),
        codec_(codec),
        commit_(commit),
        temp_(std::move(temp)),
        old_size_(old_size),
        buf_(new char[PosixFileSystem::kBlock]) {}

  ~OutputFile() override { Discard(); }

  void Print(std::u16string_view text) override {
    if (failure_) std::rethrow_exception(failure_);
    try {
      const std::size_t per_unit = codec_.MaxBytesPerUnit();
      std::size_t i = 0;
      while (i < text.size()) {
        std::size_t room = (PosixFileSystem::kBlock - used_) / per_unit;
        if (room < 2) {
          Flush();
          continue;
        }
        std::size_t k = text.size() - i < room ? text.size() - i : room;
        // Keep a surrogate pair within one piece.
        if (i + k < text.size() && text[i + k - 1] >= 0xD800 && text[i + k - 1] <= 0xDBFF) --k;
        std::size_t written = 0;
        const bool ok = codec_.Encode(text.substr(i, k), buf_.get() + used_, written);
        used_ += written;
        if (!ok) {
          throw PlatformError(kErrBadFileNameOrNumber,
                              "cannot write " + QuoteName(path_) + ": a character has no code in " +
                                  codec_.charset(),
                              EILSEQ, path_);
        }
        i += k;
      }
    } catch (...) {
      failure_ = std::current_exception();
      throw;
    }
  }

  void Close() override {
    if (failure_) {
      Discard();
      std::rethrow_exception(failure_);
    }
    try {
      Flush();
      if (commit_ == Commit::kOverwrite) {
        if (const int err = WriteOverInPlace(fd_.get(), whole_, old_size_); err != 0) {
          Fail(err, "cannot write", path_);
        }
      }
      if (commit_ != Commit::kDirect && ::fsync(fd_.get()) != 0 && errno != EINVAL &&
          errno != ENOTSUP) {
        Fail(errno, "cannot write", path_);
      }
      if (::close(fd_.Release()) != 0 && errno != EINTR) Fail(errno, "cannot close", path_);
      if (!temp_.temp.empty()) {
        const int dir = temp_.dir.get();
        const bool replace = commit_ == Commit::kReplace;
        if (const int err = CommitTemp(dir, temp_.temp, temp_.name, replace); err != 0) {
          Fail(err, replace ? "cannot replace" : "cannot create", path_);
        }
        temp_.temp.clear();
        // Make the new name durable too; a folder that cannot be synced is no failure.
        Fd sync_dir(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (sync_dir.valid()) ::fsync(sync_dir.get());
      }
    } catch (...) {
      Discard();
      throw;
    }
  }

 private:
  void Flush() {
    if (used_ == 0) return;
    if (commit_ == Commit::kOverwrite) {
      // Not a byte of the old file changes before the whole text is here.
      try {
        whole_.append(buf_.get(), used_);
      } catch (const std::bad_alloc&) {
        Fail(ENOMEM, "cannot write", path_);
      }
      used_ = 0;
      return;
    }
    const int err = WriteAll(fd_.get(), buf_.get(), used_);
    used_ = 0;
    if (err != 0) Fail(err, "cannot write", path_);
  }

  void Discard() noexcept {
    fd_.Reset();
    temp_.Remove();
    std::string().swap(whole_);
  }

  Fd fd_;
  const Codec& codec_;
  Commit commit_;
  TempFile temp_;
  off_t old_size_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  std::string whole_;  // for kOverwrite: every byte, until Close writes them
  std::exception_ptr failure_;
};

// The folder of `path` for lookups, and a new file in it that will take `path`'s name.
std::pair<Fd, TempFile> NewFileBeside(const std::string& path, const std::string& shown) {
  TempFile t;
  t.name = std::string(BaseName(path));
  t.dir = Fd(OpenRetry(DirName(path).c_str(), O_PATH | O_DIRECTORY));
  if (!t.dir.valid()) Fail(errno, "cannot create", shown);
  Fd fd = CreateTempIn(t.dir.get(), t.temp);
  if (!fd.valid()) {
    const int err = errno;
    t.temp.clear();
    Fail(err, "cannot create", shown);
  }
  return {std::move(fd), std::move(t)};
}

// A path where no file stands: the text goes to a new file that takes the name only where
// still none stands. A link to nothing is followed to the name where it ends.
std::unique_ptr<OutputFile> OpenNew(const std::string& p, const Codec& codec) {
  std::string target = p;
  struct stat lst;
  if (::lstat(p.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (const int err = DanglingLinkTarget(p, target); err != 0) Fail(err, "cannot create", p);
  }
  auto [fd, temp] = NewFileBeside(target, p);
  const int raw = fd.get();
  auto file =
      std::make_unique<OutputFile>(std::move(fd), codec, p, Commit::kCreate, std::move(temp));
  if (const int err = TakeOverAttributes(raw, nullptr, nullptr); err != 0) {
    Fail(err, "cannot create", p);
  }
  return file;
}

// A regular file at `p` (`target` once links are followed, `st` its status), replaced by a
// new file that takes over its attributes; or written over as a last resort where the
// folder takes no new file or refuses the rename, but the file itself may be written.
std::unique_ptr<OutputFile> OpenReplacement(const std::string& p, const std::string& target,
                                            const struct stat& st, const Codec& codec) {
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    Fail(errno, "cannot replace", p);
  }
  Fd dir(OpenRetry(DirName(target).c_str(), O_PATH | O_DIRECTORY));
  if (!dir.valid()) Fail(errno, "cannot create", p);
  struct stat dir_st;
  if (::fstat(dir.get(), &dir_st) != 0) Fail(errno, "cannot create", p);
  dir.Reset();
  if (!StickyFolderRefusesRename(dir_st, st)) {
    try {
      auto [fd, temp] = NewFileBeside(target, p);
      const int raw = fd.get();
      auto file =
          std::make_unique<OutputFile>(std::move(fd), codec, p, Commit::kReplace, std::move(temp));
      if (const int err = TakeOverAttributes(raw, target.c_str(), &st); err != 0) {
        Fail(err, "cannot create", p);
      }
      return file;
    } catch (const PlatformError& e) {
      if (e.sys_errno() != EACCES && e.sys_errno() != EPERM) throw;
    }
  }
  Fd fd(OpenRetry(target.c_str(), O_WRONLY));
  if (!fd.valid()) Fail(errno, "cannot replace", p);
  return std::make_unique<OutputFile>(std::move(fd), codec, p, Commit::kOverwrite, TempFile{},
                                      st.st_size);
}

// A device or a pipe: nothing to replace, only to write to. It is opened without blocking,
// so that a pipe with no reader fails at once, and then written as usual.
std::unique_ptr<OutputFile> OpenDevice(const std::string& p, const Codec& codec) {
  Fd fd(OpenRetry(p.c_str(), O_WRONLY | O_NONBLOCK));
  if (!fd.valid()) Fail(errno, "cannot open", p);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    Fail(errno, "cannot open", p);
  }
  return std::make_unique<OutputFile>(std::move(fd), codec, p, Commit::kDirect);
}

// The text's way to the path `p`, chosen by what stands there.
std::unique_ptr<OutputFile> OpenForSave(const std::string& p, const Codec& codec,
                                        bool may_replace) {
  if (p.empty()) Fail(ENOENT, "cannot create", p);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) {
    if (errno != ENOENT) Fail(errno, "cannot create", p);
    return OpenNew(p, codec);
  }
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, "cannot create", p);
  // A hidden file is never replaced without a question, and the question never comes for one.
  if (IsHiddenName(p)) Fail(EACCES, "cannot replace hidden file", p);
  if (!S_ISREG(st.st_mode)) return OpenDevice(p, codec);
  // The file really replaced: a link is followed to it, and the same rule holds for it.
  char* real = ::realpath(p.c_str(), nullptr);
  if (real == nullptr) Fail(errno, "cannot create", p);
  const std::string target = real;
  std::free(real);
  if (IsHiddenName(target)) Fail(EACCES, "cannot replace hidden file", p);
  if (!may_replace) Fail(EEXIST, "cannot create", p);
  return OpenReplacement(p, target, st, codec);
}

}  // namespace

PosixFileSystem::PosixFileSystem() : PosixFileSystem(Codec::ForLocale()) {}
PosixFileSystem::PosixFileSystem(std::unique_ptr<Codec> content) : content_(std::move(content)) {}
PosixFileSystem::~PosixFileSystem() = default;

// Called for every line: the lookup stays out of line, so that this needs no stack frame.
inline PosixFileSystem::File& PosixFileSystem::Get(int file_no) {
  if (cached_ != nullptr && cached_no_ == file_no) [[likely]]
    return *cached_;
  return Find(file_no);
}

PosixFileSystem::File& PosixFileSystem::Find(int file_no) {
  const auto it = open_.find(file_no);
  if (it == open_.end()) throw PlatformError(kErrBadFileNameOrNumber, "bad file number", EBADF);
  cached_no_ = file_no;
  cached_ = it->second.get();
  return *cached_;
}

void PosixFileSystem::Claim(int file_no) {
  if (file_no < 1 || file_no > 511) {
    throw PlatformError(kErrBadFileNameOrNumber, "bad file number", EBADF);
  }
  if (open_.count(file_no) != 0) throw PlatformError(kErrFileAlreadyOpen, "file already open");
}

std::u16string PosixFileSystem::Dir(std::u16string_view path) {
  const std::string p = FsPath(path);
  if (p.empty()) return {};
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    Fail(errno, "cannot look up", p);
  }
  if (!S_ISREG(st.st_mode) || IsHiddenName(p)) return {};
  return DecodePath(BaseName(p));
}

void PosixFileSystem::OpenInput(int file_no, std::u16string_view path) {
  Claim(file_no);
  const std::string p = FsPath(path);
  Fd fd(OpenRetry(p.c_str(), O_RDONLY));
  if (!fd.valid()) Fail(errno, "cannot open", p);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) Fail(errno, "cannot open", p);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, "cannot open", p);
  const std::uint64_t size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (S_ISREG(st.st_mode)) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  open_[file_no] = std::make_unique<InputFile>(std::move(fd), *content_, p, size);
}

void PosixFileSystem::OpenOutput(int file_no, std::u16string_view path) {
  Claim(file_no);
  open_[file_no] = OpenForSave(FsPath(path), *content_, true);
}

void PosixFileSystem::OpenNewOutput(int file_no, std::u16string_view path) {
  Claim(file_no);
  open_[file_no] = OpenForSave(FsPath(path), *content_, false);
}

bool PosixFileSystem::Eof(int file_no) { return Get(file_no).Eof(); }
std::u16string_view PosixFileSystem::LineInput(int file_no) { return Get(file_no).LineInput(); }
std::size_t PosixFileSystem::LineInputs(int file_no, std::u16string_view* lines, std::size_t max) {
  return Get(file_no).LineInputs(lines, max);
}
void PosixFileSystem::Print(int file_no, std::u16string_view text) { Get(file_no).Print(text); }
std::uint64_t PosixFileSystem::Lof(int file_no) { return Get(file_no).Lof(); }

void PosixFileSystem::Close(int file_no) {
  const auto it = open_.find(file_no);
  if (it == open_.end()) throw PlatformError(kErrBadFileNameOrNumber, "bad file number", EBADF);
  std::unique_ptr<File> file = std::move(it->second);
  open_.erase(it);
  if (cached_no_ == file_no) cached_ = nullptr;
  file->Close();
}

void PosixFileSystem::Abandon(int file_no) noexcept {
  const auto it = open_.find(file_no);
  if (it == open_.end()) return;
  if (cached_no_ == file_no) cached_ = nullptr;
  open_.erase(it);  // an output's destructor removes its new file
}

void PosixFileSystem::OpenStdin(int file_no) {
  Claim(file_no);
  Fd fd(::fcntl(0, F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) Fail(errno, "cannot read", "-");
  struct stat st;
  const std::uint64_t size = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)
                                 ? static_cast<std::uint64_t>(st.st_size)
                                 : 0;
  open_[file_no] = std::make_unique<InputFile>(std::move(fd), *content_, "-", size);
}

void PosixFileSystem::OpenStdout(int file_no) {
  Claim(file_no);
  Fd fd(::fcntl(1, F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) Fail(errno, "cannot write", "-");
  open_[file_no] = std::make_unique<OutputFile>(std::move(fd), *content_, "-", Commit::kDirect);
}

}  // namespace tarvelin
