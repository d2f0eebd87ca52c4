// Start-up of the real program until both servers answer a request (the
// control server's /api/ping, the TV server's /health): a connect alone
// succeeds as soon as the ports are bound, before the show is read. Median of
// the starts, for an empty data folder, 40 singers and 200 regulars, and 300
// singers, 2,000 regulars and 200,000 songs in the karaoke folder.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "library_tree.hpp"
#include "real_program.hpp"

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

void measure(const std::string& binary, const char* what, const bench::DataFolder& data, int runs) {
  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    auto t0 = Clock::now();
    bench::RealProgram program(binary, data, bench::benchPort(0) + (run % 4) * 2);
    if (!program.waitUntilAnswering()) {
      std::fprintf(stderr, "the program did not start\n");
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%s: start-up to both servers answering: median %.1f ms, min %.1f ms, max %.1f ms (%d starts)\n", what,
              ms[ms.size() / 2], ms.front(), ms.back(), runs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : "build/src/app/velmora";
  const std::string root = "/tmp/velmora-bench-startup";
  bench::makeLibraryTree(root, {.pairs = 120000,
                                .zips = 60000,
                                .videos = 20000,
                                .karaokeFolders = 8000,
                                .music = 0,
                                .musicFolders = 0,
                                .playlists = 0});
  {
    bench::DataFolder empty("start-empty", {0, 0});
    measure(binary, "empty data folder", empty, 20);
  }
  {
    bench::DataFolder show("start-show", {40, 200});
    measure(binary, "40 singers, 200 regulars", show, 20);
  }
  {
    bench::DataFolder big("start-big-show", {300, 2000});
    measure(binary, "300 singers, 2,000 regulars, no songs", big, 10);
  }
  {
    bench::DataFolder big("start-big", {300, 2000}, {root + "/karaoke"});
    measure(binary, "300 singers, 2,000 regulars, 200,000 songs", big, 10);
  }
}
