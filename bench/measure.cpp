// Runs one shell command and prints its wall time in seconds and the peak resident memory
// of its processes in KiB: "SECONDS KIB".
//
//   tarvelin-bench-measure [--warm MIB] 'COMMAND'
//
// --warm: first touches and frees MIB of memory, untimed. On a virtual machine that hands
// free memory back to its host, a page that has lain free for a while costs a fault in the
// host when it is next handed out (here about as long as copying it from the disk's cache);
// memory just freed does not. Every command is then timed with that much memory at hand, as
// on a machine of its own, whatever the command before it happened to free.

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

void Warm(std::size_t mib) {
  const std::size_t size = mib << 20;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;  // less at hand: the times only get less even
  auto* bytes = static_cast<volatile char*>(p);
  for (std::size_t i = 0; i < size; i += 4096) bytes[i] = 1;
  munmap(p, size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--warm") == 0) {
    Warm(std::strtoul(argv[2], nullptr, 10));
    argv += 2;
    argc -= 2;
  }
  if (argc != 2) {
    std::fputs("usage: tarvelin-bench-measure [--warm MIB] 'COMMAND'\n", stderr);
    return 2;
  }
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", argv[1], static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return 2;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  const double s = static_cast<double>(t1.tv_sec - t0.tv_sec) +
                   static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
  std::printf("%.4f %ld\n", s, ru.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
