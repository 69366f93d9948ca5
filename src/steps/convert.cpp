#include "steps/convert.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "strip/strip.h"

// libstdc++ built without threads (the Windows cross build's) has no std::thread: there the
// conversion stays on the calling thread.
#if defined(_GLIBCXX_HAS_GTHREADS)
#define TARVELIN_CONVERT_ALONGSIDE 1
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#endif

namespace tarvelin {
namespace {

// A text with room reserved for much more than it holds (the open step's whole text) is fresh
// memory, which costs more to fault in than to convert into. The platform is told of it a
// stretch at a time, a few megabytes ahead of the writer, so that it can fault the stretch in
// on another core meanwhile, and only what the text is about to use.
class AheadOfText {
 public:
  AheadOfText(MemoryHints* hints, std::string& text)
      : hints_(hints), text_(text), data_(text.data()), advised_(text.size()) {}
  ~AheadOfText() {
    if (advising_) hints_->AdviseLargeText(nullptr, 0);
  }
  AheadOfText(const AheadOfText&) = delete;
  AheadOfText& operator=(const AheadOfText&) = delete;

  void Advance() {
    if (hints_ == nullptr) return;
    if (text_.size() + kAhead <= advised_ || advised_ >= text_.capacity()) return;
    if (text_.data() != data_) return;  // the text moved: no more of the old memory
    const std::size_t end = std::min(text_.capacity(), text_.size() + 2 * kAhead);
    if (!advising_ && end - advised_ < 2 * kAhead) return;  // room for little: not worth it
    hints_->AdviseLargeText(data_ + advised_, end - advised_);
    advised_ = end;
    advising_ = true;
  }

 private:
  static constexpr std::size_t kAhead = 4 * 1024 * 1024;  // bytes

  MemoryHints* hints_;
  std::string& text_;
  char* data_;
  std::size_t advised_;  // the bytes advised so far
  bool advising_ = false;
};

#if defined(TARVELIN_CONVERT_ALONGSIDE)
// The rule over a long input on a thread of its own, one stretch behind the reads and the
// deliveries, which stay on the calling thread with every other call of the file layer: the
// stripping, the kernel's copies in and the kernel's copies out then take their time side by
// side instead of one after another.
class Converter {
 public:
  // `work` converts the bytes that Start hands over, at their offset in the input, on the
  // thread.
  explicit Converter(std::function<void(std::string_view, std::uint64_t)> work)
      : work_(std::move(work)), thread_([this] { Run(); }) {}
  ~Converter() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Waits until the bytes started last are converted onto the text; throws what that threw.
  void Wait() {
    AwaitBriefly([this] { return !busy_; });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    if (failure_) std::rethrow_exception(failure_);
  }
  // Starts converting `bytes`, which stay as they are until the next Wait.
  void Start(std::string_view bytes, std::uint64_t at) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      bytes_ = bytes;
      at_ = at;
      busy_ = true;
    }
    changed_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!busy_ && !stop_) {
        lock.unlock();
        AwaitBriefly([this] { return busy_ || stop_; });
        lock.lock();
      }
      changed_.wait(lock, [this] { return busy_ || stop_; });
      if (!busy_) return;
      lock.unlock();
      std::exception_ptr failure;
      try {
        work_(bytes_, at_);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure) failure_ = failure;
      busy_ = false;
      changed_.notify_all();
    }
  }

  // Watches for `done` a little while before the caller goes to sleep on the condition: each
  // side waits about as long as the other takes for a block, and a thread put to sleep and
  // woken again twice a block loses more than that on some machines.
  template <typename Done>
  static void AwaitBriefly(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (!done() && std::chrono::steady_clock::now() < until) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
      __builtin_ia32_pause();
#endif
    }
  }

  std::function<void(std::string_view, std::uint64_t)> work_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string_view bytes_;
  std::uint64_t at_ = 0;
  std::exception_ptr failure_;
  // Set under the mutex; read without it only while waiting briefly.
  std::atomic<bool> busy_ = false;
  std::atomic<bool> stop_ = false;
  std::thread thread_;  // the last member: it starts once the others are there
};

// Below this a stretch is converted whole on one thread: the second would cost more to
// start and to join than it saves.
constexpr std::size_t kSplitAbove = 64 * 1024;

// The parts that a long stretch is converted in: three where the process has the processors
// for them beside the reads and the faulting-in of the text, two otherwise; the GNU syntaxes'
// rules take about twice as long a byte, so they go in five where there are ten processors
// (measured: bench/README.md, "Measured constants").
constexpr std::size_t kMostParts = 5;
std::size_t PartsOfAStretch(const StripOptions& options, unsigned processors) {
  if (options.syntax != Syntax::kNasm && processors >= 10) return kMostParts;
  return processors >= 6 ? 3 : 2;
}

