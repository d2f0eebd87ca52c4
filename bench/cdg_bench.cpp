// The server's CD+G work: the opening screen of one song (15 s of packets) and
// the thumbnail job's pace without its 25 ms sleep, over 1,000 generated songs
// (800 .cdg pairs and 200 zips) in a folder under /tmp.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "artwork/cdg_screen.hpp"
#include "artwork/cdg_writer.hpp"
#include "artwork/thumbs.hpp"
#include "library/library.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

// Builds CD+G packet streams in memory and times openingScreen over them in one shared loop, so
// making the input stays outside the measurement. Two of the streams repeat one writer's bytes
// 4,500 times, the third is a generated song. The thumbnail benchmark works from disk instead:
// Songs writes a folder and scans it once, then each iteration deletes the pictures and runs
// thumbJob again over the same library.
std::string repeated(void (*make)(cdgw::Writer&), size_t n) {
  cdgw::Writer one;
  make(one);
  std::string out;
  for (size_t i = 0; i < n; ++i) out += one.bytes();
  return out;
}

void openingScreenOf(benchmark::State& state, const std::string& data) {
  for (auto _ : state) benchmark::DoNotOptimize(openingScreen(data));
  // Counts at most 108,000 bytes an iteration, which is 15 s at 300 packets a second and 24 bytes
  // a packet; shorter data counts in full.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::min<size_t>(data.size(), 108'000)));
}

void BM_OpeningScreenSong(benchmark::State& state) {
  openingScreenOf(state, cdgw::lyricsSong(15, "ONE SONG", 1).bytes());
}
BENCHMARK(BM_OpeningScreenSong)->Unit(benchmark::kMicrosecond);

void BM_OpeningScreenEveryPacketATile(benchmark::State& state) {
  openingScreenOf(state, repeated([](cdgw::Writer& w) { w.tile(3, 7, 1, 2, {0x2A, 0x15, 0x2A, 0x15}); }, 4500));
}
BENCHMARK(BM_OpeningScreenEveryPacketATile)->Unit(benchmark::kMicrosecond);

void BM_OpeningScreenEveryPacketAScroll(benchmark::State& state) {
  openingScreenOf(state, repeated([](cdgw::Writer& w) { w.scroll(true, 0, 0x10, 0x20); }, 4500));
}
BENCHMARK(BM_OpeningScreenEveryPacketAScroll)->Unit(benchmark::kMillisecond);

struct Songs {
  fs::path root = fs::temp_directory_path() / fmt::format("velmora-bench-thumbs-{}", ::getpid());
  Library library;

  Songs() {
    fs::remove_all(root);
    fs::create_directories(root / "karaoke");
    for (int i = 0; i < 1000; ++i) {
      std::string name = fmt::format("Artist {:04d} - Song {:04d}", i, i);
      std::string cdg = cdgw::lyricsSong(16, name, unsigned(i)).bytes();
      // True for i = 4, 9, ... 999, so every fifth song becomes a zip.
      if (i % 5 == 4) {
        int err = 0;
        zip_t* za = zip_open((root / "karaoke" / (name + ".zip")).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        zip_file_add(za, "song.mp3", zip_source_buffer(za, "ID3", 3, 0), 0);
        // libzip does not copy the buffer and reads it only in zip_close, so cdg must stay alive
        // until that call.
        zip_file_add(za, "song.cdg", zip_source_buffer(za, cdg.data(), cdg.size(), 0), 0);
        zip_close(za);
      } else {
        std::ofstream(root / "karaoke" / (name + ".mp3")) << "ID3";
        std::ofstream(root / "karaoke" / (name + ".cdg"), std::ios::binary) << cdg;
      }
    }
    library.Scan({(root / "karaoke").string()}, {});
  }
  ~Songs() { fs::remove_all(root); }
};

void BM_ThumbJob1000Songs(benchmark::State& state) {
  Songs songs;
  int64_t made = 0;
  for (auto _ : state) {
    // Without this, later iterations would start with the pictures of the one before. The deletion
    // is part of the measured time.
    fs::remove_all(songs.root / "data" / "thumbs");
    Thumbnails thumbs((songs.root / "data").string(), thumbPacing{std::chrono::milliseconds(0), {}});
    thumbJob(thumbs, songs.library, nullptr);
    made = 0;
    // made starts from 0 in each iteration, so the counter shows the pictures of the last
    // iteration, not the sum of all three.
    songs.library.Each([&](const ItemRef& it) { made += thumbs.hasThumb(it->id); });
  }
  state.counters["songs/s"] = benchmark::Counter(double(state.iterations()) * 1000, benchmark::Counter::kIsRate);
  state.counters["pictures"] = double(made);
}
BENCHMARK(BM_ThumbJob1000Songs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
