// Search over 100,000 karaoke items, against the floor of one plain pass over
// the keys for the same query.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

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

// The floor: one plain pass over the keys, each key tested once for every
// word of the query with std::string_view::find (memchr for the first letter,
// then a compare), the keys that hold them all counted; what the search
// would cost without its prints, on keys laid end to end in memory.
void BM_FloorOnePass(benchmark::State& state, const char* query) {
  std::string_view all = allKeys();
  std::vector<std::string_view> keys;
  for (size_t at = 0, end; (end = all.find('\n', at)) != std::string_view::npos; at = end + 1)
    keys.push_back(all.substr(at, end - at));
  std::vector<std::string_view> words;
  for (std::string_view q = query; !q.empty();) {
    size_t space = q.find(' ');
    words.push_back(q.substr(0, space));
    q = space == std::string_view::npos ? std::string_view() : q.substr(space + 1);
  }
  size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (std::string_view key : keys)
      hits += std::all_of(words.begin(), words.end(),
                          [&](std::string_view w) { return key.find(w) != std::string_view::npos; });
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = double(hits);
  state.counters["keys"] = double(keys.size());
}
BENCHMARK_CAPTURE(BM_FloorOnePass, two_words, "love you")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_FloorOnePass, artist_and_title, "marvin heaven")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_FloorOnePass, one_letter, "a")
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_FloorOnePass, no_match, "xylophone")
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