// Converts `stretch` and the rest of the input alongside the reads, each long stretch in
// parts on threads of their own: the first converts up to a line's start onto the text;
// each later part converts from a line's start on, with a stripper of its own into a text
// of its own, which it adds to the text once the part before it is there; its stripper then
// goes on where that part ended. Where the part before left something open into that line
// (a block comment, a continued line), the part is converted again after it. Returns what is left
// to convert: nothing, or all of it when the file system keeps one stretch only or no thread could
// be started. `at`: the offset of `stretch` in the input; `reads`: where the quotes rule may
// read it again.
std::string_view ConvertAlongside(FileSystem& files, int file_no, std::string_view stretch,
                                  std::uint64_t at, std::string& text, TextStripper& stripper,
                                  AheadOfText& ahead, std::size_t piece,
                                  const StripOptions& options, TextAhead* reads,
                                  const std::function<void(std::string&)>& deliver,
                                  unsigned processors) {
  if (!files.KeepTwoStretches(file_no)) return stretch;
  std::string out;  // with pieces: a piece going out while the text after it is made
  struct Rest {
    std::optional<TextStripper> stripper;  // the part's own, while it converts
    std::string text;                      // and what it made
  };
  Rest rests[kMostParts - 1];
  // Declared after what they work on, each part after the one that it waits for: on the way
  // out the last ends first.
  std::optional<Converter> first, second, third, fourth, fifth;
  std::optional<Converter>* const parts[kMostParts] = {&first, &second, &third, &fourth, &fifth};
  std::size_t started = 0;  // the threads there are: the parts that a stretch may take
  try {
    first.emplace([&](std::string_view bytes, std::uint64_t) {
      ahead.Advance();
      stripper.Append(text, bytes);
    });
    started = 1;
    // A later part is added to the text on its own thread, once the part before it is on
    // it: the calling thread has the reads and the deliveries to do meanwhile.
    for (std::size_t k = 1; k < PartsOfAStretch(options, processors); ++k) {
      Rest& rest = rests[k - 1];
      Converter& before = **parts[k - 1];
      parts[k]->emplace([&rest, &before, &text, &stripper, &ahead, &options, reads](
                            std::string_view bytes, std::uint64_t from) {
        rest.text.clear();
        rest.stripper.emplace(options);
        if (reads != nullptr) rest.stripper->ReadAheadThrough(reads, from);
        rest.stripper->Append(rest.text, bytes);
        before.Wait();
        ahead.Advance();
        if (stripper.AtPlainLineStart()) {
          AppendBytes(text, rest.text);
          stripper = std::move(*rest.stripper);
        } else {
          // The part before ended inside a block comment or a continued line, which a
          // fresh stripper knows nothing of: this part goes again, after it.
          stripper.Append(text, bytes);
        }
      });
      started = k + 1;
    }
  } catch (const std::system_error&) {
    if (started == 0) return stretch;  // no thread to be had: the caller goes on alone
  }
  std::size_t split = 1;  // the parts that the last stretch went in, to be joined
  auto join = [&] {
    // The last part first: each waited for the one before it.
    for (std::size_t k = split; k-- > 0;) (*parts[k])->Wait();
    split = 1;
  };
  // Each read is handed over as it comes, so that a slow input's text goes out as soon as it
  // did.
  while (!stretch.empty()) {
    join();
    if (piece > 0 && text.size() >= piece) out.swap(text);
    // Where the parts begin: a line's start past each share of the stretch.
    std::size_t begin[kMostParts] = {};
    std::size_t n = 1;
    if (stretch.size() >= kSplitAbove) {
      for (std::size_t k = 1; k < started; ++k) {
        const std::size_t cut = LineStartAfter(stretch, stretch.size() * k / started);
        if (cut == std::string_view::npos || cut >= stretch.size()) break;
        if (cut <= begin[n - 1]) continue;  // a long line took this share too
        begin[n++] = cut;
      }
    }
    // The first part first: each later one waits for the part started before it.
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t end = k + 1 < n ? begin[k + 1] : stretch.size();
      (*parts[k])->Start(stretch.substr(begin[k], end - begin[k]), at + begin[k]);
    }
    split = n;
    if (!out.empty()) {
      deliver(out);
      out.clear();
    }
    at += stretch.size();
    stretch = files.TextInput(file_no);
  }
  join();
  for (std::size_t k = kMostParts; k-- > 0;) parts[k]->reset();
  if (piece > 0 && text.size() >= piece) deliver(text);
  return {};
}
#endif

// The input read again, for the quotes rule on a line too long to hold.
class Reread final : public TextAhead {
 public:
  explicit Reread(InputRereader& input) : input_(input) {}
  std::size_t ReadAt(std::uint64_t offset, char* buf, std::size_t n) override {
    return input_.ReadAt(offset, buf, n);
  }

 private:
  InputRereader& input_;
};

}  // namespace

void ConvertLines(FileSystem& files, int file_no, std::string& text, std::size_t piece,
                  const std::function<void(std::string&)>& deliver, MemoryHints* hints,
                  const StripOptions& options, [[maybe_unused]] unsigned processors) {
  // The rule over whole stretches of the file's bytes: no call and no copy for each of
  // millions of lines, and the runs of kept lines copied as they are.
  TextStripper stripper(options);
  std::optional<Reread> reread;
  if (options.quotes && options.syntax == Syntax::kNasm) {
    if (InputRereader* const input = files.Rereader(file_no)) {
      reread.emplace(*input);
      stripper.ReadAheadThrough(&*reread, 0);
    }
  }
  [[maybe_unused]] TextAhead* const reads = reread ? &*reread : nullptr;
  AheadOfText ahead(hints, text);
  const auto convert = [&](std::string_view bytes) {
    ahead.Advance();
    stripper.Append(text, bytes);
    if (piece > 0 && text.size() >= piece) deliver(text);
  };
  std::string_view stretch = files.TextInput(file_no);
  [[maybe_unused]] std::uint64_t at = 0;  // the offset of `stretch`
  if (!stretch.empty()) {
    convert(stretch);
    at = stretch.size();
    stretch = files.TextInput(file_no);
  }
#if defined(TARVELIN_CONVERT_ALONGSIDE)
  // An input of one read needs no second thread; a longer one is converted beside its reads.
  if (!stretch.empty()) {
    stretch = ConvertAlongside(files, file_no, stretch, at, text, stripper, ahead, piece, options,
                               reads, deliver, processors);
  }
#endif
  for (; !stretch.empty(); stretch = files.TextInput(file_no)) convert(stretch);
  stripper.Finish(text);
}

}  // namespace tarvelin
