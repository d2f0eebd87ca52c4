// The store under load: how many writes a burst of changes costs and how long
// until the last of them lands, one save, and the two ways of taking a
// snapshot (a plain copy, which the store uses, against an encode and decode).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/ids.hpp"
#include "show/store.hpp"

using namespace velmora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Folder {
  fs::path dir;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "velmora-store-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string state() const { return (dir / "tarnwick-state.json").string(); }
};

// A busy night: three venues, 30 singers with three songs each, 200 regulars.
Result<> fill(State& st) {
  st.venues.resize(3);
  for (Venue& v : st.venues) {
    if (v.id.empty()) v.id = newID();
    v.name = "The Crown";
    for (int i = 0; i < 30; ++i) {
      Singer s{.id = newID(), .name = "Singer " + std::to_string(i), .turns = i % 4};
      for (int k = 0; k < 3; ++k)
        s.songs.push_back(Song{
            .id = newID(), .src = "file", .libId = "k0123456789ab", .title = "Bohemian Rhapsody", .artist = "Queen"});
      v.singers.push_back(std::move(s));
    }
    for (int i = 0; i < 200; ++i)
      v.regulars.push_back(Regular{.name = "Regular " + std::to_string(i),
                                   .nights = 3,
                                   .last = "2024-05-01",
                                   .sang = {Sung{.title = "Dancing Queen",
                                                 .artist = "ABBA",
                                                 .src = "kf",
                                                 .kfId = "1234",
                                                 .times = 2,
                                                 .last = 1714000000}}});
  }
  return {};
}

// Watches the renames onto the state file: one per save that landed.
class Landings {
 public:
  explicit Landings(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO);
  }
  ~Landings() { ::close(fd_); }
  // Reads until nothing has landed for 500 ms; counts the landings and keeps the time of the last.
  void settle() {
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 500) > 0) {
      alignas(inotify_event) char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buf + at);
        if (e->len && std::string_view(e->name) == "tarnwick-state.json") {
          ++count;
          last = Clock::now();
        }
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
  }
  int count = 0;
  Clock::time_point last{};

 private:
  int fd_;
};

void BM_SaverBurst(benchmark::State& state) {
  Folder folder;
  auto store = Store::open(folder.state());
  store->Update(fill);
  store->saveNow();
  double writes = 0, maxWrites = 0;
  for (auto _ : state) {
    Landings landings(folder.dir);
    auto start = Clock::now();
    for (int i = 0; i < 1000; ++i)
      store->Update([i](State& st) -> Result<> {
        st.venues[0].singers[size_t(i) % st.venues[0].singers.size()].turns++;
        return {};
      });
    auto updated = Clock::now();
    landings.settle();
    writes += landings.count;
    maxWrites = std::max(maxWrites, double(landings.count));
    state.SetIterationTime(std::chrono::duration<double>(landings.last - start).count());
    state.counters["updates_ms"] = std::chrono::duration<double, std::milli>(updated - start).count();
  }
  state.counters["writes"] = benchmark::Counter(writes, benchmark::Counter::kAvgIterations);
  state.counters["max_writes"] = maxWrites;
}
BENCHMARK(BM_SaverBurst)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_SaveNow(benchmark::State& state) {
  Folder folder;
  auto store = Store::open(folder.state());
  store->Update(fill);
  for (auto _ : state) store->saveNow();
  state.counters["bytes"] = double(fs::file_size(folder.state()));
}
BENCHMARK(BM_SaveNow)->Unit(benchmark::kMicrosecond);

void BM_SnapshotCopy(benchmark::State& state) {
  Folder folder;
  auto store = Store::open(folder.state());
  store->Update(fill);
  for (auto _ : state) benchmark::DoNotOptimize(store->Snapshot());
}
BENCHMARK(BM_SnapshotCopy)->Unit(benchmark::kMicrosecond);

void BM_SnapshotEncodeDecode(benchmark::State& state) {
  State st = defaultState();
  fill(st);
  for (auto _ : state) benchmark::DoNotOptimize(decode<State>(toJson(st)));
}
BENCHMARK(BM_SnapshotEncodeDecode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
