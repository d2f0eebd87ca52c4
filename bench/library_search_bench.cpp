// Search over 100,000 karaoke items, against the floor of one plain pass over
// all keys: a substring scan of the keys laid end to end.
#include <benchmark/benchmark.h>

#include <mutex>

#include "library/library.hpp"
#include "library_bench_util.hpp"
#include "library_tree.hpp"

using namespace velmora;

namespace {

const std::string root = "/tmp/velmora-bench-search";

Library& library() {
  static Library lib;
  static std::once_flag once;
  std::call_once(once, [] { lib.Scan({root + "/karaoke"}, {}); });
  return lib;
}

const std::string& allKeys() {
  static std::string keys;
  static std::once_flag once;
  std::call_once(once, [] {
    library().Each([](const ItemRef& it) {
      keys += it->key;
      keys += '\n';
    });
  });
  return keys;
}

void BM_Search(benchmark::State& state, const char* query) {
  Library& lib = library();
  size_t found = 0;
  for (auto _ : state) benchmark::DoNotOptimize(found = lib.Search("karaoke", query, 100).size());
  state.counters["results"] = double(found);
  state.counters["items"] = lib.Counts().karaoke;
}
BENCHMARK_CAPTURE(BM_Search, two_words, "love you")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Search, artist_and_title, "marvin heaven")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Search, one_letter, "a")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Search, no_match, "xylophone")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// The floor: every occurrence of one word in all keys, in one pass.
void BM_FloorOnePass(benchmark::State& state, const char* word) {
  std::string_view keys = allKeys();
  size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (size_t at = keys.find(word); at != std::string_view::npos; at = keys.find(word, at + 1)) ++hits;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = double(hits);
  state.counters["MB"] = double(keys.size()) / 1e6;
}
BENCHMARK_CAPTURE(BM_FloorOnePass, love, "love")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_FloorOnePass, xylophone, "xylophone")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  bench::inChild([&] { bench::makeLibraryTree(root, bench::hundredThousandSongs()); });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
