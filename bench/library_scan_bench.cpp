// Scan of a generated library (50,000 karaoke entries in 2,000 folders,
// 20,000 music files, 50 playlists) against `find` listing the same trees with
// sizes, the catalogue's resident memory, and searches over it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "library/library.hpp"
#include "library_bench_util.hpp"
#include "library_tree.hpp"
#include "platform/process.hpp"

using namespace velmora;

namespace {

const std::string root = "/tmp/velmora-bench-library";
const std::string karaoke = root + "/karaoke", music = root + "/music";

void BM_FindWithSizes(benchmark::State& state) {
  std::string cmd = fmt::format("find {} {} -type f -printf '%s\\n' > /dev/null", karaoke, music);
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("find failed");
}
BENCHMARK(BM_FindWithSizes)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_Scan(benchmark::State& state) {
  Library lib;
  for (auto _ : state) lib.Scan({karaoke}, {music});
  state.counters["items"] = lib.Counts().karaoke + lib.Counts().music;
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true);

Library& scanned() {
  static Library lib;
  static std::once_flag once;
  std::call_once(once, [] { lib.Scan({karaoke}, {music}); });
  return lib;
}

void BM_Search(benchmark::State& state, const char* which, const char* query) {
  Library& lib = scanned();
  size_t found = 0;
  for (auto _ : state) found = lib.Search(which, query, 100).size();
  state.counters["results"] = double(found);
}
BENCHMARK_CAPTURE(BM_Search, karaoke_two_words, "karaoke", "love you")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Search, karaoke_one_letter, "karaoke", "a")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Search, music_two_words, "music", "love you")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  bench::inChild([] { bench::makeLibraryTree(root, {}); });
  // The page cache holds the folders before anything is timed.
  if (std::system(fmt::format("find {} -printf '%s\\n' > /dev/null", root).c_str()) != 0) return 1;

  // Resident memory of the catalogue, in a process that has done nothing else
  // yet, with the heap set up as start-up sets it.
  platform::systemProcess()->setHeapSoftLimit(536'870'912);
  double before = bench::residentMiB();
  {
    Library lib;
    lib.Scan({karaoke}, {music});
    double first = bench::residentMiB();
    lib.Scan({karaoke}, {music});
    double second = bench::residentMiB();
    auto c = lib.Counts();
    std::fprintf(stderr,
                 "memory: %d karaoke + %d music items; resident %.1f MiB before, +%.1f MiB after the first scan, "
                 "+%.1f MiB after a rescan\n",
                 c.karaoke, c.music, before, first - before, second - before);
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
