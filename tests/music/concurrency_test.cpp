// The music deck and the mixer under commands, reports, glides, hellos and
// pushes from many threads at once. Built and run under ThreadSanitizer as
// well, where any data race fails the run.
#include <atomic>
#include <thread>

#include "music_fixture.hpp"

using namespace velmora;
using velmora::testing::Events;
using velmora::testing::MusicTest;

namespace {

struct MusicThreads : MusicTest {
  MusicThreads() { runAtOnce = true; }
};

TEST_F(MusicThreads, CommandsReportsGlidesAndPushesFromManyThreads) {
  ASSERT_TRUE(cmd({{"cmd", "mPlaylist"}, {"id", playlistId}}));
  auto a = addSinger("Ann");
  addSong(a, {{"src", "kf"}, {"title", "Hello"}, {"kfId", "123"}});
  Events control(hub, "control"), tv(hub, "tv");
  deck->startWatch();

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // Each call starts one thread that runs its body up to 300 times. The body is copied because the
  // parameter is gone once loop returns; the rest is captured by reference and outlives the
  // threads, which are joined below.
  auto loop = [&](auto body) {
    threads.emplace_back([&, body] {
      for (int i = 0; !stop && i < 300; ++i) body(i);
    });
  };
  loop([&](int i) {
    const char* names[] = {"mNext", "mPlay", "mPause", "mShuffle", "mNext", "mClear"};
    cmd({{"cmd", names[i % 6]}});
    cmd({{"cmd", "mQueue"}, {"ids", {tracks[size_t(i) % tracks.size()]}}, {"mode", i % 2 ? "next" : "play"}});
    cmd({{"cmd", "mMove"}, {"id", tracks[0]}, {"from", i % 3}, {"to", i % 4}});
  });
  loop([&](int i) {
    // Reads the token on the deck and, on odd rounds, reports the one before it, so late reports
    // mix with current ones.
    Json now = engine->view()["music"]["now"];
    int token = now.is_object() ? int(now["token"]) : 0;
    const char* states[] = {"loading", "playing", "playing", "paused", "ended", "error"};
    musicReport(token - i % 2, states[i % 6], 230 + i % 10, 240, "no sound");
  });
  loop([&](int i) {
    cmd({{"cmd", "xf"}, {"pos", (i % 11) / 10.0}});
    cmd({{"cmd", "xfGlide"}, {"mode", i % 2 ? "k" : "m"}});
    cmd({{"cmd", "talk"}, {"to", -1}});
    cmd({{"cmd", "level"}, {"mode", i % 3 ? "k" : "p"}, {"to", i % 101}});
  });
  loop([&](int i) {
    cmd({{"cmd", i % 2 ? "load" : "play"}, {"confirm", true}});
    engine->Report(*decode<TvReport>(Json{{"token", i / 2}, {"state", i % 3 ? "playing" : "ended"}}));
  });
  loop([&](int i) {
    engine->TVHello(i % 2 ? "tv" : "", [](std::string_view, const Json&) {});
    deck->seekBy(i % 2 ? 4 : -4);
    (void)mixer->talking();
  });
  // This thread moves the fake clock, 40 ms a round and 12 s at most, so timed work such as the
  // watch and the glides falls between the commands of the other threads.
  loop([&](int) { clock.advance(std::chrono::milliseconds(40)); });
  loop([&](int) {
    engine->push();
    control.drain();
    tv.drain();
  });
  // All threads must be done before the checks, since the view and the state are read in separate
  // calls. queueLen is the length of the whole queue, even where the view lists less of it.
  for (auto& t : threads) t.join();
  stop = true;

  // Still one consistent show.
  auto music = engine->view()["music"];
  EXPECT_TRUE(music["queue"].is_array());
  EXPECT_EQ(music["queueLen"], state().music.queue.size());
  double x = engine->view()["mix"]["xf"];
  EXPECT_GE(x, 0.0);
  EXPECT_LE(x, 1.0);
}

}  // namespace
