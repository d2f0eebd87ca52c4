// push with a show of 40 singers and 200 regulars: building and encoding the
// view and the screen, and sending both to one control page and one TV page.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "engine/engine.hpp"
#include "show_fixture.hpp"

using namespace velmora;

// Times a whole push and then the separate steps of turning the same fixture show into text. For
// the push, the show is written into a store in a temporary folder, and two hub subscriptions are
// emptied after each push, so their draining is part of the time. The other benchmarks fill a
// State before their loop and need no engine or hub.
static void BM_Push(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / ("velmora-bench-push-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto store = Store::open((dir / "tarnwick-state.json").string());
  store->Update([](State& st) -> Result<> {
    bench::fillShow(st);
    return {};
  });
  Library lib;
  Hub hub;
  FakeClock clock;
  Engine engine(*store, lib, hub, clock, 350);
  engine.seal();
  auto control = hub.subscribe("control"), tv = hub.subscribe("tv");
  for (auto _ : state) {
    engine.push();
    // Takes until nothing is left, so that events do not pile up from one iteration to the next.
    while (control->take(std::chrono::steady_clock::now())) {
    }
    while (tv->take(std::chrono::steady_clock::now())) {
    }
  }
  hub.unsubscribe(control);
  hub.unsubscribe(tv);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Push)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The pieces of a push, to see where its time goes.
static void BM_StateToJson(benchmark::State& state) {
  State st = defaultState();
  bench::fillShow(st);
  for (auto _ : state) benchmark::DoNotOptimize(toJson(st));
}
BENCHMARK(BM_StateToJson)->Unit(benchmark::kMicrosecond);

static void BM_StateText(benchmark::State& state) {
  State st = defaultState();
  bench::fillShow(st);
  // The tree is built once, outside the loop, so only writing it as text is timed; BM_StateTextOf
  // starts from the State itself.
  Json j = toJson(st);
  for (auto _ : state) benchmark::DoNotOptimize(jsonText(j));
}
BENCHMARK(BM_StateText)->Unit(benchmark::kMicrosecond);

static void BM_StateTextOf(benchmark::State& state) {
  State st = defaultState();
  bench::fillShow(st);
  for (auto _ : state) benchmark::DoNotOptimize(jsonTextOf(st));
}
BENCHMARK(BM_StateTextOf)->Unit(benchmark::kMicrosecond);

static void BM_StateCopy(benchmark::State& state) {
  State st = defaultState();
  bench::fillShow(st);
  for (auto _ : state) {
    // The copy goes out of scope within the iteration, so the time covers destroying it as well as
    // making it.
    State copy = st;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_StateCopy)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
