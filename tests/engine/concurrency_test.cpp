// Loads, reports, commands and pushes from many threads at once. Built and run
// under ThreadSanitizer as well, where any data race fails the run.
#include <atomic>
#include <fstream>
#include <thread>

#include "engine_fixture.hpp"

using namespace velmora;
using velmora::testing::EngineTest;
using velmora::testing::Events;

namespace {

TEST_F(EngineTest, CommandsReportsAndPushesFromManyThreads) {
  std::string songs = dir + "/karaoke";
  std::filesystem::create_directories(songs);
  for (int i = 0; i < 6; ++i) {
    std::ofstream(songs + "/Artist - Song " + std::to_string(i) + ".mp3") << "x";
    std::ofstream(songs + "/Artist - Song " + std::to_string(i) + ".cdg") << "x";
  }
  // An mp3 and a cdg of the same name make one library item, so the twelve files give six ids.
  lib->Scan({songs}, {});
  std::vector<std::string> ids;
  lib->Each([&](const ItemRef& it) { ids.push_back(it->id); });
  ASSERT_EQ(ids.size(), 6u);
  // The clock thread below moves time on by 400 * 250 ms = 100 s in all, so countdowns of one
  // second can fall due in the middle of the other threads' work.
  ASSERT_TRUE(cmd({{"cmd", "settings"},
                   {"settings", {{"autoNext", true}, {"autoPlay", true}, {"autoNextSecs", 1}, {"autoPlaySecs", 1}}}}));
  std::vector<std::string> singers;
  for (int i = 0; i < 6; ++i) {
    singers.push_back(addSinger("S" + std::to_string(i)));
    for (int k = 0; k < 3; ++k)
      addSong(singers.back(), {{"src", "file"}, {"title", "Song " + std::to_string(k)}, {"libId", ids[size_t(k)]}});
  }
  Events control(hub, "control"), tv(hub, "tv");

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // body is copied into the thread because the parameter is gone once loop returns. Everything
  // else is held by reference, which holds up because the threads are joined before those locals
  // go.
  auto loop = [&](auto body) {
    threads.emplace_back([&, body] {
      for (int i = 0; !stop && i < 400; ++i) body(i);
    });
  };
  loop([&](int i) { cmd({{"cmd", i % 3 ? "load" : "play"}, {"confirm", true}}); });
  loop([&](int i) {
    // The view and the report are two separate calls, so another thread may load a song in between
    // and the report then carries an old token.
    Json cur = engine->view()["cur"];
    int token = cur.is_object() ? int(cur["token"]) : 0;
    const char* states[] = {"loading", "ready", "playing", "paused", "playing", "ended", "error"};
    Json r = {{"token", token}, {"state", states[i % 7]},      {"pos", i % 50}, {"dur", 60}, {"id", "tv"},
              {"heap", 400},    {"pads", Json::array({i % 2})}};
    engine->Report(*decode<TvReport>(r));
  });
  loop([&](int i) {
    const char* names[] = {"done", "skipUp", "cancel", "stop", "restart", "pause", "skipBad"};
    cmd({{"cmd", names[i % 7]}, {"confirm", true}});
  });
  loop([&](int i) {
    cmd({{"cmd", "moveSinger"}, {"id", singers[size_t(i) % singers.size()]}, {"to", i % 5}});
    cmd({{"cmd", "away"}, {"id", singers[size_t(i) % singers.size()]}});
  });
  loop([&](int i) {
    engine->TVHello(i % 2 ? "tv" : "", [](std::string_view, const Json&) {});
    engine->seekBy(2);
    (void)engine->ThumbWait();
    (void)engine->TVAnswering();
  });
  // Countdowns and the TV's silence watch fire on a thread of their own, as
  // on the real clock's.
  loop([&](int) { clock.advance(std::chrono::milliseconds(250)); });
  loop([&](int) {
    engine->push();
    control.drain();
    tv.drain();
  });
  for (auto& t : threads) t.join();
  // The commands above reorder singers, mark them away or finish songs, but none removes a singer,
  // so all six must remain whatever the interleaving.
  EXPECT_EQ(venue().singers.size(), 6u);
}

}  // namespace
