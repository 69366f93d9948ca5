#include "linux/save_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace tarvelin {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary files that a signal may have to remove. A place goes from free to filling
// (by the thread that saves, name and folder written) to held (the file exists), and back to
// free once the file is committed or removed. The handler reads only held places.
// A name and its folder are atomic too: another thread that looks for its own file reads
// them while the place may be filled again for another.
enum : int { kFree = 0, kFilling = 1, kHeld = 2 };
constexpr std::size_t kNameWords = 8;  // a name of up to 63 bytes, NUL-padded
struct HeldTemp {
  std::atomic<int> state{kFree};
  std::atomic<int> dir{-1};
  std::atomic<std::uint64_t> name[kNameWords] = {};
};
using NameWords = std::array<std::uint64_t, kNameWords>;
NameWords WordsOf(const char* name, std::size_t n) {
  NameWords words{};
  std::memcpy(words.data(), name, n);
  return words;
}
struct Places {
  HeldTemp* at;
  std::size_t count;
};
HeldTemp g_first_places[kTempFilesHeld];
Places g_first{g_first_places, kTempFilesHeld};
// A larger table replaces the first before any place is taken, and stays while the program
// runs: a handler may be reading the one it found.
std::atomic<const Places*> g_places{&g_first};
static_assert(std::atomic<const Places*>::is_always_lock_free);

// Where a file's search for a place begins: its name spreads the files over the table, so that
// a place is found, and found again, in a step or two however many are held.
std::size_t FirstPlace(int dir, const char* name, std::size_t count) {
  std::size_t h = 14695981039346656037u ^ static_cast<unsigned>(dir);
  for (const char* c = name; *c != '\0'; ++c) {
    h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211u;
  }
  return h % count;
}

// Set by the handler before it looks at the places: from then on none is filled again, so
// the names that it reads stay as they are.
std::atomic<bool> g_ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free,
              "the handler needs atomics that take no lock");

extern "C" void RemoveTempAndEnd(int sig) {
  const int saved_errno = errno;
  g_ending.store(true);
  const Places& places = *g_places.load();
  for (std::size_t i = 0; i < places.count; ++i) {
    HeldTemp& t = places.at[i];
    // Another thread may be creating its file right now: wait for it, a short while.
    for (int waited = 0; t.state.load() == kFilling && waited < 1000; ++waited) {
      const timespec ms{0, 1000 * 1000};
      ::nanosleep(&ms, nullptr);
    }
    if (t.state.load() != kHeld) continue;
    char name[sizeof(NameWords)];
    for (std::size_t w = 0; w < kNameWords; ++w) {
      const std::uint64_t word = t.name[w].load();
      std::memcpy(name + w * sizeof word, &word, sizeof word);
    }
    name[sizeof name - 1] = '\0';
    ::unlinkat(t.dir.load(), name, 0);
  }
  errno = saved_errno;
  // SA_RESETHAND gave the signal back its default action, and SA_NODEFER lets it through
  // at once: the program ends as the signal would have ended it.
  ::raise(sig);
}

sigset_t EndingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void InstallSaveSignals(bool broken_pipe_fails) {
  ::signal(SIGXFSZ, SIG_IGN);
  if (broken_pipe_fails) ::signal(SIGPIPE, SIG_IGN);
  for (const int sig : kEndingSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = RemoveTempAndEnd;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(sig, &sa, nullptr);
  }
}

bool HoldTempFilesUpTo(std::size_t count) noexcept {
  if (count <= g_places.load()->count) return true;
  auto* at = new (std::nothrow) HeldTemp[count];
  auto* places = new (std::nothrow) Places{at, count};
  if (at == nullptr || places == nullptr) {
    delete[] at;
    delete places;
    return false;
  }
  g_places.store(places);
  return true;
}

int ReserveTempFile(int dir, const char* name) noexcept {
  const std::size_t n = std::strlen(name);
  if (n >= sizeof(NameWords)) return kTempUnguarded;
  const NameWords words = WordsOf(name, n);
  const Places& places = *g_places.load();
  const std::size_t first = FirstPlace(dir, name, places.count);
  for (std::size_t k = 0; k < places.count; ++k) {
    const std::size_t i = (first + k) % places.count;
    HeldTemp& t = places.at[i];
    int free = kFree;
    if (!t.state.compare_exchange_strong(free, kFilling)) continue;
    // The handler sets g_ending before it reads a place, this marks the place before it
    // reads g_ending: either the handler waits for this place, or this sees it ending.
    if (g_ending.load()) {
      t.state.store(kFree);
      return kTempEnding;
    }
    t.dir.store(dir, std::memory_order_relaxed);
    for (std::size_t w = 0; w < kNameWords; ++w) {
      t.name[w].store(words[w], std::memory_order_relaxed);
    }
    return static_cast<int>(i);
  }
  return kTempUnguarded;
}

void HoldTempFile(int place, bool created) noexcept {
  if (place >= 0) g_places.load()->at[place].state.store(created ? kHeld : kFree);
}

void ReleaseTempFile(int dir, const char* name) noexcept {
  const std::size_t n = std::strlen(name);
  if (n >= sizeof(NameWords)) return;
  const NameWords words = WordsOf(name, n);
  const Places& places = *g_places.load();
  const std::size_t first = FirstPlace(dir, name, places.count);
  for (std::size_t k = 0; k < places.count; ++k) {
    HeldTemp& t = places.at[(first + k) % places.count];
    if (t.state.load() != kHeld || t.dir.load(std::memory_order_relaxed) != dir) continue;
    bool same = true;
    for (std::size_t w = 0; w < kNameWords && same; ++w) {
      same = t.name[w].load(std::memory_order_relaxed) == words[w];
    }
    int held = kHeld;
    if (same && t.state.compare_exchange_strong(held, kFree)) return;
  }
}

SaveSignalsBlocked::SaveSignalsBlocked() noexcept {
  const sigset_t set = EndingSet();
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

SaveSignalsBlocked::~SaveSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

bool OpenNullOnClosedStandardDescriptors() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: this one, since those below it are open by now.
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null != fd) {
      if (null >= 0) ::close(null);
      return false;
    }
  }
  return true;
}

}  // namespace tarvelin
