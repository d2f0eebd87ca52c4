// /media/ on loopback: a 200 MB file whole and in a range, against `cat` from
// the page cache and against a bare server's answer read by the same clients,
// and the first byte of a 10 MB audio member of a zip, read
// from the archive and then from the member cache.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "library/handlers.hpp"
#include "library/library.hpp"
#include "shell/http_server.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// Prepares a large audio file and a zip under /tmp, then times fetching them through handleMedia
// on a server in this process. The same volume also goes through cat and through RawServer, which
// give figures to set the server's against. Both servers are built on first use and shared by the
// benchmarks that follow, while main makes the files and reads the large one before any benchmark
// runs. The zip benchmarks time only the wait for the first piece of the body, and the cold one
// replaces the library before each request.
const std::string root = "/tmp/velmora-bench-media";
const std::string big = root + "/K/big.mp3";
constexpr size_t bigSize = 200'000'000;
constexpr size_t memberSize = 10 << 20;

std::string randomBytes(size_t n) {
  // The fixed seed gives the same bytes on every run. Whole groups of 8 are filled and a shorter
  // tail would stay zero, but both sizes used here divide by 8.
  std::mt19937_64 rng(42);
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

void makeFiles() {
  fs::create_directories(root + "/K");
  // The size check rebuilds a file that an interrupted run left short. The finished files stay in
  // place for later runs.
  if (!fs::exists(big) || fs::file_size(big) != bigSize) {
    std::string data = randomBytes(bigSize);
    std::ofstream(big, std::ios::binary).write(data.data(), std::streamsize(data.size()));
  }
  std::string zipPath = root + "/K/song.zip";
  if (!fs::exists(zipPath)) {
    // 300 packets a second of 24 bytes for 60 seconds make 432,000 bytes of CD+G. Both buffers
    // must live until zip_close, because libzip reads them there without having copied them.
    static const std::string audio = randomBytes(memberSize), cdg(300 * 24 * 60, '\0');
    int err = 0;
    zip_t* za = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    zip_file_add(za, "song.cdg", zip_source_buffer(za, cdg.data(), cdg.size(), 0), 0);
    zip_file_add(za, "song.mp3", zip_source_buffer(za, audio.data(), audio.size(), 0), 0);
    zip_close(za);
  }
}

struct Served {
  std::unique_ptr<Library> lib = std::make_unique<Library>();
  HttpServer srv;  // the program's own connection handling and Range
  int port = 0;
  std::thread thread;
  std::string bigID, zipID;

  Served() {
    // Must come before the server starts, since the handler dereferences lib.
    rescan();
    // Looks lib up through this at each request, so a library put in place by rescan is used
    // without registering the handler again.
    srv.Get(R"(/media/.*)", [this](const httplib::Request& q, httplib::Response& r) { handleMedia(*lib, q, r); });
    port = srv.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Served() {
    srv.stop();
    thread.join();
  }
  // A new library, and with it an empty member cache.
  void rescan() {
    auto fresh = std::make_unique<Library>();
    fresh->Scan({root + "/K"}, {});
    // Anything that is not a zip is taken for the large file, which holds because the folder has
    // just these two items.
    fresh->Each([&](const ItemRef& it) { (it->kind == "zip" ? zipID : bigID) = it->id; });
    // The old library is given up only once the new one is fully scanned and both ids are set.
    lib = std::move(fresh);
  }
};

// Built by the first benchmark that asks, which has to be after makeFiles, or the scan would find
// nothing. Its destructor stops the server at exit.
Served& served() {
  static Served s;
  return s;
}

void BM_CatFromPageCache(benchmark::State& state) {
  std::string cmd = "cat " + big + " > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cat failed");
  // Starting the shell and cat counts in the time too. The work happens in child processes, so it
  // takes real time, not this process's CPU time, to show it.
  state.SetBytesProcessed(int64_t(state.iterations() * bigSize));
}
BENCHMARK(BM_CatFromPageCache)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The floor: what loopback carries to the same receivers. A bare server on
// another thread answers every GET with a plain HTTP head and the 200 MB from
// memory in 1 MiB sends; httplib::Client and curl read it as they read /media/.
struct RawServer {
  int listener = -1;
  int port = 0;
  std::thread thread;
  std::vector<char> buf = std::vector<char>(1 << 20, 'x');

  RawServer() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is 0, so the system picks one, and getsockname writes it back into a
    // for the line below to read.
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port = ntohs(a.sin_port);
    thread = std::thread([this] {
      // Serves one client at a time and ends when accept fails, which is how the destructor stops
      // the thread.
      for (int c; (c = accept(listener, nullptr, nullptr)) >= 0;) {
        std::string head;
        char in[4096];
        // Reads until the blank line that ends the head, or until the client closes or fails. The
        // request itself is not looked at.
        for (ssize_t n; head.find("\r\n\r\n") == std::string::npos && (n = recv(c, in, sizeof in, 0)) > 0;)
          head.append(in, size_t(n));
        std::string answer = fmt::format(
            "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", bigSize);
        send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        for (size_t sent = 0; sent < bigSize;) {
          // send may take less than it is offered, so the loop goes on from what was accepted.
          // With full sends, 190 of 1 MiB are followed by a last one of 770,560 bytes.
          ssize_t n = send(c, buf.data(), std::min(buf.size(), bigSize - sent), MSG_NOSIGNAL);
          // Reached when the client has gone; MSG_NOSIGNAL makes that an error here instead of a
          // signal that ends the process.
          if (n <= 0) break;
          sent += size_t(n);
        }
        close(c);
      }
    });
  }
  ~RawServer() {
    // Wakes the thread blocked in accept. Closing the descriptor alone may leave it waiting, and
    // join would then never return.
    shutdown(listener, SHUT_RDWR);
    close(listener);
    thread.join();
  }
};

