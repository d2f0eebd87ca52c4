// The real program's resident memory over 16 rescans of 100,000 karaoke songs:
// started headless on a data folder whose karaoke folder is the generated
// tree, then POST /api/rescan and, once the scan is logged, VmRSS from
// /proc/<pid>/status.
#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "library_tree.hpp"
#include "real_program.hpp"

using namespace velmora;

int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : "build/src/app/velmora";
  int rescans = argc > 2 ? std::atoi(argv[2]) : 16;
  const std::string root = "/tmp/velmora-bench-search";
  bench::makeLibraryTree(root, bench::hundredThousandSongs());
  bench::DataFolder data("rescan", {}, {root + "/karaoke"});
  bench::RealProgram program(binary, data, bench::benchPort(0));
  if (!program.waitUntilAnswering()) return std::fprintf(stderr, "the program did not start\n"), 1;

  auto scanned = [&](int n) {
    while (data.scansDone() < n) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The push and the thumbnail job's first steps after the scan.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return program.residentMiB();
  };
  double first = scanned(1);
  std::printf("after the first scan: %.1f MiB\n", first);
  auto ctl = bench::client(program.port);
  double last = first, most = first;
  for (int i = 1; i <= rescans; ++i) {
    if (!ctl.Post("/api/rescan")) return std::fprintf(stderr, "no answer to /api/rescan\n"), 1;
    last = scanned(i + 1);
    most = std::max(most, last);
    std::printf("after rescan %2d: %.1f MiB (%+.1f)\n", i, last, last - first);
    std::fflush(stdout);
  }
  std::printf("resident after %d rescans: %.1f MiB, %+.1f MiB (%+.1f MB) against the first scan; most %+.1f MiB\n",
              rescans, last, last - first, (last - first) * 1.048576, most - first);
}
