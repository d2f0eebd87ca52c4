#pragma once
// Small helpers shared by the library's benchmarks (Linux: /proc, fork).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace velmora::bench {

// The process's resident memory in MiB.
inline double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Runs work in a child process, so that its allocations stay out of the
// measurements that follow.
inline void inChild(const std::function<void()>& work) {
  pid_t pid = fork();
  if (pid == 0) {
    work();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench: the child failed\n");
    std::exit(1);
  }
}

}  // namespace velmora::bench
