// Scan of a generated library (50,000 karaoke entries in 2,000 folders,
// 20,000 music files, 50 playlists) against `find` listing the same trees with
// sizes, on wall time and on CPU time, on the cores it is given (run it under
// taskset -c 0,1 for two); the catalogue's resident memory, and searches.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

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

// Wall and CPU time of one run of work; CPU of this process's threads and of
// the children it waited for.
struct Spent {
  double wallMs, cpuMs;
};
double cpuMs(int who) {
  rusage u{};
  getrusage(who, &u);
  return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}
Spent spent(const std::function<void()>& work) {
  double self = cpuMs(RUSAGE_SELF), children = cpuMs(RUSAGE_CHILDREN);
  auto t0 = std::chrono::steady_clock::now();
  work();
  double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  return {wall, cpuMs(RUSAGE_SELF) - self + cpuMs(RUSAGE_CHILDREN) - children};
}

// find and the scan taken in turns, 9 of each: the medians and their ratios.
void scanAgainstFind() {
  std::string cmd = fmt::format("find {} {} -type f -printf '%s\\n' > /dev/null", karaoke, music);
  std::vector<double> findWall, findCpu, scanWall, scanCpu;
  Library lib;
  for (int i = 0; i < 9; ++i) {
    Spent f = spent([&] {
      if (std::system(cmd.c_str()) != 0) std::exit(1);
    });
    Spent s = spent([&] { lib.Scan({karaoke}, {music}); });
    findWall.push_back(f.wallMs), findCpu.push_back(f.cpuMs), scanWall.push_back(s.wallMs), scanCpu.push_back(s.cpuMs);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  cpu_set_t cpus;
  sched_getaffinity(0, sizeof cpus, &cpus);
  std::fprintf(stderr,
               "on %d cores: find %.0f ms wall, %.0f ms CPU; scan %.0f ms wall, %.0f ms CPU; scan / find: %.2f x wall, "
               "%.2f x CPU (medians of 9)\n",
               CPU_COUNT(&cpus), median(findWall), median(findCpu), median(scanWall), median(scanCpu),
               median(scanWall) / median(findWall), median(scanCpu) / median(findCpu));
}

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

  scanAgainstFind();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
