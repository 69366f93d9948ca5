// Runs one shell command and prints its wall time in seconds and the peak resident memory
// of its processes in KiB: "SECONDS KIB".
//
//   tarvelin-bench-measure 'COMMAND'

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tarvelin-bench-measure 'COMMAND'\n", stderr);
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