RawServer& rawServer() {
  static RawServer s;
  return s;
}

void BM_LoopbackFloor(benchmark::State& state) {
  httplib::Client c("127.0.0.1", rawServer().port);
  size_t got = 0;
  for (auto _ : state) {
    got = 0;
    // The comma adds the length and then returns true, which tells the client to go on reading.
    c.Get("/", [&](const char*, size_t n) { return got += n, true; });
  }
  // got is reset in each iteration, so this checks the last answer only.
  if (got != bigSize) state.SkipWithError("short answer");
  state.SetBytesProcessed(int64_t(state.iterations() * bigSize));
}
BENCHMARK(BM_LoopbackFloor)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LoopbackFloorCurl(benchmark::State& state) {
  std::string cmd = fmt::format("curl -s -o /dev/null http://127.0.0.1:{}/", rawServer().port);
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  state.SetBytesProcessed(int64_t(state.iterations() * bigSize));
}
BENCHMARK(BM_LoopbackFloorCurl)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_MediaWhole(benchmark::State& state) {
  Served& s = served();
  httplib::Client c("127.0.0.1", s.port);
  size_t got = 0;
  for (auto _ : state) {
    got = 0;
    c.Get("/media/" + s.bigID, [&](const char*, size_t n) { return got += n, true; });
  }
  if (got != bigSize) state.SkipWithError("short answer");
  state.SetBytesProcessed(int64_t(state.iterations() * bigSize));
}
BENCHMARK(BM_MediaWhole)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MediaWholeCurl(benchmark::State& state) {
  Served& s = served();
  std::string cmd = fmt::format("curl -s -o /dev/null http://127.0.0.1:{}/media/{}", s.port, s.bigID);
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  state.SetBytesProcessed(int64_t(state.iterations() * bigSize));
}
BENCHMARK(BM_MediaWholeCurl)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// 1 MiB from the middle of the file.
void BM_MediaRange(benchmark::State& state) {
  Served& s = served();
  httplib::Client c("127.0.0.1", s.port);
  size_t got = 0;
  for (auto _ : state) {
    got = 0;
    // Both ends of a range are included: 101,048,575 - 100,000,000 + 1 = 1,048,576 bytes, the 1 <<
    // 20 checked below. An answer that ignored the range would fail that check.
    c.Get("/media/" + s.bigID, {{"Range", "bytes=100000000-101048575"}},
          [&](const char*, size_t n) { return got += n, true; });
  }
  if (got != 1 << 20) state.SkipWithError("wrong length");
  state.SetBytesProcessed(int64_t(state.iterations() << 20));
}
BENCHMARK(BM_MediaRange)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Time to the first byte of the zip's audio: cold reads the archive, cached
// answers from memory.
void zipFirstByte(benchmark::State& state, bool cold) {
  Served& s = served();
  httplib::Client c("127.0.0.1", s.port);
  for (auto _ : state) {
    // Done before start is taken, so the scan is left out of the time.
    if (cold) s.rescan();
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point first;
    c.Get("/media/" + s.zipID + "?part=audio", [&](const char*, size_t) {
      first = std::chrono::steady_clock::now();
      // Cancels the download after the first piece, so an iteration does not read the remaining
      // megabytes.
      return false;
    });
    // Replaces the library's own clock for this iteration, which is why both zip benchmarks are
    // registered with UseManualTime.
    state.SetIterationTime(std::chrono::duration<double>(first - start).count());
  }
}
void BM_ZipFirstByteCold(benchmark::State& state) { zipFirstByte(state, true); }
void BM_ZipFirstByteCached(benchmark::State& state) { zipFirstByte(state, false); }
// The fixed count bounds the rescans. A count chosen from manual time would not take them into
// account, as they are not in it.
BENCHMARK(BM_ZipFirstByteCold)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ZipFirstByteCached)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  makeFiles();
  // Brings the large file into the page cache, so the first benchmark does not measure the disk.
  if (std::system(("cat " + big + " > /dev/null").c_str()) != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
