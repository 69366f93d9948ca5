#include "platform/posix/save_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace tarvelin {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The one temporary file that a signal may have to remove. Written only with the ending
// signals blocked, read only by the handler.
struct HeldTemp {
  volatile sig_atomic_t held = 0;
  int dir = -1;
  char name[64] = {};
};
HeldTemp g_temp;

extern "C" void RemoveTempAndEnd(int sig) {
  if (g_temp.held) ::unlinkat(g_temp.dir, g_temp.name, 0);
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

bool HoldTempFile(int dir, const char* name) noexcept {
  if (g_temp.held || std::strlen(name) >= sizeof g_temp.name) return false;
  g_temp.dir = dir;
  std::strcpy(g_temp.name, name);
  g_temp.held = 1;
  return true;
}

void ReleaseTempFile(int dir, const char* name) noexcept {
  if (g_temp.held && g_temp.dir == dir && std::strcmp(g_temp.name, name) == 0) g_temp.held = 0;
}

SaveSignalsBlocked::SaveSignalsBlocked() noexcept {
  const sigset_t set = EndingSet();
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

SaveSignalsBlocked::~SaveSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace tarvelin
