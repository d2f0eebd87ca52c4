// The store under load: how many writes a burst of changes costs and how long
// until the last of them lands, one save, and the two ways of taking a
// snapshot (a plain copy, which the store uses, against an encode and decode).
// Then commands through HTTP to the real program, each answered once its
// change is on the disk: the answer time of one command at a time, and the
// writes and answer times of a burst from several clients at once.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/ids.hpp"
#include "base/json.hpp"
#include "show/store.hpp"
#include "real_program.hpp"
#include "show_fixture.hpp"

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

// The real program on a data folder holding the start-up goal's show.
struct Program {
  bench::DataFolder folder{"commands", {}};
  bench::RealProgram program{VELMORA_PROGRAM, folder, bench::benchPort(1)};
  const std::vector<std::string>& singers = folder.singerIds;

  Program() {
    if (!program.waitUntilAnswering()) std::abort();
  }
  httplib::Client client() const {
    auto c = bench::client(program.port);
    c.set_read_timeout(20);
    return c;
  }
  // One rename of a singer: a change of the state that leaves its size as it was.
  double command(httplib::Client& c, int n) const {
    Json cmd = {
        {"cmd", "renameSinger"}, {"id", singers[size_t(n) % singers.size()]}, {"name", fmt::format("S{:06}", n)}};
    auto t0 = Clock::now();
    auto r = c.Post("/api/cmd", jsonText(cmd), "application/json");
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!r || r->body != "{\"ok\":true}\n") {
      std::fprintf(stderr, "command %d: %s\n", n, r ? r->body.c_str() : httplib::to_string(r.error()).c_str());
      std::abort();
    }
    return ms;
  }
};

double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// One command after another from one client: each answer waits for its own write.
void BM_CommandAnswer(benchmark::State& state) {
  Program program;
  auto c = program.client();
  std::vector<double> ms;
  for (auto _ : state) ms.push_back(program.command(c, int(ms.size())));
  state.counters["median_ms"] = at(ms, 0.5);
  state.counters["p90_ms"] = at(ms, 0.9);
  state.counters["max_ms"] = at(ms, 1);
}
BENCHMARK(BM_CommandAnswer)->Iterations(300)->Unit(benchmark::kMillisecond);

// Clients that each send `each` commands, one after another, all starting at
// once: the writes this costs and the answer times within it. Each client
// keeps its connection across the rounds, as a control page does.
void commandRounds(benchmark::State& state, int clients, int each) {
  Program program;
  std::vector<httplib::Client> conns;
  for (int t = 0; t < clients; ++t) conns.push_back(program.client());
  std::vector<double> ms;
  double writes = 0, maxWrites = 0;
  int n = 0;
  for (auto _ : state) {
    Landings landings(program.folder.dir);
    std::vector<std::vector<double>> times(static_cast<size_t>(clients));
    std::latch start(clients);
    std::vector<std::thread> round;
    for (int t = 0; t < clients; ++t)
      round.emplace_back([&, t, from = n + t * each] {
        start.arrive_and_wait();
        for (int i = 0; i < each; ++i) times[size_t(t)].push_back(program.command(conns[size_t(t)], from + i));
      });
    for (auto& t : round) t.join();
    n += clients * each;
    for (auto& v : times) ms.insert(ms.end(), v.begin(), v.end());
    landings.settle();
    writes += landings.count;
    maxWrites = std::max(maxWrites, double(landings.count));
  }
  state.counters["commands"] = clients * each;
  state.counters["writes"] = benchmark::Counter(writes, benchmark::Counter::kAvgIterations);
  state.counters["max_writes"] = maxWrites;
  state.counters["median_ms"] = at(ms, 0.5);
  state.counters["p90_ms"] = at(ms, 0.9);
  state.counters["max_ms"] = at(ms, 1);
}

// A burst: 16 commands arriving together, one from each of 16 clients.
void BM_CommandBurst(benchmark::State& state) { commandRounds(state, 16, 1); }
BENCHMARK(BM_CommandBurst)->Iterations(20)->Unit(benchmark::kMillisecond);

// A storm: 8 clients sending 10 commands each, every one as soon as the one
// before was answered, so at least 10 writes in a row.
void BM_CommandStorm(benchmark::State& state) { commandRounds(state, 8, 10); }
BENCHMARK(BM_CommandStorm)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
